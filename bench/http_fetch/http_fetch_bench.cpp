// Benchmark driver: fetches a large body over TLS (or plain TCP) on loopback
// from the local test server, which runs in a child process so that only
// the client's memory is measured here. Prints the time of each fetch
// (connect, handshake, request and body assembly) and the client's peak
// resident memory before and after the fetches.
//
// Usage: http_fetch_bench [MEGABYTES] [RUNS] [length|chunked|close] [tls|plain]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "http_fetch/http_fetch.h"
#include "test_certs.h"
#include "test_server.h"

namespace {

long peakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The response the server sends `runs` times, one per connection.
std::string makeResponse(std::size_t bytes, const std::string& framing) {
  std::string body(bytes, 'x');
  for (std::size_t i = 0; i < bytes; i += 61) body[i] = '\n';
  if (framing == "chunked") {
    std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    constexpr std::size_t kChunk = 16384;
    char size[32];
    for (std::size_t at = 0; at < bytes; at += kChunk) {
      std::size_t n = std::min(kChunk, bytes - at);
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      text += size;
      text.append(body, at, n);
      text += "\r\n";
    }
    return text + "0\r\n\r\n";
  }
  if (framing == "close") return "HTTP/1.1 200 OK\r\n\r\n" + body;
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) +
         "\r\n\r\n" + body;
}

}  // namespace

int main(int argc, char** argv) {
  double megabytes = argc > 1 ? std::atof(argv[1]) : 5;
  int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  std::string framing = argc > 3 ? argv[3] : "length";
  bool tls = !(argc > 4 && std::string(argv[4]) == "plain");
  std::size_t bytes = static_cast<std::size_t>(megabytes * 1'000'000);

  lsr::test::TempDir dir;
  lsr::test::KeyAndCert ca = lsr::test::makeCertificateAuthority("Bench CA");
  std::string caFile = lsr::test::writeCaFile(dir, ca);
  lsr::test::KeyAndCert identity =
      lsr::test::makeServerCertificate(ca, {"", {"localhost"}, {}});

  // The server runs in a child made before any thread exists; it tells the
  // port through a pipe and serves until the parent is done.
  int portPipe[2];
  if (pipe(portPipe) != 0) return 1;
  pid_t child = fork();
  if (child == 0) {
    std::string response = makeResponse(bytes, framing);
    std::vector<lsr::test::ScriptedConnection> script(
        static_cast<std::size_t>(runs),
        lsr::test::ScriptedConnection{{response}, true});
    lsr::test::ServerOptions options;
    if (tls) options.tls = identity;
    options.lifetimeSeconds = 600;
    lsr::test::TestServer server(std::move(script), options);
    int port = server.port();
    if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
    server.records(static_cast<std::size_t>(runs));
    _exit(0);
  }
  int port = 0;
  if (read(portPipe[0], &port, sizeof port) != sizeof port) return 1;

  SSL_CTX* context = lsr::makeTlsContext({caFile});
  std::string url = std::string(tls ? "https" : "http") +
                    "://localhost:" + std::to_string(port) + "/body";
  long before = peakResidentKb();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    lsr::HttpClient client = lsr::makeDefaultHttpClient(context);
    auto start = std::chrono::steady_clock::now();
    lsr::BodyBuffer body = lsr::getContent(client, url);
    auto end = std::chrono::steady_clock::now();
    lsr::closeClient(client);
    if (body.size() != bytes) {
      std::fprintf(stderr, "short body: %zu\n", body.size());
      return 1;
    }
    times.push_back(
        std::chrono::duration<double, std::milli>(end - start).count());
  }
  long after = peakResidentKb();
  std::sort(times.begin(), times.end());
  std::printf(
      "%s %s %.1f MB x %d: min %.2f ms, median %.2f ms, max %.2f ms; "
      "peak RSS %ld kB before the fetches, %ld kB after (+%ld kB)\n",
      tls ? "tls" : "plain", framing.c_str(), megabytes, runs, times.front(),
      times[times.size() / 2], times.back(), before, after, after - before);
  waitpid(child, nullptr, 0);
  SSL_CTX_free(context);
  return 0;
}
