// Reading, writing and walking a generated listing-like JSON document of
// 1, 5 and 25 MB. Equal MB/s across the sizes shows linear work.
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
#include <random>
#include <string>

#include "json_value/json_value.h"
#include "main/json_walk.h"

namespace lsr {
namespace {

// A page-data document like the listing site's: nested page objects, an
// object of listings by id (walked member by member) and the "resultitems"
// array (written as one text), with prices, coordinates, escaped text and
// image lists.
std::string makeListingDocument(std::size_t targetBytes) {
  std::mt19937 random(42);
  auto number = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  auto listing = [&](int id) {
    std::string text = "{\"id\":" + std::to_string(id);
    text += ",\"title\":\"" + std::to_string(number(1, 6)) +
            ".5-Zimmer-Wohnung in Lenzburg \\u00e0 louer, " +
            "ruhige Lage \\\"zentral\\\"\\n\"";
    text += ",\"price\":{\"amount\":" + std::to_string(number(900, 4500)) +
            ",\"currency\":\"CHF\",\"interval\":\"MONTH\",\"extra\":null}";
    text += ",\"address\":{\"street\":\"Bahnhofstrasse " +
            std::to_string(number(1, 120)) +
            "\",\"zip\":\"5600\",\"city\":\"Lenzburg\",\"geo\":{\"lat\":47." +
            std::to_string(number(100000, 999999)) + ",\"lng\":8." +
            std::to_string(number(100000, 999999)) + "}}";
    text += ",\"attributes\":{\"rooms\":" + std::to_string(number(1, 6)) +
            ".5,\"area\":" + std::to_string(number(30, 200)) +
            ",\"balcony\":" + (number(0, 1) ? "true" : "false") +
            ",\"floor\":" + std::to_string(number(-1, 9)) + "}";
    text += ",\"images\":[";
    for (int i = 0, n = number(2, 8); i < n; ++i) {
      if (i) text += ',';
      text += "{\"url\":\"https://img.example/" + std::to_string(id) + "/" +
              std::to_string(i) + ".jpg\",\"w\":1024,\"h\":768}";
    }
    text += "],\"tags\":[\"new\",\"resultitems-tag\"],\"score\":" +
            std::to_string(number(0, 1000)) + "e-3}";
    return text;
  };
  std::string byId;
  std::string items;
  for (int id = 1000; byId.size() + items.size() < targetBytes; ++id) {
    if (!byId.empty()) byId += ',';
    byId += '"';
    byId += std::to_string(id);
    byId += "\":";
    byId += listing(id);
    if (id % 4 == 0) {
      if (!items.empty()) items += ',';
      items += listing(id);
    }
  }
  std::string text =
      "{\"props\":{\"pageProps\":{\"page\":2,\"locale\":\"de\","
      "\"searchResult\":{\"total\":1234,\"listingsById\":{";
  text += byId;
  text += "},\"resultitems\":[";
  text += items;
  text += "]}},\"buildId\":\"abc\"},\"query\":{\"page\":\"2\"}}";
  return text;
}

const std::string& document(std::int64_t megabytes) {
  static std::map<std::int64_t, std::string> cache;
  auto [it, added] = cache.try_emplace(megabytes);
  if (added)
    it->second = makeListingDocument(static_cast<std::size_t>(megabytes) << 20);
  return it->second;
}

void readDocument(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  for (auto _ : state) {
    JsonValue root = parseJson(text, "input", false, false);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}

void writeDocument(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  JsonValue root = parseJson(text, "input", false, false);
  std::size_t written = 0;
  for (auto _ : state) {
    std::string compact = toCompactJson(root);
    written = compact.size();
    benchmark::DoNotOptimize(compact);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(written));
}

void walkDocument(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  JsonValue root = parseJson(text, "input", false, false);
  // The walk writes to standard output; send it to /dev/null meanwhile.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  for (auto _ : state) do_another_loop(root, 0, "resultitems");
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}

BENCHMARK(readDocument)->Arg(1)->Arg(5)->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(writeDocument)
    ->Arg(1)
    ->Arg(5)
    ->Arg(25)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(walkDocument)->Arg(1)->Arg(5)->Arg(25)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lsr
