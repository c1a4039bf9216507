// A scripted local server for network tests.
//
// It listens on 127.0.0.1 (or ::1), serves its connections one after another
// from a background thread, replays exact response bytes per request, and
// records what it received. With a TLS identity it speaks TLS (OpenSSL) and
// also records whether the handshake completed, whether the client sent a
// server name, whether a close-notify arrived and whether a broken record
// did. It is bounded in time: every wait polls a stop flag, the whole server
// gives up after its lifetime, and the destructor stops it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_certs.h"

namespace lsr::test {

// What the server does on one accepted connection, in order of accepting.
struct ScriptedConnection {
  // One response per request: the server reads a request head (up to the
  // empty line), records it, then sends the response's bytes exactly.
  std::vector<std::string> responses;
  // After the last response: close (TLS: with a close-notify) when true;
  // otherwise keep reading until the client closes.
  bool closeAfter = true;
  // TLS only: send the responses on the raw socket instead of through the
  // session, so that the client meets a broken TLS record.
  bool rawResponses = false;
  // TLS only: whether closing after the last response sends a close-notify.
  bool closeNotify = true;
};

struct ServerOptions {
  bool ipv6 = false;            // listen on ::1 instead of 127.0.0.1
  bool splitEveryByte = false;  // send each response byte on its own
  std::optional<KeyAndCert> tls = std::nullopt;  // serve TLS with this identity
  int lifetimeSeconds = 30;  // the server stops by itself after this
  int port = 0;              // 0: any free port
};

// What one connection saw.
struct ConnectionRecord {
  std::vector<std::string> requests;  // request heads, in order
  std::string trailing;  // bytes received after the last full request head
  bool handshakeCompleted = false;   // TLS only
  bool serverNameSent = false;       // TLS only
  std::string serverName;            // TLS only
  bool closeNotifyReceived = false;  // TLS only
  // TLS only: bytes arrived that are not a TLS record (plain text written
  // into the connection, say); the connection ended there.
  bool brokenRecord = false;
};

struct TestServer {
  // Starts listening and serving `script`; connections beyond the script
  // are accepted and closed at once.
  explicit TestServer(std::vector<ScriptedConnection> script,
                      ServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Whether the address could be bound (::1 may be missing).
  bool available() const;
  // The port listened on.
  int port() const;
  // "http://127.0.0.1:PORT" or "https://..." with the given host text
  // (default: the listening address, IPv6 in brackets).
  std::string url(const std::string& path = "/",
                  const std::string& host = "") const;
  // Number of connections accepted so far.
  std::size_t accepted() const;
  // Waits up to a few seconds until `ended` connections have ended, then
  // returns the records of all connections so far.
  std::vector<ConnectionRecord> records(std::size_t ended = 0) const;

  struct State;
  std::shared_ptr<State> state;
};

// Returns a response head and body: "HTTP/1.1 STATUS", the header lines as
// given ("Name: value" each), Content-Length of the body unless a
// content-length or transfer-encoding header is among them or `withLength`
// is false, the empty line, then the body.
std::string httpResponse(const std::string& status,
                         const std::vector<std::string>& headers,
                         const std::string& body, bool withLength = true);

// Returns why `name` cannot stand for the IPv4 loopback server here (the
// system's resolver gives no 127.0.0.1 for it), or the empty text when it
// can. Tests that name their server as a site would, "localhost" mostly,
// skip with this reason on a machine whose resolver lacks the name.
std::string loopbackNameMissing(const std::string& name);

}  // namespace lsr::test

// Skips the current test, saying why, unless `name` resolves to 127.0.0.1.
#define LSR_SKIP_UNLESS_LOOPBACK_NAME(name)                      \
  if (std::string why_ = ::lsr::test::loopbackNameMissing(name); \
      !why_.empty())                                             \
  GTEST_SKIP() << why_
