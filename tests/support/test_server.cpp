// The scripted local test server (plain TCP or TLS) on loopback.
#include "test_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace lsr::test {

using Clock = std::chrono::steady_clock;

// Shared by the test's thread and the serving thread. The constructor fills in the script,
// options, socket, port and TLS context before the thread starts, and they stay unchanged until
// the destructor has joined it, so they are read without a lock. The records and the ended count
// change while the thread runs and need the mutex; stop is atomic.
struct TestServer::State {
  std::vector<ScriptedConnection> script;
  ServerOptions options;
  int listenSocket = -1;
  int port = 0;
  bool available = false;
  SSL_CTX* tls = nullptr;
  std::atomic<bool> stop{false};
  Clock::time_point deadline;

  // Guards records and ended. Each change to either is followed by a notify on `changed`, which
  // records() waits on.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<ConnectionRecord> records;
  // Connections fully served and closed. As connections are served one at a time, this equals
  // records.size() or is one less.
  std::size_t ended = 0;
  std::thread thread;

  // The loops of the serving thread test this between calls that block for about 50 ms at most,
  // which is how a stop request or the deadline takes effect.
  bool expired() const { return stop || Clock::now() > deadline; }
};

namespace {

using State = TestServer::State;

// One accepted connection as the serving loop sees it.
struct Peer {
  State& state;
  // Position in state.records, which is also the position in the script.
  std::size_t index;
  int socket;
  SSL* tls = nullptr;
  std::string pending;  // received bytes not yet taken as a request
  bool closed = false;  // the client closed its side (or it went away)

  ConnectionRecord& record() { return state.records[index]; }
};

// Runs `change` on this connection's record with the mutex held, then wakes waiters. `change` must
// not call update itself, as the mutex is not recursive.
void update(Peer& peer, auto&& change) {
  std::lock_guard lock(peer.state.mutex);
  change(peer.record());
  peer.state.changed.notify_all();
}

// Reads some bytes into peer.pending; false once nothing more will come.
bool receiveSome(Peer& peer) {
  char buffer[4096];
  while (!peer.state.expired()) {
    if (peer.tls != nullptr) {
      // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
      // could misclassify this read.
      ERR_clear_error();
      int n = SSL_read(peer.tls, buffer, sizeof buffer);
      if (n > 0) {
        peer.pending.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      int code = SSL_get_error(peer.tls, n);
      // The socket's receive timeout shows up here as a wanted read with EAGAIN; going round again
      // rechecks the stop flag and deadline.
      if (code == SSL_ERROR_WANT_READ &&
          (errno == EAGAIN || errno == EWOULDBLOCK))
        continue;
      if (code == SSL_ERROR_ZERO_RETURN)
        update(peer, [](ConnectionRecord& r) { r.closeNotifyReceived = true; });
      // A client that ends without a close-notify is an unexpected end of
      // the stream, not a broken record.
      if (code == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) !=
                                       SSL_R_UNEXPECTED_EOF_WHILE_READING)
        update(peer, [](ConnectionRecord& r) { r.brokenRecord = true; });
      peer.closed = true;
      return false;
    }
    ssize_t n = ::recv(peer.socket, buffer, sizeof buffer, 0);
    if (n > 0) {
      peer.pending.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      continue;
    peer.closed = true;
    return false;
  }
  // Reached when the server is stopped or out of time, so `closed` stays false here.
  return false;
}

// Reads up to the end of a request head; records it. False when the client
// closed first.
bool receiveRequest(Peer& peer) {
  while (true) {
    // Searches before reading, because an earlier read may already have brought in the next
    // request. With "A\r\n\r\nB" pending, "A\r\n\r\n" is recorded and "B" stays for the next call.
    // Only the head is taken: bytes of a request body would become the start of the next head.
    std::size_t end = peer.pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string request = peer.pending.substr(0, end + 4);
      peer.pending.erase(0, end + 4);
      update(peer, [&](ConnectionRecord& r) { r.requests.push_back(request); });
      return true;
    }
    if (!receiveSome(peer)) return false;
  }
}

// Sends `bytes` through the TLS session, or straight on the socket when `raw` is set or there is
// no session. A failed write ends the sending without telling the caller. Empty `bytes` sends
// nothing, as the loop is never entered.
void sendBytes(Peer& peer, const std::string& bytes, bool raw) {
  std::size_t step = peer.state.options.splitEveryByte ? 1 : bytes.size();
  for (std::size_t at = 0; at < bytes.size() && !peer.state.expired();) {
    std::size_t piece = std::min(step, bytes.size() - at);
    if (peer.tls != nullptr && !raw) {
      int n = SSL_write(peer.tls, bytes.data() + at, static_cast<int>(piece));
      if (n <= 0) {
        int code = SSL_get_error(peer.tls, n);
        // `at` has not moved, so the next round repeats the write with the same data and length,
        // as OpenSSL requires of a retry.
        if (code == SSL_ERROR_WANT_WRITE && errno == EAGAIN) continue;
        return;
      }
      at += static_cast<std::size_t>(n);
    } else {
      ssize_t n = ::send(peer.socket, bytes.data() + at, piece, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return;
      }
      // The socket may take fewer bytes than offered: if 4 of 10 go out, the next round offers the
      // remaining 6.
      at += static_cast<std::size_t>(n);
    }
    // A short pause makes each byte arrive in a read of its own.
    if (step == 1) std::this_thread::sleep_for(std::chrono::microseconds(150));
  }
}

bool handshake(Peer& peer) {
  // Stored in the peer before the handshake starts, so that acceptLoop frees it on failure too.
  peer.tls = SSL_new(peer.state.tls);
  SSL_set_fd(peer.tls, peer.socket);
  while (!peer.state.expired()) {
    ERR_clear_error();
    int result = SSL_accept(peer.tls);
    if (result == 1) {
      const char* name =
          SSL_get_servername(peer.tls, TLSEXT_NAMETYPE_host_name);
      update(peer, [&](ConnectionRecord& r) {
        r.handshakeCompleted = true;
        r.serverNameSent = name != nullptr;
        if (name != nullptr) r.serverName = name;
      });
      return true;
    }
    int code = SSL_get_error(peer.tls, result);
    if ((code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) &&
        errno == EAGAIN)
      continue;
    return false;
  }
  return false;
}

// Plays one connection's script. Without a script the connection just ends, though on a TLS server
// the handshake still comes first.
void serve(Peer& peer, const ScriptedConnection* script) {
  if (peer.state.tls != nullptr && !handshake(peer)) return;
  if (script == nullptr) return;
  for (const std::string& response : script->responses) {
    if (!receiveRequest(peer)) return;
    sendBytes(peer, response, script->rawResponses);
  }
  if (!script->closeAfter) {
    while (receiveSome(peer)) {
    }
    update(peer, [&](ConnectionRecord& r) { r.trailing = peer.pending; });
    return;
  }
  // Sends the close-notify without waiting for the client's; acceptLoop then closes the socket.
  if (peer.tls != nullptr && script->closeNotify) SSL_shutdown(peer.tls);
}

// Serves one connection to its end before accepting the next; further clients wait in the listen
// queue meanwhile.
void acceptLoop(State& state) {
  std::size_t next = 0;
  while (!state.expired()) {
    pollfd wait{state.listenSocket, POLLIN, 0};
    if (::poll(&wait, 1, 50) <= 0) continue;
    int socket = ::accept4(state.listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    // Without this the system could hold back small writes and merge them, defeating
    // splitEveryByte.
    int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // 50 ms, for reads and writes. Without it a silent client would block the thread and the
    // destructor's join with it.
    timeval tick{0, 50'000};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tick, sizeof tick);
    {
      // The record must exist before serving starts, since Peer::record() indexes it. accepted()
      // therefore counts a connection before its handshake.
      std::lock_guard lock(state.mutex);
      state.records.emplace_back();
      state.changed.notify_all();
    }
    Peer peer{state, next, socket, nullptr, {}, false};
    serve(peer, next < state.script.size() ? &state.script[next] : nullptr);
    ++next;
    if (peer.tls != nullptr) SSL_free(peer.tls);
    ::close(socket);
    // Counted only after the socket is closed, so a record that records() waited for is final.
    std::lock_guard lock(state.mutex);
    ++state.ended;
    state.changed.notify_all();
  }
}

}  // namespace

// When the address cannot be used, this returns with no thread started and available() false; a
// refused certificate or key throws instead.
TestServer::TestServer(std::vector<ScriptedConnection> script,
                       ServerOptions options)
    : state(std::make_shared<State>()) {
  // Writes to a client that went away must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  state->script = std::move(script);
  state->options = std::move(options);
  // The lifetime runs from construction, not from the first connection.
  state->deadline =
      Clock::now() + std::chrono::seconds(state->options.lifetimeSeconds);

  int family = state->options.ipv6 ? AF_INET6 : AF_INET;
  state->listenSocket = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->listenSocket < 0) return;
  int one = 1;
  ::setsockopt(state->listenSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (state->options.ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(static_cast<std::uint16_t>(state->options.port));
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(static_cast<std::uint16_t>(state->options.port));
    length = sizeof *a;
  }
  // With port 0 the system picks the port at bind, and getsockname writes the chosen one back into
  // `address`.
  if (::bind(state->listenSocket, reinterpret_cast<sockaddr*>(&address),
             length) != 0 ||
      ::listen(state->listenSocket, 16) != 0 ||
      ::getsockname(state->listenSocket, reinterpret_cast<sockaddr*>(&address),
                    &length) != 0) {
    ::close(state->listenSocket);
    // Keeps the destructor from closing the descriptor a second time.
    state->listenSocket = -1;
    return;
  }
  state->port = ntohs(state->options.ipv6
                          ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (state->options.tls) {
    state->tls = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate(state->tls, state->options.tls->cert.get()) !=
            1 ||
        SSL_CTX_use_PrivateKey(state->tls, state->options.tls->key.get()) != 1)
      throw std::runtime_error("server certificate refused");
  }
  state->available = true;
  state->thread = std::thread([s = state] { acceptLoop(*s); });
}

// The join must come before the socket and the TLS context are released, because the serving
// thread uses both until it ends.
TestServer::~TestServer() {
  state->stop = true;
  if (state->thread.joinable()) state->thread.join();
  if (state->listenSocket >= 0) ::close(state->listenSocket);
  if (state->tls != nullptr) SSL_CTX_free(state->tls);
}

bool TestServer::available() const { return state->available; }

int TestServer::port() const { return state->port; }

std::string TestServer::url(const std::string& path,
                            const std::string& host) const {
  std::string name = !host.empty()         ? host
                     : state->options.ipv6 ? "[::1]"
                                           : "127.0.0.1";
  return std::string(state->options.tls ? "https" : "http") + "://" + name +
         ":" + std::to_string(state->port) + path;
}

std::size_t TestServer::accepted() const {
  std::lock_guard lock(state->mutex);
  return state->records.size();
}

std::vector<ConnectionRecord> TestServer::records(std::size_t ended) const {
  std::unique_lock lock(state->mutex);
  // After five seconds the wait gives up and the records so far are returned, with no sign that
  // fewer connections ended. With `ended` 0 it does not wait.
  state->changed.wait_for(lock, std::chrono::seconds(5),
                          [&] { return state->ended >= ended; });
  return state->records;
}

std::string httpResponse(const std::string& status,
                         const std::vector<std::string>& headers,
                         const std::string& body, bool withLength) {
  std::string text = "HTTP/1.1 " + status + "\r\n";
  for (const std::string& header : headers) {
    text += header + "\r\n";
    // Header names are case-insensitive, so "Content-Length: 5" is compared as "content-length:
    // 5".
    std::string lower = header;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    if (lower.starts_with("content-length:") ||
        lower.starts_with("transfer-encoding:"))
      withLength = false;
  }
  if (withLength)
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Status "200 OK", no headers and body "hi" give "HTTP/1.1 200 OK\r\nContent-Length:
  // 2\r\n\r\nhi".
  return text + "\r\n" + body;
}

std::string loopbackNameMissing(const std::string& name) {
  addrinfo hints{};
  // IPv4 only, which makes the sockaddr_in cast below valid. A name that resolves only to ::1
  // counts as missing.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The port only fills in the results; nothing connects to it.
  int resolved = ::getaddrinfo(name.c_str(), "443", &hints, &found);
  if (resolved != 0)
    return "\"" + name + "\" does not resolve on this machine (" +
           gai_strerror(resolved) + ")";
  bool loopback = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (address->sin_addr.s_addr == htonl(INADDR_LOOPBACK)) loopback = true;
  }
  ::freeaddrinfo(found);
  if (!loopback)
    return "\"" + name + "\" does not resolve to 127.0.0.1 on this machine";
  return "";
}

}  // namespace lsr::test
