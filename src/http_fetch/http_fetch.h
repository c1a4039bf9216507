// The HTTP/1.1 client: GET a URL over TLS or plain TCP, follow redirects up
// to the client's limit, and return the final response's body exactly as
// received. It sends no Accept, Accept-Encoding or cookie header and does no
// authentication, caching or content decoding. No wait has a time limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tls_connection/tls_connection.h"

namespace lsr {

// The client's own user-agent text: 20 bytes naming the program and its
// version.
inline constexpr std::string_view kClientAgent = "listing-scraper/v0.1";
static_assert(kClientAgent.size() == 20);

// The redirect limit the program uses.
inline constexpr int kRedirectLimit = 5;

// Longest line of a response head or chunk-size line before it is cut.
inline constexpr std::size_t kLongestLine = 1'000'000;
// Most distinct header names that one response may carry.
inline constexpr std::size_t kHeaderLimit = 10'000;

// Header name to the list of its values. Names are stored with "A".."Z"
// turned into "a".."z" and compared in that form; entries keep the order in
// which their names first came.
struct HeaderTable {
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
  std::unordered_map<std::string, std::size_t> index;  // name -> entry
};

// Returns an empty header table.
HeaderTable makeHeaderTable();
// Replaces the whole list of values of `name` with the one `value`.
void setHeader(HeaderTable& table, std::string_view name,
               std::string_view value);
// Appends `value` to the list of values of `name`.
void addHeader(HeaderTable& table, std::string_view name,
               std::string_view value);
// Returns whether `name` has an entry.
bool hasHeader(const HeaderTable& table, std::string_view name);
// Returns the first value of `name`, or the empty text when it has none.
std::string_view firstHeaderValue(const HeaderTable& table,
                                  std::string_view name);

// The parsed form of a URL text. Nothing is decoded, lower-cased or checked.
struct Url {
  std::string scheme, username, password, hostname, port, path, query, fragment;
  bool opaque = false;  // a scheme without "//" after it
  bool isIpv6 = false;  // the host was written in square brackets
};

// Returns the parsed form of `text`. Never fails.
Url parseUrl(std::string_view text);

// One response: version "1.1" or "1.0" (empty when the head had no status
// line), the status text after the version ("404 Not Found"), the headers
// and the body.
struct Response {
  std::string version;
  std::string status;
  HeaderTable headers;
  std::string body;
};

// Returns the status code read from the first three bytes of `status`.
// Raises ValueError "invalid integer: ..." when they are not an integer and
// RangeError "value out of range: V notin 0 .. 599" outside that range.
int statusCode(std::string_view status);

// The HTTP client. It owns its connection while connected.
struct HttpClient {
  std::string agent;  // user-agent value; none is sent when empty
  int redirectLimit = kRedirectLimit;
  SSL_CTX* tlsContext = nullptr;  // used for https; not owned
  int timeout = -1;               // -1: no limit on any wait
  HeaderTable headers;            // written into every request
  Connection connection;
  bool connected = false;
  Url currentUrl;  // the URL the open connection was made for
};

// Returns a client that is not connected. It connects directly to each
// URL's host (there is no proxy). Only the time limit -1 (no limit) is
// supported; any other value raises AssertionError.
HttpClient makeHttpClient(std::string_view agent, int redirectLimit,
                          SSL_CTX* tlsContext, int timeout,
                          HeaderTable headers);

// Returns the client the program uses: its own agent text, the redirect
// limit 5, `tlsContext`, no time limit and an empty header table.
HttpClient makeDefaultHttpClient(SSL_CTX* tlsContext);

// Fetches `url` with GET, following up to the client's redirect limit of
// 301, 302, 303, 307 and 308 responses, and returns the final response's
// body. Reuses the open connection for the same scheme, host name and port.
// Raises AssertionError for a URL with CR or LF, ValueError, ProtocolError,
// RangeError, HttpRequestError (the status text) for a final status of 400
// to 599, and the failures of the connection (OSError, IOError, SslError).
std::string getContent(HttpClient& client, std::string_view url);

// Closes the client's connection, if any; the client is then not connected,
// even when the close-notify fails (its failure is raised). Closing a client
// that is not connected does nothing.
void closeClient(HttpClient& client);

}  // namespace lsr
