#include "http_fetch/http_fetch.h"

#include <algorithm>
#include <limits>

#include "process_frame/ascii.h"
#include "process_frame/process_frame.h"

namespace lsr {

namespace {

// Bytes of a URL's scheme.
constexpr bool isSchemeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Blank, tab, CR, LF, vertical tab and form feed.
constexpr bool isWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a whole text as a decimal integer: an optional sign, then digits,
// each of which may be followed by underscores (skipped). Returns false when
// the text is not one or does not fit in 64 bits.
bool parseInteger(std::string_view text, std::int64_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !isDigit(text[i])) return false;
  // Gathered as a negative number, so that the lowest value fits too.
  std::int64_t gathered = 0;
  while (i < text.size() && isDigit(text[i])) {
    if (__builtin_mul_overflow(gathered, 10, &gathered) ||
        __builtin_sub_overflow(gathered, text[i] - '0', &gathered))
      return false;
    ++i;
    while (i < text.size() && text[i] == '_') ++i;
  }
  if (i != text.size()) return false;
  if (!negative) {
    if (gathered == std::numeric_limits<std::int64_t>::min()) return false;
    gathered = -gathered;
  }
  value = gathered;
  return true;
}

// Reads `text` as a decimal integer or raises ValueError.
std::int64_t integerOrFail(std::string_view text) {
  LSR_FRAME();
  std::int64_t value = 0;
  if (!parseInteger(text, value)) {
    LSR_LINE();
    raiseFailure("ValueError", "invalid integer: " + std::string(text));
  }
  return value;
}

// Fills the authority fields from `authority`, byte by byte.
void parseAuthority(std::string_view authority, Url& url) {
  bool inPort = false, inBrackets = false;
  for (char c : authority) {
    switch (c) {
      case '@':
        url.password = std::move(url.port);
        url.port.clear();
        url.username = std::move(url.hostname);
        url.hostname.clear();
        inPort = false;
        break;
      case ':':
        if (inBrackets)
          url.hostname += c;
        else
          inPort = true;
        break;
      case '[':
        inBrackets = true;
        url.isIpv6 = true;
        break;
      case ']': inBrackets = false; break;
      default: (inPort ? url.port : url.hostname) += c;
    }
  }
}

// Returns the run of `text` from `at` up to the first byte of `stops` (or
// the end), and moves `at` past it.
std::string_view takeUntil(std::string_view text, std::size_t& at,
                           std::string_view stops) {
  std::size_t end = text.find_first_of(stops, at);
  if (end == std::string_view::npos) end = text.size();
  std::string_view run = text.substr(at, end - at);
  at = end;
  return run;
}

// Path, query and fragment from `at` on.
void parsePath(std::string_view text, std::size_t at, Url& url) {
  url.path = takeUntil(text, at, "?#");
  if (equalsIgnoringCase(url.scheme, "mailto")) {
    parseAuthority(url.path, url);
    url.path.clear();
  }
  if (at < text.size() && text[at] == '?') {
    ++at;
    url.query = takeUntil(text, at, "#");
  }
  if (at < text.size() && text[at] == '#') url.fragment = text.substr(at + 1);
}

bool isRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 ||
         code == 308;
}

// Returns the bytes of the request head.
std::string requestHead(const Url& url, std::string_view method,
                        const HeaderTable& headers) {
  std::string head(method);
  head += ' ';
  if (url.path.empty() || url.path[0] != '/') head += '/';
  head += url.path;
  if (!url.query.empty()) {
    head += '?';
    head += url.query;
  }
  head += " HTTP/1.1\r\n";
  if (!hasHeader(headers, "host")) {
    head += "Host: ";
    // An IPv6 literal goes back into its brackets, so that a port after it
    // stays readable.
    if (url.isIpv6) head += '[';
    head += url.hostname;
    if (url.isIpv6) head += ']';
    if (!url.port.empty()) {
      head += ':';
      head += url.port;
    }
    head += "\r\n";
  }
  if (!hasHeader(headers, "connection")) head += "Connection: Keep-Alive\r\n";
  for (const auto& [name, values] : headers.entries) {
    for (const std::string& value : values) {
      head += name;
      head += ": ";
      head += value;
      head += "\r\n";
    }
  }
  head += "\r\n";
  return head;
}

// Reads one line of at most `longest` bytes (a longer one is cut there and
// its rest read as the next line). Returns the line without its CR, LF or
// CR LF; "\r\n" for an empty line; the empty text at the end of the stream.
std::string readLine(Connection& connection, std::size_t longest) {
  LSR_FRAME();
  std::string line;
  while (true) {
    char byte = 0;
    LSR_LINE();
    if (readBytes(connection, &byte, 1) == 0) return {};
    if (byte == '\r' || byte == '\n') {
      if (byte == '\r') {
        LSR_LINE();
        if (peekByte(connection) == '\n') readBytes(connection, &byte, 1);
      }
      if (line.empty()) return "\r\n";
      return line;
    }
    line += byte;
    if (line.size() > longest) return line;
  }
}

// Reads up to `count` more bytes (at most one buffer's worth) onto `body`.
// Returns how many came; 0 at the end of the stream.
std::size_t readMore(Connection& connection, std::string& body,
                     std::size_t count) {
  LSR_FRAME();
  char piece[kReadBufferSize];
  LSR_LINE();
  std::size_t got =
      readBytes(connection, piece, std::min<std::size_t>(count, sizeof piece));
  body.append(piece, got);
  return got;
}

// Reads and drops `count` bytes. Returns false when the stream ended first.
bool skipBytes(Connection& connection, std::size_t count) {
  LSR_FRAME();
  std::string dropped;
  while (count > 0) {
    LSR_LINE();
    std::size_t got = readMore(connection, dropped, count);
    if (got == 0) return false;
    count -= got;
  }
  return true;
}

[[noreturn]] void raiseProtocolError(std::string message) {
  LSR_FRAME();
  raiseFailure("ProtocolError", std::move(message));
}

void readChunkedBody(HttpClient& client, Response& response) {
  LSR_FRAME();
  while (true) {
    LSR_LINE();
    std::string line = readLine(client.connection, kLongestLine);
    if (line.empty()) {
      closeClient(client);
      LSR_LINE();
      raiseProtocolError("Server terminated connection prematurely");
    }
    std::uint64_t size = 0;
    for (char c : line) {
      if (c == ';') break;
      int digit = hexDigitValue(c);
      // More than fits a signed 64-bit size counts as a bad size too.
      if (digit < 0 || size > (std::numeric_limits<std::int64_t>::max() >> 4)) {
        LSR_LINE();
        raiseProtocolError("Invalid chunk size: " + line);
      }
      size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    if (size == 0) {
      LSR_LINE();
      if (!skipBytes(client.connection, 2)) closeClient(client);
      return;
    }
    // The body grows only as the chunk's bytes arrive.
    while (size > 0) {
      LSR_LINE();
      std::size_t got = readMore(client.connection, response.body, size);
      if (got == 0) {
        closeClient(client);
        LSR_LINE();
        raiseProtocolError("Server terminated connection prematurely");
      }
      size -= got;
    }
    LSR_LINE();
    if (!skipBytes(client.connection, 2)) {
      closeClient(client);
      LSR_LINE();
      raiseProtocolError("Server terminated connection prematurely");
    }
  }
}

void readLengthBody(HttpClient& client, Response& response,
                    std::string_view lengthText) {
  LSR_FRAME();
  LSR_LINE();
  std::int64_t length = integerOrFail(lengthText);
  if (length <= 0) return;
  std::uint64_t wanted = static_cast<std::uint64_t>(length), got = 0;
  // The body grows only as bytes arrive, whatever length the peer declared.
  while (got < wanted) {
    LSR_LINE();
    std::size_t more = readMore(client.connection, response.body, wanted - got);
    if (more == 0) {
      closeClient(client);
      LSR_LINE();
      if (got == 0)
        raiseProtocolError("Got disconnected while trying to read body.");
      raiseProtocolError(
          "Received length doesn't match expected length. Wanted " +
          std::to_string(length) + " got: " + std::to_string(got));
    }
    got += more;
  }
}

void readBody(HttpClient& client, Response& response) {
  LSR_FRAME();
  std::string_view connectionValue =
      firstHeaderValue(response.headers, "connection");
  std::string_view lengthValue =
      firstHeaderValue(response.headers, "content-length");
  if (firstHeaderValue(response.headers, "transfer-encoding") == "chunked") {
    LSR_LINE();
    readChunkedBody(client, response);
  } else if (!lengthValue.empty()) {
    LSR_LINE();
    readLengthBody(client, response, lengthValue);
  } else if (response.version == "1.0" || connectionValue.empty() ||
             connectionValue == "close") {
    LSR_LINE();
    while (readMore(client.connection, response.body, kReadBufferSize) > 0) {
    }
    closeClient(client);
  }
  if (connectionValue == "close") {
    LSR_LINE();
    closeClient(client);
  }
}

void parseStatusLine(std::string_view line, Response& response) {
  LSR_FRAME();
  if (line.size() < 5 || !equalsIgnoringCase(line.substr(0, 5), "http/")) {
    LSR_LINE();
    raiseProtocolError("invalid http version, `" + std::string(line) + "`");
  }
  std::string_view version = line.substr(5, 3);
  if (version == "1.1" || version == "1.0") {
    response.version = version;
  } else {
    LSR_LINE();
    raiseProtocolError("unsupported http version");
  }
  std::size_t at = 8;
  while (at < line.size() && isWhitespace(line[at])) ++at;
  response.status = line.substr(at);
}

void parseHeaderLine(std::string_view line, Response& response) {
  LSR_FRAME();
  std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) {
    LSR_LINE();
    raiseProtocolError("invalid headers");
  }
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && isWhitespace(value.front())) value.remove_prefix(1);
  while (!value.empty() && isWhitespace(value.back())) value.remove_suffix(1);
  addHeader(response.headers, line.substr(0, colon), value);
  if (response.headers.entries.size() > kHeaderLimit) {
    LSR_LINE();
    raiseProtocolError("too many headers");
  }
}

Response readResponse(HttpClient& client, bool wantBody) {
  LSR_FRAME();
  Response response;
  bool statusLineSeen = false;
  while (true) {
    LSR_LINE();
    std::string line = readLine(client.connection, kLongestLine);
    if (line.empty()) {
      closeClient(client);
      LSR_LINE();
      raiseProtocolError(
          "Connection was closed before full request has been made");
    }
    if (line == "\r\n") break;
    LSR_LINE();
    if (!statusLineSeen)
      parseStatusLine(line, response);
    else
      parseHeaderLine(line, response);
    statusLineSeen = true;
  }
  if (!wantBody) return response;
  LSR_LINE();
  if (statusCode(response.status) == 204) return response;
  LSR_LINE();
  readBody(client, response);
  return response;
}

// Reads a URL's port text; raises ValueError when it is not an integer and
// RangeError outside the port numbers.
int portNumber(std::string_view text) {
  LSR_FRAME();
  LSR_LINE();
  std::int64_t value = integerOrFail(text);
  LSR_LINE();
  if (value < 0 || value > 65535) raiseRangeError(value, 0, 65535);
  return static_cast<int>(value);
}

Response exchange(HttpClient& client, const Url& url, std::string_view method,
                  std::string_view body) {
  LSR_FRAME();
  if (url.scheme.empty()) {
    LSR_LINE();
    raiseFailure("ValueError", "No uri scheme supplied.");
  }
  bool reuse = client.connected && url.hostname == client.currentUrl.hostname &&
               url.scheme == client.currentUrl.scheme &&
               url.port == client.currentUrl.port;
  if (!reuse) {
    LSR_LINE();
    closeClient(client);
    bool useTls = lowerAscii(url.scheme) == "https";
    int port = useTls ? 443 : 80;
    LSR_LINE();
    if (!url.port.empty()) port = portNumber(url.port);
    LSR_LINE();
    client.connection =
        openConnection(url.hostname, port, useTls, client.tlsContext);
    client.connected = true;
    client.currentUrl = url;
  }

  HeaderTable headers = client.headers;
  if (!hasHeader(headers, "content-length")) {
    if (!body.empty())
      setHeader(headers, "Content-Length", std::to_string(body.size()));
    else if (method != "GET" && method != "HEAD")
      setHeader(headers, "Content-Length", "0");
  }
  if (!hasHeader(headers, "user-agent") && !client.agent.empty())
    setHeader(headers, "User-Agent", client.agent);

  LSR_LINE();
  writeAll(client.connection, requestHead(url, method, headers));
  if (!body.empty()) {
    LSR_LINE();
    writeAll(client.connection, body);
  }
  LSR_LINE();
  return readResponse(client, method != "HEAD" && method != "CONNECT");
}

Url redirectTarget(const Response& response, const Url& last) {
  LSR_FRAME();
  std::string_view location = firstHeaderValue(response.headers, "location");
  if (location.empty()) {
    LSR_LINE();
    raiseProtocolError("location header expected");
  }
  Url parsed = parseUrl(location);
  if (!parsed.hostname.empty() || parsed.path.empty()) return parsed;
  Url target = last;
  target.path = std::move(parsed.path);
  target.query = std::move(parsed.query);
  target.fragment = std::move(parsed.fragment);
  return target;
}

}  // namespace

HeaderTable makeHeaderTable() { return {}; }

void setHeader(HeaderTable& table, std::string_view name,
               std::string_view value) {
  std::string key = lowerAscii(name);
  auto found = table.index.find(key);
  if (found != table.index.end()) {
    table.entries[found->second].second = {std::string(value)};
    return;
  }
  table.index.emplace(key, table.entries.size());
  table.entries.push_back({std::move(key), {std::string(value)}});
}

void addHeader(HeaderTable& table, std::string_view name,
               std::string_view value) {
  std::string key = lowerAscii(name);
  auto found = table.index.find(key);
  if (found != table.index.end()) {
    table.entries[found->second].second.emplace_back(value);
    return;
  }
  table.index.emplace(key, table.entries.size());
  table.entries.push_back({std::move(key), {std::string(value)}});
}

bool hasHeader(const HeaderTable& table, std::string_view name) {
  return table.index.count(lowerAscii(name)) != 0;
}

std::string_view firstHeaderValue(const HeaderTable& table,
                                  std::string_view name) {
  auto found = table.index.find(lowerAscii(name));
  if (found == table.index.end()) return {};
  const std::vector<std::string>& values = table.entries[found->second].second;
  return values.empty() ? std::string_view() : std::string_view(values[0]);
}

Url parseUrl(std::string_view text) {
  Url url;
  bool doubleSlash = text.starts_with("//");
  if (text.starts_with('/') && !doubleSlash) {
    parsePath(text, 0, url);
    return url;
  }
  std::size_t at = 0;
  while (at < text.size() && isSchemeByte(text[at])) ++at;
  bool colon = at < text.size() && text[at] == ':';
  if (!colon && !doubleSlash) {
    parsePath(text, 0, url);
    return url;
  }
  url.scheme = text.substr(0, at);
  if (!doubleSlash) ++at;
  if (text.substr(at).starts_with("//")) {
    at += 2;
    parseAuthority(takeUntil(text, at, "/?#"), url);
  } else {
    url.opaque = true;
  }
  parsePath(text, at, url);
  return url;
}

int statusCode(std::string_view status) {
  LSR_FRAME();
  if (status.size() < 3) {
    LSR_LINE();
    raiseFailure("ValueError", "invalid integer: " + std::string(status));
  }
  LSR_LINE();
  std::int64_t code = integerOrFail(status.substr(0, 3));
  if (code < 0 || code > 599) {
    LSR_LINE();
    raiseRangeError(code, 0, 599);
  }
  return static_cast<int>(code);
}

HttpClient makeHttpClient(std::string_view agent, int redirectLimit,
                          SSL_CTX* tlsContext, int timeout,
                          HeaderTable headers) {
  LSR_FRAME();
  LSR_LINE();
  LSR_ASSERT(timeout == -1, "only waits without a time limit are supported");
  HttpClient client;
  client.agent = agent;
  client.redirectLimit = redirectLimit;
  client.tlsContext = tlsContext;
  client.timeout = timeout;
  client.headers = std::move(headers);
  return client;
}

HttpClient makeDefaultHttpClient(SSL_CTX* tlsContext) {
  LSR_FRAME();
  LSR_LINE();
  return makeHttpClient(kClientAgent, kRedirectLimit, tlsContext, -1,
                        makeHeaderTable());
}

std::string getContent(HttpClient& client, std::string_view url) {
  LSR_FRAME();
  LSR_LINE();
  LSR_ASSERT(url.find_first_of("\r\n") == std::string_view::npos,
             "url shouldn't contain any newline characters");
  Url last = parseUrl(url);
  LSR_LINE();
  Response response = exchange(client, last, "GET", "");
  for (int followed = 0; followed < client.redirectLimit; ++followed) {
    LSR_LINE();
    if (!isRedirect(statusCode(response.status))) break;
    LSR_LINE();
    Url target = redirectTarget(response, last);
    // Every request of this client is a GET without a body, so 301, 302 and
    // 303 (which turn into GET) and 307 and 308 (which keep the method)
    // send the same request.
    LSR_LINE();
    response = exchange(client, target, "GET", "");
    last = std::move(target);
  }
  LSR_LINE();
  int code = statusCode(response.status);
  if (code >= 400 && code <= 599) {
    LSR_LINE();
    raiseFailure("HttpRequestError", response.status);
  }
  return std::move(response.body);
}

void closeClient(HttpClient& client) {
  LSR_FRAME();
  if (!client.connected) return;
  client.connected = false;
  LSR_LINE();
  closeConnection(client.connection);
}

}  // namespace lsr
