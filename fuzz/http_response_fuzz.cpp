// Fuzz target: the HTTP client's response reader, through getContent on a
// real socket. A listener on 127.0.0.1 answers every connection with the
// fuzz input (status line, headers, body in any framing, more responses
// after it for redirects on the same connection), then ends its side of the
// stream; redirects are followed wherever their location points.
//
// A fuzzed location can name any host. So that no connection or name look-up
// leaves this machine, the target first moves into a network namespace of
// its own holding only an up loopback interface (as root, or through a user
// namespace); it refuses to run when it cannot.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "http_fetch/http_fetch.h"

namespace {

int listener = -1;
// The server thread runs for the whole process: a byte on `startPipe` makes
// it serve `served` until a byte arrives on `stopPipe`, after which it
// answers with a byte on `donePipe`.
int startPipe[2] = {-1, -1};
int stopPipe[2] = {-1, -1};
int donePipe[2] = {-1, -1};
std::string_view served;
SSL_CTX* tlsContext = nullptr;
std::string url;

[[noreturn]] void refuse(const char* what) {
  std::fprintf(stderr, "fuzz_http_response: %s: %s\n", what,
               std::strerror(errno));
  std::exit(1);
}

void isolateNetwork() {
  if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    refuse(
        "cannot make a private network namespace, so fuzzed redirects "
        "could reach other hosts; not running");
  int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) refuse("socket");
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  if (ioctl(probe, SIOCGIFFLAGS, &request) != 0) refuse("SIOCGIFFLAGS lo");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (ioctl(probe, SIOCSIFFLAGS, &request) != 0) refuse("SIOCSIFFLAGS lo");
  close(probe);
}

void openListener() {
  listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) refuse("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) !=
          0)
    refuse("listen on 127.0.0.1");
  url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
}

// Moves one byte through a pipe between the two threads. libFuzzer's timer
// signal interrupts waits, so an interrupted call is made again.
void sendByte(int pipe) {
  ssize_t count;
  do count = write(pipe, "x", 1);
  while (count < 0 && errno == EINTR);
  if (count != 1) std::abort();
}

bool takeByte(int pipe) {
  char byte;
  ssize_t count;
  do count = read(pipe, &byte, 1);
  while (count < 0 && errno == EINTR);
  return count == 1;
}

// One accepted connection of the server side.
struct Peer {
  int socket;
  std::size_t sent = 0;
  bool writeShut = false;
  bool done = false;
};

// Serves `response` on every connection until a byte arrives on the stop
// pipe: writes it whole, shuts the writing side, and reads (dropping) all
// the client sends until the client closes. Reading everything keeps the
// close from resetting the connection under bytes the client has not read.
void serve(std::string_view response) {
  std::vector<Peer> peers;
  std::vector<pollfd> waits;
  while (true) {
    waits.assign({{stopPipe[0], POLLIN, 0}, {listener, POLLIN, 0}});
    for (const Peer& peer : peers)
      waits.push_back(
          {peer.socket,
           static_cast<short>(POLLIN | (peer.writeShut ? 0 : POLLOUT)), 0});
    if (poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    if (waits[0].revents != 0) {
      if (!takeByte(stopPipe[0])) std::abort();
      break;
    }
    std::size_t watched = waits.size() - 2;
    for (std::size_t i = 0; i < watched; ++i) {
      Peer& peer = peers[i];
      short events = waits[i + 2].revents;
      if (!peer.writeShut && (events & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t count =
            send(peer.socket, response.data() + peer.sent,
                 response.size() - peer.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) peer.sent += static_cast<std::size_t>(count);
        if (count < 0 && errno != EAGAIN && errno != EINTR)
          peer.sent = response.size();
      }
      if (!peer.writeShut && peer.sent == response.size()) {
        shutdown(peer.socket, SHUT_WR);
        peer.writeShut = true;
      }
      if (events & (POLLIN | POLLERR | POLLHUP)) {
        char dropped[4096];
        ssize_t count =
            recv(peer.socket, dropped, sizeof dropped, MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
          peer.done = true;
      }
    }
    if (waits[1].revents & POLLIN) {
      int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted >= 0) peers.push_back({accepted});
    }
    for (std::size_t i = 0; i < peers.size();) {
      if (peers[i].done) {
        close(peers[i].socket);
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  for (const Peer& peer : peers) close(peer.socket);
}

void serverThread() {
  while (takeByte(startPipe[0])) {
    serve(served);
    sendByte(donePipe[1]);
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  isolateNetwork();
  // As in the program: a write to a closed peer is no signal.
  std::signal(SIGPIPE, SIG_IGN);
  if (pipe2(startPipe, O_CLOEXEC) != 0 || pipe2(stopPipe, O_CLOEXEC) != 0 ||
      pipe2(donePipe, O_CLOEXEC) != 0)
    refuse("pipe");
  openListener();
  std::thread(serverThread).detach();
  // Redirects may lead to https; the handshake then meets the fuzz input.
  tlsContext = SSL_CTX_new(TLS_client_method());
  if (!tlsContext) refuse("SSL_CTX_new");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  served = std::string_view(reinterpret_cast<const char*>(data), size);
  sendByte(startPipe[1]);
  lsr::HttpClient client = lsr::makeDefaultHttpClient(tlsContext);
  lsr::fuzz::completes([&] { static_cast<void>(lsr::getContent(client, url)); },
                       {lsr::fuzz::kAnyFailure});
  lsr::fuzz::completes([&] { lsr::closeClient(client); },
                       {lsr::fuzz::kAnyFailure});
  sendByte(stopPipe[1]);
  if (!takeByte(donePipe[0])) std::abort();
  return 0;
}
