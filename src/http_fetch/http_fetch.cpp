// The HTTP client: connections per scheme, host and port, the request head,
// the exchange of one request and its response, and redirects.
#include "http_fetch/http_fetch.h"

#include "element_tree/ascii.h"
#include "http_fetch/http_response.h"
#include "process_frame/process_frame.h"

namespace lsr {

// A body read asks for at most what one refill of the connection's buffer
// holds, so that it is served from the buffer or by one read of the socket.
static_assert(kBodyReadSize == kReadBufferSize);

// The client as the response reader's byte source: reads go to its
// connection, and closing the source closes the client. These forward
// without a frame of their own, so a failure or an interrupt shows the
// reader's step and then the connection's.
static std::size_t readBytes(HttpClient& client, char* out, std::size_t most) {
  return readBytes(client.connection, out, most);
}
static std::string_view readBytes(HttpClient& client, std::size_t most) {
  return readBytes(client.connection, most);
}
static int peekByte(HttpClient& client) { return peekByte(client.connection); }
static void closeSource(HttpClient& client) { closeClient(client); }

namespace {

bool isRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 ||
         code == 308;
}

// Returns the bytes of the head of a GET for `url`, which has no body.
std::string requestHead(const Url& url, const HeaderTable& headers) {
  std::string head = "GET ";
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

// Reads a URL's port text; raises ValueError when it is not an integer and
// RangeError outside the port numbers.
int portNumber(std::string_view text) {
  LSR_FRAME();
  LSR_LINE();
  std::int64_t value = integerOrFail(text);
  if (value < 0 || value > 65535) raiseRangeError(value, 0, 65535);
  return static_cast<int>(value);
}

// One GET for `url` and its response, on the open connection when it was
// made for the same scheme, host name and port, else on a new one. Every
// request of this client is a GET without a body, so the request carries no
// Content-Length and the response always has its body read.
Response exchange(HttpClient& client, const Url& url) {
  LSR_FRAME();
  if (url.scheme.empty()) {
    raiseFailure("ValueError", "No uri scheme supplied.");
  }
  bool reuse = isConnected(client) &&
               url.hostname == client.currentUrl.hostname &&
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
    client.connection = openConnection(
        url.hostname, port, {.useTls = useTls, .context = client.tlsContext});
    client.currentUrl = url;
  }

  HeaderTable headers = client.headers;
  if (!hasHeader(headers, "user-agent") && !client.agent.empty())
    setHeader(headers, "User-Agent", client.agent);

  LSR_LINE();
  writeAll(client.connection, requestHead(url, headers));
  LSR_LINE();
  return readResponse(client);
}

Url redirectTarget(const Response& response, const Url& last) {
  LSR_FRAME();
  std::string_view location = firstHeaderValue(response.headers, "location");
  if (location.empty()) {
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

HttpClient makeHttpClient(std::string_view agent, int redirectLimit,
                          SSL_CTX* tlsContext, HeaderTable headers) {
  HttpClient client;
  client.agent = agent;
  client.redirectLimit = redirectLimit;
  client.tlsContext = tlsContext;
  client.headers = std::move(headers);
  return client;
}

HttpClient makeDefaultHttpClient(SSL_CTX* tlsContext) {
  return makeHttpClient(kClientAgent, kRedirectLimit, tlsContext,
                        makeHeaderTable());
}

BodyBuffer getContent(HttpClient& client, std::string_view url) {
  LSR_FRAME();
  LSR_ASSERT(url.find_first_of("\r\n") == std::string_view::npos,
             "url shouldn't contain any newline characters");
  Url last = parseUrl(url);
  LSR_LINE();
  Response response = exchange(client, last);
  for (int followed = 0; followed < client.redirectLimit; ++followed) {
    LSR_LINE();
    if (!isRedirect(statusCode(response.status))) break;
    LSR_LINE();
    Url target = redirectTarget(response, last);
    // 301, 302 and 303 turn the request into a GET and 307 and 308 keep its
    // method and body; for a GET without a body both are the same request.
    LSR_LINE();
    response = exchange(client, target);
    last = std::move(target);
  }
  LSR_LINE();
  int code = statusCode(response.status);
  if (code >= 400 && code <= 599) {
    raiseFailure("HttpRequestError", response.status);
  }
  return std::move(response.body);
}

void closeClient(HttpClient& client) {
  LSR_FRAME();
  if (!isConnected(client)) return;
  LSR_LINE();
  closeConnection(client.connection);
}

}  // namespace lsr
