// Connections (name resolution, TCP connect, the TLS wrap, buffered reads,
// full writes and the close-notify) and the texts of their failures.
#include "tls_connection/tls_connection.h"

#include <netdb.h>
#include <openssl/err.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "process_frame/process_frame.h"

namespace lsr {

namespace {

// A failure worked out while a TLS session is still needed, raised once the
// session has been dealt with. An empty type means no failure.
struct PendingFailure {
  // Callers test this field and not `message` to see whether there is anything to raise, so each
  // real failure must set it.
  std::string type;
  std::string message;
};

bool isDisconnection(int errorNumber) {
  return errorNumber == EPIPE || errorNumber == ECONNRESET ||
         errorNumber == ENETRESET;
}

// Whether a disconnected peer counts as the end of the stream (reads,
// writes, the close-notify) or as a failure (the handshake).
struct IoRule {
  // The handshake passes `{}`, so a reset there is raised; the other calls turn this on and treat
  // the same reset as a quiet end.
  bool disconnectionEndsStream = false;
};

// Chooses the failure for a failed OpenSSL call on `connection`'s session:
// `result` is what the call returned and `errorNumber` errno right after it.
PendingFailure tlsIoFailure(Connection& connection, int result, int errorNumber,
                            IoRule rule) {
  // SSL_get_error also looks at the thread's OpenSSL error queue. The callers therefore clear the
  // queue and errno before their call and save errno straight after it; a leftover entry would
  // otherwise be taken for this call's error.
  switch (SSL_get_error(connection.tls, result)) {
    case SSL_ERROR_SSL:
      // OpenSSL forbids SSL_shutdown after this kind of error, and this flag is what makes
      // sendCloseNotify skip it. It stays set until the connection is released.
      connection.fatalTlsError = true;
      return {"SslError", openSslErrorText()};
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_WANT_CONNECT:
    case SSL_ERROR_WANT_ACCEPT:
      return {"SslError", "Not enough data on socket."};
    case SSL_ERROR_WANT_X509_LOOKUP:
      return {"SslError", "Function for x509 lookup has been called."};
    case SSL_ERROR_SYSCALL:
      connection.fatalTlsError = true;
      // The flag is already set at this point, so a session whose peer vanished gets no
      // close-notify later, even though no failure is reported. For example, a read that fails
      // with ECONNRESET makes refill return 0.
      if (rule.disconnectionEndsStream && isDisconnection(errorNumber))
        return {};
      // An empty queue means OpenSSL has no detail to give, so the text comes from errno, with a
      // result of 0 described as an unexpected end of stream and a negative one as an I/O error.
      // With errno 0 the text holds the additional info alone.
      if (ERR_peek_last_error() == 0) {
        if (result == 0)
          return {"OSError",
                  systemErrorText(errorNumber,
                                  "IO error has occurred because an EOF was "
                                  "observed that violates the protocol")};
        return {"OSError", systemErrorText(errorNumber,
                                           "IO error has occurred in the BIO "
                                           "layer")};
      }
      return {"SslError", "IO error has occurred " + openSslErrorText()};
    case SSL_ERROR_ZERO_RETURN:
      return {"SslError",
              "TLS/SSL connection failed to initiate, socket closed "
              "prematurely."};
    default: return {"SslError", "Unknown Error"};
  }
}

// The default argument is evaluated where raisePending is called, so the failure carries its
// caller's position and not the one in here. An empty failure must be filtered out before the
// call.
[[noreturn]] void raisePending(
    PendingFailure failure,
    std::source_location where = std::source_location::current()) {
  raiseFailure(std::move(failure.type), std::move(failure.message), where);
}

// Sends one close-notify when the session allows it. Returns the failure of
// the close-notify, if any. SIGPIPE is held back meanwhile and one raised by
// the write is discarded.
PendingFailure sendCloseNotify(Connection& connection) {
  // Plain connections, released ones, unfinished handshakes and sessions with a fatal error all
  // leave here without sending anything, which lets callers invoke this in whatever state the
  // connection is.
  if (connection.tls == nullptr || SSL_in_init(connection.tls) != 0 ||
      connection.fatalTlsError)
    return {};
  sigset_t pipeOnly, previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  // While blocked, a SIGPIPE raised by the write stays pending instead of being delivered, so it
  // can be taken back below. Only the calling thread's mask changes.
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);

  PendingFailure failure;
  ERR_clear_error();
  errno = 0;
  int result = SSL_shutdown(connection.tls);
  int errorNumber = errno;
  // Both values are successes: 0 means our close-notify went out and the peer's has not arrived, 1
  // means both are done. The peer's answer is not waited for.
  if (result != 0 && result != 1) {
    int code = SSL_get_error(connection.tls, result);
    bool disconnected =
        (code == SSL_ERROR_SYSCALL || code == SSL_ERROR_ZERO_RETURN) &&
        isDisconnection(errorNumber);
    if (!disconnected)
      failure = tlsIoFailure(connection, result, errorNumber,
                             {.disconnectionEndsStream = true});
  }

  sigset_t waiting;
  sigpending(&waiting);
  // If the caller already had SIGPIPE blocked, a pending one may be the caller's own and is left
  // alone. Otherwise it is consumed before the old mask returns, since restoring the mask would
  // deliver it.
  if (sigismember(&waiting, SIGPIPE) == 1 &&
      sigismember(&previous, SIGPIPE) == 0) {
    // A zero timeout makes sigtimedwait a poll, so it cannot hang should the signal be gone
    // already.
    timespec noWait{};
    sigtimedwait(&pipeOnly, nullptr, &noWait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return failure;
}

// Frees the session and closes the socket; the connection is then closed.
// Never fails.
void release(Connection& connection) noexcept {
  // SSL_set_fd leaves the descriptor with its owner, so SSL_free does not close it and the socket
  // needs its own close. Resetting the fields afterwards makes a second release harmless, as when
  // the destructor follows closeConnection.
  if (connection.tls != nullptr) SSL_free(connection.tls);
  if (connection.socket >= 0) ::close(connection.socket);
  connection.tls = nullptr;
  connection.socket = -1;
  connection.fatalTlsError = false;
  connection.bufferStart = connection.bufferEnd = 0;
}

// Makes the TLS session on the connected socket, runs the handshake and
// checks the peer's certificate against `host`.
void wrapTls(Connection& connection, const std::string& host,
             SSL_CTX* context) {
  LSR_FRAME();
  LSR_LINE();
  // The session is stored in the connection at once, so that openConnection's release frees it
  // whichever step below raises.
  connection.tls = SSL_new(context);
  if (connection.tls == nullptr) raiseFailure("SslError", openSslErrorText());
  LSR_LINE();
  if (SSL_set_fd(connection.tls, connection.socket) != 1)
    raiseFailure("SslError", openSslErrorText());

  // The server name extension carries DNS names only, so an IP literal is not sent in it; the
  // literal is still compared with the certificate further down.
  bool ipLiteral = isIpLiteral(host);
  if (!host.empty() && !ipLiteral)
    SSL_set_tlsext_host_name(connection.tls, host.c_str());

  LSR_LINE();
  ERR_clear_error();
  errno = 0;
  int result = SSL_connect(connection.tls);
  int errorNumber = errno;
  if (result != 1) {
    raisePending(tlsIoFailure(connection, result, errorNumber, {}));
  }

  if (host.empty()) return;
  X509* certificate = SSL_get1_peer_certificate(connection.tls);
  if (certificate == nullptr) {
    raiseFailure("SslError", "No SSL certificate found.");
  }
  // The certificate is a counted reference of our own. The result is kept in a variable so that
  // the reference is dropped before a mismatch raises.
  bool matched = certificateNamesHost(certificate, host);
  X509_free(certificate);
  if (!matched) {
    raiseFailure("SslError", "SSL Certificate check failed.");
  }
}

// Refills the empty read buffer with one read. Returns the count read, 0 at
// the end of the stream.
std::size_t refill(Connection& connection) {
  LSR_FRAME();
  // Callers come here only once all buffered bytes are consumed; unread ones would be lost. Views
  // that readBytes returned earlier point into this buffer and are overwritten by the read.
  connection.bufferStart = connection.bufferEnd = 0;
  if (connection.tls != nullptr) {
    ERR_clear_error();
    errno = 0;
    int result = SSL_read(connection.tls, connection.buffer.data(),
                          static_cast<int>(kReadBufferSize));
    int errorNumber = errno;
    if (result > 0) {
      connection.bufferEnd = static_cast<std::size_t>(result);
      return connection.bufferEnd;
    }
    if (result == 0) return 0;
    PendingFailure failure = tlsIoFailure(connection, result, errorNumber,
                                          {.disconnectionEndsStream = true});
    if (failure.type.empty()) return 0;
    raisePending(std::move(failure));
  }
  ssize_t result =
      ::recv(connection.socket, connection.buffer.data(), kReadBufferSize, 0);
  if (result > 0) {
    connection.bufferEnd = static_cast<std::size_t>(result);
    return connection.bufferEnd;
  }
  if (result == 0) return 0;
  int errorNumber = errno;
  if (errorNumber == 0) raiseOsError(0, "No valid socket error code available");
  if (isDisconnection(errorNumber)) return 0;
  raiseOsError(errorNumber);
}

}  // namespace

// The assignment first releases this object, so the members' default values must describe a closed
// connection; otherwise a descriptor that was never owned would be closed.
Connection::Connection(Connection&& other) noexcept {
  *this = std::move(other);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    release(*this);
    socket = std::exchange(other.socket, -1);
    tls = std::exchange(other.tls, nullptr);
    fatalTlsError = std::exchange(other.fatalTlsError, false);
    // The source ends up with no socket, no session and an empty buffer, so its destructor has
    // nothing to release.
    bufferStart = std::exchange(other.bufferStart, 0);
    bufferEnd = std::exchange(other.bufferEnd, 0);
    // Only the unread bytes are copied, at the same offsets: with start 100 and end 300, 200 bytes
    // go to offset 100. Views taken before the move still point into the source's buffer.
    std::memcpy(buffer.data() + bufferStart, other.buffer.data() + bufferStart,
                bufferEnd - bufferStart);
  }
  return *this;
}

// No close-notify is sent from here; a TLS peer gets one only through closeConnection.
Connection::~Connection() { release(*this); }

std::string openSslErrorText() {
  // Peeking leaves the entry in the queue, so the text can be asked for again until the next
  // ERR_clear_error.
  unsigned long code = ERR_peek_last_error();
  if (code == 0) return "No error reported.";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  if (code == 0x14077410UL || code == 0x1407742EUL)
    return std::string(
               "Please upgrade your OpenSSL library, it does not support the "
               "necessary protocols. OpenSSL error is: ") +
           text;
  return text;
}

std::string systemErrorText(int errorNumber, std::string_view info) {
  // Error 0 adds no system text: 0 with info "x" gives "Additional info: x", and 0 without info
  // gives "unknown OS error". When both parts exist they stand on separate lines.
  std::string text = errorNumber != 0 ? std::strerror(errorNumber) : "";
  if (!info.empty()) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "Additional info: ";
    text += info;
  }
  if (text.empty()) return "unknown OS error";
  return text;
}

void raiseOsError(int errorNumber, std::string_view info,
                  std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  raiseFailure("OSError", systemErrorText(errorNumber, info));
}

Connection openConnection(std::string_view host, int port,
                          const ConnectOptions& options) {
  LSR_FRAME();
  std::string hostText(host);
  std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  // getaddrinfo can fail with a code of its own without touching errno; clearing it keeps an
  // older, unrelated error out of the report.
  errno = 0;
  int resolved =
      ::getaddrinfo(hostText.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    int errorNumber = errno;
    raiseOsError(errorNumber, ::gai_strerror(resolved));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(
      found, ::freeaddrinfo);

  // One socket per family, reused for later addresses of that family.
  int socketV4 = -1, socketV6 = -1, connected = -1, lastError = 0;
  bool tried = false;
  // `connected` is read when the lambda runs. While it is -1 both sockets are closed; if the IPv6
  // socket 5 failed and the IPv4 socket 6 connected, only 5 is closed.
  auto closeUnused = [&] {
    for (int s : {socketV4, socketV6})
      if (s >= 0 && s != connected) ::close(s);
  };
  for (addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    int& s = a->ai_family == AF_INET ? socketV4 : socketV6;
    if (s < 0) {
      s = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
      if (s < 0) {
        // Saved first because the closes that follow may overwrite errno.
        int errorNumber = errno;
        closeUnused();
        raiseOsError(errorNumber);
      }
    }
    tried = true;
    if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
      connected = s;
      break;
    }
    // Each failed address overwrites the last, so when none connects, the error of the final
    // attempt is the one raised.
    lastError = errno;
  }
  closeUnused();
  if (connected < 0) {
    LSR_LINE();
    // Reached without an attempt when the list held neither IPv4 nor IPv6 addresses; there is then
    // no errno to report.
    if (!tried)
      raiseFailure("IOError", "Couldn't resolve address: " + hostText);
    raiseOsError(lastError);
  }

  // From here the connection owns the socket, and its destructor closes it on the way out of a
  // failure.
  Connection connection;
  connection.socket = connected;
  if (options.useTls) {
    // The one place that catches a failure: the socket must not outlive a
    // failed wrap, and the caller sees the same failure.
    try {
      LSR_LINE();
      wrapTls(connection, hostText, options.context);
    } catch (Failure& failure) {
      // A close-notify follows only a completed handshake; its own failure
      // would hide the first one, so it is dropped here.
      sendCloseNotify(connection);
      release(connection);
      raiseAgain(failure);
    }
  }
  return connection;
}

void writeAll(Connection& connection, std::string_view bytes) {
  LSR_FRAME();
  std::size_t done = 0;
  // Counts over the whole call and is not reset by progress: 100 interruptions are retried and the
  // 101st raises.
  int interrupted = 0;
  while (done < bytes.size()) {
    // SSL_write takes its length as an int. Of 3,000,000,000 bytes the first piece is
    // 2,147,483,647; if that is taken whole, 852,516,353 remain for the next round.
    std::size_t piece = std::min<std::size_t>(bytes.size() - done, INT_MAX);
    int errorNumber = 0;
    if (connection.tls != nullptr) {
      ERR_clear_error();
      errno = 0;
      int result = SSL_write(connection.tls, bytes.data() + done,
                             static_cast<int>(piece));
      errorNumber = errno;
      if (result > 0) {
        done += static_cast<std::size_t>(result);
        continue;
      }
      int code = SSL_get_error(connection.tls, result);
      // A retry leaves `done` unchanged and so repeats the same pointer and length, as OpenSSL
      // requires for a write it could not finish.
      bool retry = code == SSL_ERROR_WANT_WRITE ||
                   code == SSL_ERROR_WANT_READ || code == SSL_ERROR_SYSCALL;
      if (!(retry && (errorNumber == EINTR || errorNumber == EAGAIN))) {
        PendingFailure failure = tlsIoFailure(
            connection, result, errorNumber, {.disconnectionEndsStream = true});
        // The peer is gone, so the rest is dropped without a failure; a normal return does not
        // prove that all bytes were sent.
        if (failure.type.empty()) return;
        raisePending(std::move(failure));
      }
    } else {
      // MSG_NOSIGNAL turns a broken pipe into EPIPE instead of a SIGPIPE, which the disconnection
      // check below then handles.
      ssize_t result =
          ::send(connection.socket, bytes.data() + done, piece, MSG_NOSIGNAL);
      if (result > 0) {
        done += static_cast<std::size_t>(result);
        continue;
      }
      if (result == 0) return;
      errorNumber = errno;
      if (isDisconnection(errorNumber)) return;
      if (errorNumber != EINTR && errorNumber != EAGAIN) {
        raiseOsError(errorNumber);
      }
    }
    if (++interrupted > 100) {
      raiseOsError(errorNumber, "Could not send all data.");
    }
  }
}

std::string_view readBytes(Connection& connection, std::size_t most) {
  LSR_FRAME();
  if (connection.bufferStart == connection.bufferEnd) {
    LSR_LINE();
    if (refill(connection) == 0) return {};
  }
  // May give less than asked for: with 10 bytes buffered, a request for 50 returns 10 without
  // reading again. A request for 0 returns an empty view, just as the end of the stream does.
  std::size_t count =
      std::min(most, connection.bufferEnd - connection.bufferStart);
  // The view aliases the read buffer and holds only until the next refill, which a later readBytes
  // or peekByte can trigger; callers that keep the bytes must copy them.
  std::string_view bytes(connection.buffer.data() + connection.bufferStart,
                         count);
  connection.bufferStart += count;
  return bytes;
}

// No frame of its own: the view form's frame stands for it in a chain.
std::size_t readBytes(Connection& connection, char* out, std::size_t most) {
  const std::string_view bytes = readBytes(connection, most);
  // At the end of the stream the view has a null pointer, which memcpy must not be given even for
  // zero bytes.
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

int peekByte(Connection& connection) {
  LSR_FRAME();
  if (connection.bufferStart == connection.bufferEnd) {
    LSR_LINE();
    if (refill(connection) == 0) return -1;
  }
  // The cast keeps byte 0xFF at 255, distinct from the -1 that marks the end. The start is not
  // advanced, so the next read returns this byte again.
  return static_cast<unsigned char>(connection.buffer[connection.bufferStart]);
}

void closeConnection(Connection& connection) {
  LSR_FRAME();
  PendingFailure failure = sendCloseNotify(connection);
  // Releasing before raising closes the socket even when the close-notify failed. Calling this
  // again on the same connection does nothing.
  release(connection);
  if (!failure.type.empty()) {
    raisePending(std::move(failure));
  }
}

}  // namespace lsr
