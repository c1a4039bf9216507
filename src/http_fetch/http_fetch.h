// The HTTP/1.1 client: GET a URL over TLS or plain TCP, follow redirects up
// to the client's limit, and return the final response's body exactly as
// received. It sends no Accept, Accept-Encoding or cookie header and does no
// authentication, caching or content decoding. No wait has a time limit.
#pragma once

#include <string>
#include <string_view>

#include "http_fetch/body_buffer.h"
#include "http_fetch/header_table.h"
#include "http_fetch/url.h"
#include "tls_connection/tls_connection.h"

namespace lsr {

// The client's own user-agent text: 20 bytes naming the program and its
// version.
inline constexpr std::string_view kClientAgent = "listing-scraper/v0.1";
static_assert(kClientAgent.size() == 20);

// The redirect limit the program uses.
inline constexpr int kRedirectLimit = 5;

// The HTTP client. It owns its connection while connected; destroying the
// client releases the connection (without a close-notify, which only
// closeClient sends). Move-only. It connects directly to each URL's host
// (there is no proxy), and every wait is unlimited.
struct HttpClient {
  std::string agent;  // user-agent value; none is sent when empty
  int redirectLimit = kRedirectLimit;
  SSL_CTX* tlsContext = nullptr;  // used for https; not owned
  HeaderTable headers;            // written into every request
  Connection connection;          // open exactly while connected
  Url currentUrl;                 // the URL the open connection was made for
};

// Returns whether the client holds an open connection.
inline bool isConnected(const HttpClient& client) {
  return isOpen(client.connection);
}

// Returns a client that is not connected, owning copies of its settings.
// Nothing is connected or sent. Never fails.
HttpClient makeHttpClient(std::string_view agent, int redirectLimit,
                          SSL_CTX* tlsContext, HeaderTable headers);

// Returns the client the program uses: its own agent text, the redirect
// limit 5, `tlsContext` and an empty header table.
HttpClient makeDefaultHttpClient(SSL_CTX* tlsContext);

// Fetches `url` with GET, following up to the client's redirect limit of
// 301, 302, 303, 307 and 308 responses, and returns the final response's
// body: the buffer the bytes were gathered in, handed over whole and owned
// by the caller. Reuses the open connection for the same scheme, host name and
// port (compared as written); otherwise closes it and connects anew. Raises
// AssertionError for a URL with CR or LF, ValueError "No uri scheme
// supplied." and "invalid integer: PORT", ProtocolError "location header
// expected", HttpRequestError (the status text) for a final status of 400 to
// 599, the failures of readResponse, and those of the connection (OSError,
// IOError, SslError).
BodyBuffer getContent(HttpClient& client, std::string_view url);

// Closes the client's connection, if any, with its close-notify; the client
// is then not connected, even when the close-notify fails (its failure is
// raised). Closing a client that is not connected does nothing.
void closeClient(HttpClient& client);

}  // namespace lsr
