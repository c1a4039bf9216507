// The HTML parser beside two peers, in one run and on the same bytes:
// generated listing pages of about 2 MB and 5 MB (a head with meta and link
// tags, a body of deeply nested div elements with class and data
// attributes, listing cards with links, images, prices and text full of
// character references, and one large application/json script holding the
// page's result items). Each parser is timed parsing only (the tree of the
// previous iteration is released outside the timed part) and parsing plus
// releasing the tree. libxml2's HTML parser (htmlReadMemory) and Gumbo
// (gumbo_parse) take part when they were found at configure time. At the
// end the ratios peer time / our time are printed, and the bytes our tree
// takes per page byte. Beside them: the extraction of the run's two
// built-in descriptors on our tree, with the trace kept in a string.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "html_page/html_page.h"
#include "main/run.h"
#include "scrap/scrap.h"

#ifdef LSR_BENCH_LIBXML2
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#endif
#ifdef LSR_BENCH_GUMBO
#include <gumbo.h>
#endif

namespace {

// A small deterministic generator so that every run parses the same bytes.
struct Random {
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  std::uint32_t next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

const char* const kWords[] = {
    "Wohnung",  "modern",  "hell",   "Balkon",  "ruhig", "zentral",
    "Garten",   "Küche",   "Bad",    "Lift",    "neu",   "renoviert",
    "Aussicht", "Parkett", "Keller", "Estrich", "nahe",  "Bahnhof",
};
const char* const kReferences[] = {"&nbsp;",  "&amp;",    "&eacute;", "&euro;",
                                   "&#8217;", "&#x2013;", "&quot;",   "&lt;"};

std::string words(Random& random, int count, bool withReferences) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += kWords[random.below(std::size(kWords))];
    if (withReferences && random.below(4) == 0)
      text += kReferences[random.below(std::size(kReferences))];
  }
  return text;
}

std::string className(Random& random) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = "css-";
  for (int i = 0; i < 7; ++i) name += kChars[random.below(36)];
  return name;
}

void card(std::string& page, Random& random, int index) {
  std::string id = std::to_string(100000 + index);
  page += "<div class=\"" + className(random) + " listing-card\" data-id=\"" +
          id + "\" data-position=" + std::to_string(index) + ">\n";
  page += "  <div class=\"" + className(random) + "\"><div class=\"" +
          className(random) + "\">\n";
  page += "    <a href=\"/immobilien/mieten/" + id +
          "?page=2&amp;ref=list&amp;pos=" + std::to_string(index) +
          "\" class=\"" + className(random) + "\" title=\"" +
          words(random, 4, true) + "\">\n";
  page += "      <img src=\"https://img.example/" + id + "/large.jpg\" alt=\"" +
          words(random, 3, false) + "\" loading=lazy width=320 height=240>\n";
  page += "    </a>\n";
  page += "    <div class=\"" + className(random) + "\"><p class=\"" +
          className(random) + "\">CHF " +
          std::to_string(1200 + random.below(3000)) +
          ".&#x2014;&nbsp;/&nbsp;Monat</p>\n";
  page += "      <p class='" + className(random) + "'>" +
          std::to_string(1 + random.below(6)) + ".5 Zimmer &middot; " +
          std::to_string(40 + random.below(120)) + " m&sup2;</p>\n";
  page += "      <p class=\"css-svet6u\">" + words(random, 24, true) + "</p>\n";
  page += "      <ul><li>" + words(random, 2, false) + "</li><li>" +
          words(random, 2, true) + "</li><li>" + words(random, 3, false) +
          "</li></ul>\n";
  page += "    </div>\n  </div></div>\n</div>\n";
}

std::string jsonItems(Random& random, int count) {
  std::string json = "{\"props\":{\"pageProps\":{\"resultItems\":[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) json += ',';
    std::string id = std::to_string(100000 + i);
    json += "{\"id\":" + id + ",\"title\":\"" + words(random, 6, false) +
            "\",\"price\":" + std::to_string(1200 + random.below(3000)) +
            ",\"rooms\":" + std::to_string(1 + random.below(6)) +
            ".5,\"address\":{\"street\":\"" + words(random, 2, false) + " " +
            std::to_string(random.below(200)) +
            "\",\"zip\":\"5600\",\"town\":\"Lenzburg\"},\"images\":[";
    for (int j = 0; j < 4; ++j) {
      if (j > 0) json += ',';
      json +=
          "\"https://img.example/" + id + "/" + std::to_string(j) + ".jpg\"";
    }
    json += "],\"description\":\"" + words(random, 30, false) +
            "\\u003cbr\\u003e" + words(random, 10, false) + "\"}";
  }
  json += "]}}}";
  return json;
}

// Returns a listing page of about `cardBytes` of result cards followed by
// a JSON script of `jsonItems` result items.
std::string listingPage(std::size_t cardBytes, int jsonItemCount) {
  Random random;
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n"
      "<meta charset=\"utf-8\">\n<meta name=viewport "
      "content=\"width=device-width, initial-scale=1\">\n"
      "<title>Mietwohnungen in Lenzburg &ndash; Seite 2</title>\n";
  for (int i = 0; i < 40; ++i)
    page += "<link rel=preload href=\"/_next/static/chunks/" +
            std::to_string(i) + ".js\" as=script>\n";
  page += "</head>\n<body>\n";
  // Deep layout nesting around the result list.
  const int layout = 24;
  for (int i = 0; i < layout; ++i)
    page += "<div class=\"" + className(random) + " layout-" +
            std::to_string(i) + "\">\n";
  int index = 0;
  while (page.size() < cardBytes) card(page, random, index++);
  for (int i = 0; i < layout; ++i) page += "</div>\n";
  page += "<script id=\"__NEXT_DATA__\" type=\"application/json\">";
  page += jsonItems(random, jsonItemCount);
  page += "</script>\n</body>\n</html>\n";
  return page;
}

struct Page {
  const char* label;
  std::string text;
};

// The pages, made once.
std::vector<Page>& pages() {
  static std::vector<Page> made = [] {
    std::vector<Page> list;
    list.push_back({"2MB", listingPage(1'150'000, 1400)});
    list.push_back({"5MB", listingPage(2'900'000, 3500)});
    return list;
  }();
  return made;
}

void reportThroughput(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) *
                             static_cast<double>(bytes) / 1e6,
                         benchmark::Counter::kIsRate);
  state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
}

// The parsers timed: ours, and each peer that was found.
enum class Parser { Ours, Libxml2, Gumbo };

struct Contender {
  Parser parser;
  const char* name;
};

constexpr Contender kContenders[] = {
    {Parser::Ours, "ours"},
#ifdef LSR_BENCH_LIBXML2
    {Parser::Libxml2, "libxml2"},
#endif
#ifdef LSR_BENCH_GUMBO
    {Parser::Gumbo, "gumbo"},
#endif
};

#ifdef LSR_BENCH_LIBXML2
constexpr int kLibxml2Options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR |
                                HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
#endif

// Returns the tree `parser` makes of `page`.
void* parse(Parser parser, const std::string& page) {
  switch (parser) {
    case Parser::Ours: return new lsr::Document(lsr::parseHtml(page));
    case Parser::Libxml2:
#ifdef LSR_BENCH_LIBXML2
      return htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr,
                            "UTF-8", kLibxml2Options);
#else
      break;
#endif
    case Parser::Gumbo:
#ifdef LSR_BENCH_GUMBO
      return gumbo_parse_with_options(&kGumboDefaultOptions, page.data(),
                                      page.size());
#else
      break;
#endif
  }
  return nullptr;
}

// Releases a tree that `parse` made.
void release(Parser parser, void* tree) {
  switch (parser) {
    case Parser::Ours: delete static_cast<lsr::Document*>(tree); return;
    case Parser::Libxml2:
#ifdef LSR_BENCH_LIBXML2
      xmlFreeDoc(static_cast<xmlDocPtr>(tree));
#endif
      return;
    case Parser::Gumbo:
#ifdef LSR_BENCH_GUMBO
      gumbo_destroy_output(&kGumboDefaultOptions,
                           static_cast<GumboOutput*>(tree));
#endif
      return;
  }
}

// Parsing only: releasing the previous tree is left out of the time.
void parseOnly(benchmark::State& state, Parser parser,
               const std::string& page) {
  void* tree = nullptr;
  for (auto _ : state) {
    if (tree != nullptr) {
      state.PauseTiming();
      release(parser, tree);
      state.ResumeTiming();
    }
    tree = parse(parser, page);
    benchmark::DoNotOptimize(tree);
  }
  if (tree != nullptr) release(parser, tree);
  reportThroughput(state, page.size());
}

// Parsing and releasing the tree, as one run of the program does.
void parseAndRelease(benchmark::State& state, Parser parser,
                     const std::string& page) {
  for (auto _ : state) {
    void* tree = parse(parser, page);
    benchmark::DoNotOptimize(tree);
    release(parser, tree);
  }
  reportThroughput(state, page.size());
}

// The page's JSON script alone: one long text token.
void jsonScript(benchmark::State& state, const std::string& page) {
  std::size_t start = page.find("<script id=");
  std::string script = page.substr(start, page.find("</script>") + 9 - start);
  for (auto _ : state) {
    lsr::Document document = lsr::parseHtml(script);
    benchmark::DoNotOptimize(document.root);
  }
  reportThroughput(state, script.size());
}

// The run's extraction on a parsed page, the trace written to a string.
void extraction(benchmark::State& state, const std::string& page) {
  const lsr::Document document = lsr::parseHtml(page);
  std::string trace;
  for (auto _ : state) {
    lsr::DescriptorList entry;
    entry.push_back(lsr::builtInDescriptor(0));
    entry.push_back(lsr::builtInDescriptor(1));
    trace.clear();
    lsr::DescriptorList copy =
        lsr::getEntryFromHtml(entry, *document.root, lsr::TraceSink{&trace});
    benchmark::DoNotOptimize(copy);
  }
  state.counters["trace_MB"] = static_cast<double>(trace.size()) / 1e6;
}

std::string benchName(const char* what, const char* parser, const char* page) {
  return std::string(what) + "/" + parser + "/" + page;
}

// Passes every run on to the console and keeps each benchmark's real time:
// with repetitions, their median.
// Its table is coloured only on a terminal.
struct TimeKeeper : benchmark::ConsoleReporter {
  std::map<std::string, double> realTime;  // by benchmark name

  TimeKeeper()
      : ConsoleReporter(::isatty(STDOUT_FILENO) == 1 ? OO_Defaults
                                                     : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name == "median")
        realTime[run.run_name.str()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

void printRatios(const TimeKeeper& times) {
  std::printf("\nRatios, peer time / our time (higher: we are faster):\n");
  for (const Page& page : pages()) {
    for (const char* what : {"parse", "parse+free"}) {
      auto ours = times.realTime.find(benchName(what, "ours", page.label));
      if (ours == times.realTime.end()) continue;
      for (const Contender& parser : kContenders) {
        if (parser.parser == Parser::Ours) continue;
        auto peer =
            times.realTime.find(benchName(what, parser.name, page.label));
        if (peer == times.realTime.end()) continue;
        std::printf("  %-4s %-11s %-8s / ours: %6.2f\n", page.label, what,
                    parser.name, peer->second / ours->second);
      }
    }
  }
  std::printf("\nTree size (arena bytes per page byte):\n");
  for (const Page& page : pages()) {
    lsr::Document document = lsr::parseHtml(page.text);
    std::printf("  %-4s %zu page bytes, %zu tree bytes: %.2f\n", page.label,
                page.text.size(), lsr::documentBytes(document),
                static_cast<double>(lsr::documentBytes(document)) /
                    static_cast<double>(page.text.size()));
  }
#ifndef LSR_BENCH_LIBXML2
  std::printf("libxml2 was not found at configure time: no row for it.\n");
#endif
#ifndef LSR_BENCH_GUMBO
  std::printf("Gumbo was not found at configure time: no row for it.\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  for (const Page& page : pages()) {
    for (const Contender& contender : kContenders) {
      const Parser parser = contender.parser;
      benchmark::RegisterBenchmark(
          benchName("parse", contender.name, page.label).c_str(),
          [parser, &page](benchmark::State& state) {
            parseOnly(state, parser, page.text);
          })
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(
          benchName("parse+free", contender.name, page.label).c_str(),
          [parser, &page](benchmark::State& state) {
            parseAndRelease(state, parser, page.text);
          })
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(
        benchName("json-script", "ours", page.label).c_str(),
        [&page](benchmark::State& state) { jsonScript(state, page.text); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        benchName("extract", "ours", page.label).c_str(),
        [&page](benchmark::State& state) { extraction(state, page.text); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TimeKeeper times;
  benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();
  printRatios(times);
  return 0;
}
