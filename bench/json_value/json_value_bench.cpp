// Reading, writing and walking a generated listing-like JSON document of
// 1, 5 and 25 MB, with RapidJSON's DOM parse and simdjson's DOM parse of
// the same bytes in the same run as timing baselines. After the table it
// prints, per size, the ratio peer time / our time of the reads (medians of
// five repetitions; above 1 means ours is faster) and the bytes our tree
// takes per input byte. Equal
// MB/s across the sizes shows linear work.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//     -DLSR_BENCH=ON && cmake --build build-bench --target json_value_bench
//     && build-bench/bench/json_value/json_value_bench
// (one command line)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "json_value/json_value.h"
#include "listing_document.h"
#include "main/json_walk.h"

#ifdef LSR_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#endif
#ifdef LSR_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace lsr {
namespace {

const std::int64_t kSizes[] = {1, 5, 25};

const std::string& document(std::int64_t megabytes) {
  static std::map<std::int64_t, std::string> cache;
  auto [it, added] = cache.try_emplace(megabytes);
  if (added)
    it->second =
        bench::makeListingDocument(static_cast<std::size_t>(megabytes) << 20);
  return it->second;
}

// Tree bytes per input byte, by size; filled by readOurs.
std::map<std::int64_t, double> treeBytesPerByte;

void readOurs(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  for (auto _ : state) {
    JsonDocument root = parseJson(text, "input");
    benchmark::DoNotOptimize(root);
    treeBytesPerByte[state.range(0)] =
        static_cast<double>(root.arena.usedBytes()) /
        static_cast<double>(text.size());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}

#ifdef LSR_HAVE_RAPIDJSON
void readRapidJson(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  for (auto _ : state) {
    rapidjson::Document root;
    root.Parse(text.data(), text.size());
    if (root.HasParseError()) state.SkipWithError("RapidJSON refused it");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}
#endif

#ifdef LSR_HAVE_SIMDJSON
void readSimdjson(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  // The padded copy is made once, outside the timing; the parser is made
  // anew for each read, as a document is for ours.
  simdjson::padded_string padded(text);
  for (auto _ : state) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(padded).get(root))
      state.SkipWithError("simdjson refused it");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}
#endif

void writeDocument(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  JsonDocument root = parseJson(text, "input");
  std::size_t written = 0;
  for (auto _ : state) {
    std::string compact = toCompactJson(root.root);
    written = compact.size();
    benchmark::DoNotOptimize(compact);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(written));
}

void walkDocument(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  JsonDocument root = parseJson(text, "input");
  // The walk writes to standard output; send it to /dev/null meanwhile.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  for (auto _ : state) do_another_loop(root.root, 0, "resultitems");
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}

// Keeps the real time per iteration of every benchmark by name (the median
// of the repetitions where there are some), for the ratios. Its table is
// coloured only on a terminal.
struct RecordingReporter : benchmark::ConsoleReporter {
  std::map<std::string, double> times;
  RecordingReporter()
      : ConsoleReporter(::isatty(STDOUT_FILENO) == 1 ? OO_Defaults
                                                     : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        times[run.run_name.function_name + "/" + run.run_name.args] =
            run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void printRatios(const RecordingReporter& reporter) {
  std::printf("\n");
  for (std::int64_t size : kSizes) {
    auto name = [size](const char* reader) {
      return std::string(reader) + "/" + std::to_string(size);
    };
    auto ours = reporter.times.find(name("readOurs"));
    if (ours == reporter.times.end()) continue;
    std::printf("%2lld MB:", static_cast<long long>(size));
    for (const char* peer : {"readRapidJson", "readSimdjson"}) {
      auto it = reporter.times.find(name(peer));
      if (it == reporter.times.end())
        std::printf("  %s: not built", peer + 4);
      else
        std::printf("  %s/ours %.2f", peer + 4, it->second / ours->second);
    }
    std::printf("  tree bytes per input byte %.2f\n", treeBytesPerByte[size]);
  }
}

void registerAll() {
  // The reads are repeated and compared by their medians: the machine may
  // be busy with other work meanwhile.
  auto add = [](const char* name, void (*function)(benchmark::State&),
                int repetitions) {
    auto* registered = benchmark::RegisterBenchmark(name, function);
    for (std::int64_t size : kSizes) registered->Arg(size);
    registered->Unit(benchmark::kMillisecond);
    if (repetitions > 1)
      registered->Repetitions(repetitions)->DisplayAggregatesOnly(true);
  };
  add("readOurs", readOurs, 5);
#ifdef LSR_HAVE_RAPIDJSON
  add("readRapidJson", readRapidJson, 5);
#endif
#ifdef LSR_HAVE_SIMDJSON
  add("readSimdjson", readSimdjson, 5);
#endif
  add("writeDocument", writeDocument, 1);
  add("walkDocument", walkDocument, 1);
}

}  // namespace
}  // namespace lsr

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  lsr::registerAll();
  lsr::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  lsr::printRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
