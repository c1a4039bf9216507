// Developer tool: runs two builds of the listing run on the same pages,
// served over HTTPS on 127.0.0.1, and compares what each writes byte for
// byte (standard output, standard error, how the process ended).
//
// Usage: listing-output-guard RUN_A RUN_B LIST_FILE [JOBS]
//   RUN_A, RUN_B  two builds of the listing-run-at test tool
//   LIST_FILE     one entry per line: "page PATH" serves the file as the body
//                 of a 200 response (framed by Content-Length, or chunked
//                 for every third page); "raw PATH" sends the file's bytes
//                 as the whole response.
// Chain lines of a failure report may differ in their line numbers (or have
// none on one side) and in the file within the module's directory, and an
// assertion's position in its message in line, column and file: these
// follow the source. Everything else must be equal.
// Prints one line per difference and a summary; exits with status 1 when any
// entry differs.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_certs.h"
#include "test_server.h"

namespace {

// Standard error with line numbers taken out of chain lines and assertion
// positions. A chain line without a line (a record at line 0) reads like one
// with a line, and of a chain line's source file only its module directory
// counts: which statement a procedure stands at, and which of its module's
// files holds it, move with the source.
std::string normalised(const std::string& err) {
  static const std::regex chainLine(
      R"(^(src/[^/ ]+/|)\S+?(?:\(\d+\))? +(\S+)$)");
  static const std::regex position(
      R"((src/[^/ ]+/)[^/ ]+?\.(?:cpp|h)\(\d+, \d+\))");
  std::string result;
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    line = std::regex_replace(line, chainLine, "$1*(N) $2");
    line = std::regex_replace(line, position, "$1*(N, N)");
    result += line;
    result += '\n';
  }
  return result;
}

std::string describe(const lsr::test::ChildResult& result) {
  if (result.signal != 0) return "signal " + std::to_string(result.signal);
  return "exit " + std::to_string(result.exitStatus);
}
// What standard error says last: the failure's type name in brackets, the
// call-depth stop, a signal's line, or nothing.
std::string ending(const std::string& err) {
  if (err.empty()) return "";
  std::size_t end = err.size() - (err.back() == '\n' ? 1 : 0);
  std::size_t start = err.rfind('\n', end - 1);
  std::string last =
      err.substr(start == std::string::npos ? 0 : start + 1,
                 end - (start == std::string::npos ? 0 : start + 1));
  if (last.rfind("Error: call depth", 0) == 0) return "call-depth stop";
  std::size_t open = last.rfind(" [");
  if (last.rfind("Error: unhandled", 0) == 0 && open != std::string::npos)
    return last.substr(open + 1);
  return last.substr(0, 40);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string chunked(const std::string& body) {
  std::string framed;
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t size = std::min<std::size_t>(body.size() - at, 7919);
    char head[32];
    std::snprintf(head, sizeof head, "%zx\r\n", size);
    framed += head;
    framed.append(body, at, size);
    framed += "\r\n";
    at += size;
  }
  return framed + "0\r\n\r\n";
}

struct Entry {
  bool raw = false;
  std::string path;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: listing-output-guard RUN_A RUN_B LIST_FILE [JOBS]\n";
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string runA = argv[1], runB = argv[2];
  std::vector<Entry> entries;
  {
    std::ifstream list(argv[3]);
    std::string line;
    while (std::getline(list, line)) {
      if (line.rfind("page ", 0) == 0)
        entries.push_back({false, line.substr(5)});
      if (line.rfind("raw ", 0) == 0) entries.push_back({true, line.substr(4)});
    }
  }
  unsigned jobs = argc > 4 ? static_cast<unsigned>(std::stoi(argv[4]))
                           : std::max(1u, std::thread::hardware_concurrency());

  lsr::test::TempDir dir;
  auto ca = lsr::test::makeCertificateAuthority("Output Guard CA");
  auto identity = lsr::test::makeServerCertificate(
      ca, {"localhost", {"localhost"}, {"127.0.0.1"}});
  const std::string caFile = lsr::test::writeCaFile(dir, ca);
  const std::string path = "/immobilien/marktplatz/lenzburg/mieten?page=2";

  std::atomic<std::size_t> next{0}, differing{0};
  std::mutex printing;
  std::map<std::string, std::size_t> outcomes;  // of the first build
  auto work = [&] {
    for (std::size_t i = next++; i < entries.size(); i = next++) {
      const Entry& entry = entries[i];
      std::string bytes = readFile(entry.path);
      std::string response;
      if (entry.raw) {
        response = bytes;
      } else if (i % 3 == 2) {
        response = lsr::test::httpResponse(
            "200 OK", {"Transfer-Encoding: chunked"}, chunked(bytes));
      } else {
        response = lsr::test::httpResponse(
            "200 OK", {"Content-Type: text/html; charset=utf-8"}, bytes);
      }
      lsr::test::ServerOptions options;
      options.tls = identity;
      options.lifetimeSeconds = 120;
      // A server of its own for each run, so that whatever one run does to
      // its connections cannot change what the other meets. A raw response
      // is followed by a close, so that a response framed by the end of the
      // stream ends.
      auto runOn = [&](const std::string& program) {
        lsr::test::TestServer server({{{response}, entry.raw}}, options);
        lsr::test::ChildResult outcome =
            lsr::test::runProgram(program, {server.url(path), caFile});
        const std::string address =
            "127.0.0.1:" + std::to_string(server.port());
        for (std::string* text : {&outcome.out, &outcome.err})
          for (std::size_t at = text->find(address); at != std::string::npos;
               at = text->find(address, at))
            text->replace(at, address.size(), "127.0.0.1:PORT");
        return outcome;
      };
      lsr::test::ChildResult a = runOn(runA);
      lsr::test::ChildResult b = runOn(runB);
      std::string what;
      if (a.out != b.out) what += " stdout";
      if (normalised(a.err) != normalised(b.err)) what += " stderr";
      if (describe(a) != describe(b))
        what += " status(" + describe(a) + " vs " + describe(b) + ")";
      std::lock_guard<std::mutex> lock(printing);
      ++outcomes[describe(a) + " " + ending(a.err)];
      if (!what.empty()) {
        ++differing;
        std::cout << "DIFFERS" << what << ": " << entry.path << "\n";
      }
    }
  };
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
  for (const auto& [outcome, n] : outcomes)
    std::cout << "  " << n << " x " << outcome << "\n";
  std::cout << entries.size() << " entries, " << differing.load()
            << " differing\n";
  return differing.load() == 0 ? 0 : 1;
}
