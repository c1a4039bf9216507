// The transport under the HTTP client: the process-wide default TLS context
// and one connection to one host and port, plain TCP or TLS. A connection is
// opened (name resolution, TCP connect, and for TLS a session with server
// name indication and certificate checks), written in full, read through a
// 4000-byte buffer and closed, with a close-notify for a TLS session.
//
// No wait has a time limit: every call blocks for as long as the system and
// the peer take.
//
// tls_context.cpp holds the context and its CA search, tls_connection.cpp
// the connections and the texts of their failures, host_check.cpp the IP
// literal syntax and the certificate's host check.
#pragma once

#include <openssl/ssl.h>

#include <array>
#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace lsr {

// Cipher list for TLS 1.2 and below.
inline constexpr std::string_view kTlsCipherList =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
    "TLS_CHACHA20_POLY1305_SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-CHACHA20-POLY1305:DHE-RSA-AES128-GCM-SHA256:"
    "DHE-RSA-AES256-GCM-SHA384";
// Cipher suites for TLS 1.3.
inline constexpr std::string_view kTlsCipherSuites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
    "TLS_CHACHA20_POLY1305_SHA256";

// Size of a connection's read buffer; one refill asks for at most this many.
inline constexpr std::size_t kReadBufferSize = 4000;

// Returns the CA certificate locations searched by default, in order. A name
// ending in ".pem" or ".crt" is a file, any other name a directory.
std::vector<std::string> defaultCaLocations();

// Searches `locations` in order and loads the first candidate that OpenSSL
// accepts into `context`: a file location that is a regular file; for a
// directory location, the directory itself when it holds a regular "*.0" file
// (a hashed certificate directory), then each regular file in it in sorted
// order. No environment variable is consulted. Returns whether one was
// loaded. Never raises.
bool loadCaCertificates(SSL_CTX* context,
                        const std::vector<std::string>& locations);

// Makes a new client TLS context (flexible version, the two cipher texts,
// peer verification, automatic retry) trusting the first CA location of
// `locations` that loads. The caller owns the result (SSL_CTX_free).
// Raises SslError "Failed to create TLS context" or with the OpenSSL error
// text when a setting is refused, IOError "No SSL/TLS CA certificates found."
// when the CA search loads nothing.
SSL_CTX* makeTlsContext(const std::vector<std::string>& locations);

// Returns the process-wide default TLS context, making it on the first call
// that succeeds (with `locations` for the CA search; the program always uses
// the default list). Later calls return the same context and ignore
// `locations`. The process owns it until exit. Raises as makeTlsContext; a
// failed attempt leaves no default context, so a later call tries again.
SSL_CTX* defaultTlsContext(
    const std::vector<std::string>& locations = defaultCaLocations());

// Returns whether `host` is an IPv4 address (four decimal numbers 0..255, no
// leading zeros) or an IPv6 address (any name with a colon is judged by the
// IPv6 syntax).
bool isIpLiteral(std::string_view host);

// Returns whether `certificate` (not taken over) is issued for `host`: for
// an IP literal, an IP address entry equal to it; for a name, a DNS entry
// that matches it (a wildcard only as the whole leftmost label), or, only
// when the certificate lists no DNS entry at all, the subject's common name.
// Never raises.
bool certificateNamesHost(X509* certificate, std::string_view host);

// Returns the text for the OpenSSL error last queued: "No error reported."
// when none is queued, else OpenSSL's error string (with an upgrade hint for
// the two codes of a library too old for the protocols).
std::string openSslErrorText();

// Returns the message of an OSError: the system's text for `errorNumber`
// (nothing for 0), then, when `info` is not empty, a line feed (unless the
// text is empty or already ends in one), "Additional info: " and `info`;
// "unknown OS error" when that would be empty.
std::string systemErrorText(int errorNumber, std::string_view info = {});

// Raises OSError with systemErrorText(errorNumber, info); the caller's
// record shows the line of `where`.
[[noreturn]] void raiseOsError(
    int errorNumber, std::string_view info = {},
    std::source_location where = std::source_location::current());

// One connection, open from openConnection until closeConnection (or its
// destructor). It owns its socket and TLS session: the destructor frees the
// session and closes the socket without a close-notify, so no path leaks
// them; the close-notify is sent only by closeConnection. Move-only; a
// moved-from connection is closed.
struct Connection {
  int socket = -1;
  SSL* tls = nullptr;           // the TLS session, or none for plain TCP
  bool fatalTlsError = false;   // set once the session met a fatal error
  std::size_t bufferStart = 0;  // unread bytes are buffer[start, end)
  std::size_t bufferEnd = 0;
  std::array<char, kReadBufferSize> buffer{};

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();
};

// Returns whether `connection` holds an open socket.
inline bool isOpen(const Connection& connection) {
  return connection.socket >= 0;
}

// How a connection is made: plain TCP, or TLS with `context`.
struct ConnectOptions {
  bool useTls = false;
  SSL_CTX* context = nullptr;  // the TLS context; not owned, TLS only
};

// Opens a connection to `host` at `port`: resolves the name (any family,
// stream, TCP), tries each address with one socket per family, and with
// `options.useTls` wraps the socket in a TLS session made with
// `options.context` (server name sent unless the host is an IP literal;
// certificate checked against the host name, or against the IP address for
// an IP literal). The caller owns the result. Raises OSError (resolution,
// socket, connect), IOError "Couldn't resolve address: HOST", SslError
// (session, handshake, certificate); after a failed wrap the socket is
// closed (with a close-notify only after a completed handshake) and the same
// failure raised again.
Connection openConnection(std::string_view host, int port,
                          const ConnectOptions& options);

// Writes all of `bytes`. When the peer has disconnected, stops writing
// without a failure (the next read meets the end of the stream). Interrupted
// writes are retried up to 100 times within one call. Raises OSError or, on
// a TLS connection, a failure by the TLS I/O failure rule.
void writeAll(Connection& connection, std::string_view bytes);

// Reads up to `most` (at least 1) bytes into `out` from the read buffer,
// refilling it with one read when it is empty. Returns the count, or 0 at
// the end of the stream (also after a disconnection by the peer). Raises
// OSError or, on a TLS connection, a failure by the TLS I/O failure rule.
std::size_t readBytes(Connection& connection, char* out, std::size_t most);

// The same read without a copy: returns up to `most` (at least 1) unread
// bytes of the read buffer, refilling it with one read when it is empty, and
// counts them as read. The view points into the connection's buffer and is
// valid until the next read; it is empty at the end of the stream. Raises as
// the read above.
std::string_view readBytes(Connection& connection, std::size_t most);

// Returns the next byte without consuming it (refilling the buffer when it
// is empty), or -1 at the end of the stream. Raises as readBytes.
int peekByte(Connection& connection);

// Closes the connection: for a TLS session whose handshake completed and
// that met no fatal error, one close-notify (not waiting for the peer's);
// then frees the session and closes the socket, in every case. Closing a
// closed connection does nothing. Raises only a failure of the close-notify
// (after the connection is released); a disconnected peer is none. SIGPIPE
// is held back for the calling thread while the close-notify is written.
void closeConnection(Connection& connection);

}  // namespace lsr
