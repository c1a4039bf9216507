// The whole-run bench: serves generated listing pages of about 5 and 20 MB
// over HTTPS on 127.0.0.1 and times, in alternation on the same server and
// page, the program's own run, a Python peer doing the same job and a floor
// that only fetches the page and writes the run's output line by line.
//   whole_run_bench [--repetitions N] [--sizes 5,20] [--keep DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "listing_page.h"
#include "test_certs.h"
#include "test_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int repetitions = 0;  // 0: 5 up to 5 MB, 3 above (the peer takes long)
  std::vector<int> sizesMb = {5, 20};
  std::string keep;  // directory for the pages and outputs; none when empty
};

// How one child process went.
struct ChildRun {
  double ms = 0;      // wall time from spawn to its end
  double cpuMs = 0;   // user and system time
  long maxRssKb = 0;  // peak resident set
  bool ok = false;    // exited with status 0
};

// Runs `args` with standard input on /dev/null and standard output into
// `outPath`; standard error stays the bench's own, so failures show.
ChildRun spawnAndWait(const std::vector<std::string>& args,
                      const std::string& outPath) {
  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ChildRun run;
  pid_t pid = 0;
  Clock::time_point start = Clock::now();
  int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    return run;
  }
  int status = 0;
  rusage usage{};
  // wait4 gives this child's own usage, not the maximum over all children.
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  run.ms =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  run.cpuMs =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
          1e3;
  run.maxRssKb = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok)
    std::fprintf(stderr, "%s ended with %s %d\n", argv[0],
                 WIFEXITED(status) ? "status" : "signal",
                 WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
  return run;
}

bool readAll(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A small process, forked before the bench allocates anything, that starts
// the timed programs. Linux counts the memory a child shares with its parent
// before exec in the child's peak resident set, so the children must not
// come from the bench itself, which holds every page several times over.
struct Launcher {
  pid_t pid = -1;
  int requests = -1;   // bench -> launcher
  int responses = -1;  // launcher -> bench
};

// Request: the count of texts, then each as its length and bytes; the last
// text is the output path. Response: the ChildRun.
void launcherLoop(int requests, int responses) {
  while (true) {
    std::uint32_t count = 0;
    if (!readAll(requests, &count, sizeof count)) return;
    std::vector<std::string> texts(count);
    for (std::string& text : texts) {
      std::uint32_t length = 0;
      if (!readAll(requests, &length, sizeof length)) return;
      text.resize(length);
      if (!readAll(requests, text.data(), length)) return;
    }
    std::string outPath = texts.back();
    texts.pop_back();
    ChildRun run = spawnAndWait(texts, outPath);
    if (!writeAll(responses, &run, sizeof run)) return;
  }
}

Launcher startLauncher() {
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  Launcher launcher;
  launcher.pid = ::fork();
  if (launcher.pid == 0) {
    ::close(down[1]);
    ::close(up[0]);
    launcherLoop(down[0], up[1]);
    ::_exit(0);
  }
  ::close(down[0]);
  ::close(up[1]);
  launcher.requests = down[1];
  launcher.responses = up[0];
  return launcher;
}

void stopLauncher(Launcher& launcher) {
  ::close(launcher.requests);
  ::close(launcher.responses);
  int status = 0;
  ::waitpid(launcher.pid, &status, 0);
}

Launcher* theLauncher = nullptr;

ChildRun runChild(std::vector<std::string> args, const std::string& outPath) {
  args.push_back(outPath);
  auto count = static_cast<std::uint32_t>(args.size());
  bool sent = writeAll(theLauncher->requests, &count, sizeof count);
  for (const std::string& arg : args) {
    auto length = static_cast<std::uint32_t>(arg.size());
    sent = sent && writeAll(theLauncher->requests, &length, sizeof length) &&
           writeAll(theLauncher->requests, arg.data(), arg.size());
  }
  ChildRun run;
  if (!sent || !readAll(theLauncher->responses, &run, sizeof run)) {
    std::fprintf(stderr, "the launcher went away\n");
    std::exit(1);
  }
  return run;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t lineCount(const std::string& path) {
  std::string text = readFile(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Series {
  std::vector<ChildRun> runs;
  bool available = true;

  double median() const {
    std::vector<double> ms;
    for (const ChildRun& run : runs) ms.push_back(run.ms);
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return 0;
    std::size_t n = ms.size();
    return n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  }
  double best() const {
    double best = 0;
    for (const ChildRun& run : runs)
      if (best == 0 || run.ms < best) best = run.ms;
    return best;
  }
  double medianCpu() const {
    std::vector<double> ms;
    for (const ChildRun& run : runs) ms.push_back(run.cpuMs);
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
  long peakRssKb() const {
    long peak = 0;
    for (const ChildRun& run : runs) peak = std::max(peak, run.maxRssKb);
    return peak;
  }
};

std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

bool pythonHasBs4() {
  ChildRun check = runChild({LSR_PYTHON, "-c", "import bs4"}, "/dev/null");
  return check.ok;
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string value = argv[++i];
    if (arg == "--repetitions") {
      options.repetitions = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--sizes") {
      options.sizesMb.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');)
        if (std::atoi(item.c_str()) > 0)
          options.sizesMb.push_back(std::atoi(item.c_str()));
      if (options.sizesMb.empty()) return std::nullopt;
    } else if (arg == "--keep") {
      options.keep = value;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

void printRow(const char* name, const Series& series, std::size_t pageBytes) {
  if (!series.available || series.runs.empty()) {
    std::printf("  %-12s  (not run)\n", name);
    return;
  }
  double rssMb = static_cast<double>(series.peakRssKb()) / 1024.0;
  std::printf("  %-12s %10.1f %10.1f %10.1f %12.1f %10.1f\n", name,
              series.median(), series.best(), series.medianCpu(), rssMb,
              static_cast<double>(series.peakRssKb()) * 1024.0 /
                  static_cast<double>(pageBytes));
}

// Times the three on one page and prints the figures; false when a run of
// ours or of the floor, or a timed run of the peer, failed.
bool benchPage(const Options& options, int sizeMb, const std::string& caFile,
               const lsr::test::KeyAndCert& identity, const std::string& work,
               bool withPython) {
  const int repetitions = options.repetitions > 0 ? options.repetitions
                          : sizeMb <= 5           ? 5
                                                  : 3;
  const std::size_t target = static_cast<std::size_t>(sizeMb) * 1'000'000;
  const lsr::bench::ListingPage page = lsr::bench::makeListingPage(target, 42);
  const std::string tag = std::to_string(sizeMb) + "mb";
  if (!options.keep.empty())
    lsr::test::writeFile(work + "/page-" + tag + ".html", page.html);

  // One scripted connection per child run (every child connects once),
  // with a few to spare.
  const int runs = 2 + 3 * repetitions + 4;
  const std::string response = lsr::test::httpResponse(
      "200 OK", {"Content-Type: text/html; charset=utf-8"}, page.html);
  std::vector<lsr::test::ScriptedConnection> script(
      static_cast<std::size_t>(runs), {{response}});
  lsr::test::ServerOptions serverOptions;
  serverOptions.tls = identity;
  serverOptions.lifetimeSeconds = 24 * 3600;
  lsr::test::TestServer server(std::move(script), serverOptions);
  if (!server.available()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return false;
  }
  const std::string url =
      server.url("/immobilien/marktplatz/lenzburg/mieten?page=2");

  const std::vector<std::string> ours = {LSR_RUN_AT, url, caFile};
  const std::vector<std::string> python = {LSR_PYTHON, LSR_PYTHON_PEER, url,
                                           caFile};
  const std::string oursOutput = work + "/ours-" + tag + ".txt";
  const std::string pythonOutput = work + "/python-" + tag + ".txt";
  const std::vector<std::string> floor = {LSR_FLOOR, url, caFile, oursOutput};

  // The run's real output, once, for the line count and the floor.
  if (!runChild(ours, oursOutput).ok) return false;
  const std::size_t oursLines = lineCount(oursOutput);
  std::size_t pythonLines = 0;
  if (withPython) {
    withPython = runChild(python, pythonOutput).ok;
    if (withPython) pythonLines = lineCount(pythonOutput);
  }

  Series oursSeries, pythonSeries, floorSeries;
  pythonSeries.available = withPython;
  for (int rep = 0; rep < repetitions; ++rep) {
    oursSeries.runs.push_back(runChild(ours, "/dev/null"));
    if (withPython) pythonSeries.runs.push_back(runChild(python, "/dev/null"));
    floorSeries.runs.push_back(runChild(floor, "/dev/null"));
  }
  for (const Series* series : {&oursSeries, &pythonSeries, &floorSeries})
    for (const ChildRun& run : series->runs)
      if (!run.ok) return false;

  std::printf(
      "\npage %.1f MB: %s cards, data script %.1f MB (%.0f%%) with %s "
      "result items; %d repetitions\n",
      static_cast<double>(page.html.size()) / 1e6, grouped(page.cards).c_str(),
      static_cast<double>(page.jsonBytes) / 1e6,
      100.0 * static_cast<double>(page.jsonBytes) /
          static_cast<double>(page.html.size()),
      grouped(page.listings).c_str(), repetitions);
  std::printf("  output lines: ours %s, python peer %s; floor writes %s\n",
              grouped(oursLines).c_str(),
              withPython ? grouped(pythonLines).c_str() : "-",
              grouped(oursLines).c_str());
  std::printf("  %-12s %10s %10s %10s %12s %10s\n", "", "median ms", "best ms",
              "cpu ms", "peak RSS MiB", "RSS/page");
  printRow("ours", oursSeries, page.html.size());
  printRow("python peer", pythonSeries, page.html.size());
  printRow("floor", floorSeries, page.html.size());
  if (withPython)
    std::printf("  python / ours: %.2f (best %.2f)\n",
                pythonSeries.median() / oursSeries.median(),
                pythonSeries.best() / oursSeries.best());
  std::printf("  ours / floor:  %.2f (best %.2f)\n",
              oursSeries.median() / floorSeries.median(),
              oursSeries.best() / floorSeries.best());
  std::printf("  ours peak RSS / page size: %.1f\n",
              static_cast<double>(oursSeries.peakRssKb()) * 1024.0 /
                  static_cast<double>(page.html.size()));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, while the process is small and has no threads.
  Launcher launcher = startLauncher();
  theLauncher = &launcher;
  std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--repetitions N] [--sizes MB,MB,...] [--keep "
                 "DIR]\n",
                 argv[0]);
    return 2;
  }
  lsr::test::TempDir temp;
  const std::string work = options->keep.empty() ? temp.path : options->keep;
  if (!options->keep.empty()) ::mkdir(work.c_str(), 0755);
  const lsr::test::KeyAndCert ca =
      lsr::test::makeCertificateAuthority("Whole Run Bench CA");
  const std::string caFile = lsr::test::writeCaFile(temp, ca);
  const lsr::test::KeyAndCert identity = lsr::test::makeServerCertificate(
      ca, {"localhost", {"localhost"}, {"127.0.0.1"}});
  const bool withPython = pythonHasBs4();

  std::printf(
      "whole run over HTTPS on 127.0.0.1: fetch, parse, extract, walk\n"
      "  ours: listing-run-at; python peer: %s + urllib, bs4 html.parser, "
      "json%s;\n  floor: the same fetch, then one write per output line\n"
      "  runs alternate (ours, python, floor); stdout to /dev/null; wall "
      "times;\n  peak RSS from wait4; MB = 10^6 bytes\n",
      LSR_PYTHON, withPython ? "" : " (bs4 missing: not run)");
  std::fflush(stdout);
  for (int size : options->sizesMb)
    if (!benchPage(*options, size, caFile, identity, work, withPython)) {
      std::fprintf(stderr, "whole-run bench failed at %d MB\n", size);
      stopLauncher(launcher);
      return 1;
    }
  stopLauncher(launcher);
  return 0;
}
