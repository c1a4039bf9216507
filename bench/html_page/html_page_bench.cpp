// Parses a generated listing page of about 2 MB: a head with meta and link
// tags, a body of deeply nested div elements with class and data
// attributes, listing cards with links, images, prices and text full of
// character references, and one large application/json script holding the
// page's result items. Reports the throughput in MB/s (10^6 bytes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "html_page/html_page.h"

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

std::string listingPage() {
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
  while (page.size() < 1'150'000) card(page, random, index++);
  for (int i = 0; i < layout; ++i) page += "</div>\n";
  page += "<script id=\"__NEXT_DATA__\" type=\"application/json\">";
  page += jsonItems(random, 1400);
  page += "</script>\n</body>\n</html>\n";
  return page;
}

const std::string& page() {
  static const std::string text = listingPage();
  return text;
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

// Parsing only: releasing the previous tree is left out of the time.
void BM_ParseListingPage(benchmark::State& state) {
  const std::string& text = page();
  lsr::NodeRef root;
  for (auto _ : state) {
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
    root = lsr::parseHtml(text);
    benchmark::DoNotOptimize(root);
  }
  reportThroughput(state, text.size());
}
BENCHMARK(BM_ParseListingPage)->Unit(benchmark::kMillisecond);

// Parsing and releasing the tree, as one run of the program does.
void BM_ParseAndReleaseListingPage(benchmark::State& state) {
  const std::string& text = page();
  for (auto _ : state) {
    lsr::NodeRef root = lsr::parseHtml(text);
    benchmark::DoNotOptimize(root);
  }
  reportThroughput(state, text.size());
}
BENCHMARK(BM_ParseAndReleaseListingPage)->Unit(benchmark::kMillisecond);

// The page's JSON script alone: one long text token.
void BM_ParseJsonScript(benchmark::State& state) {
  const std::string& text = page();
  std::size_t start = text.find("<script id=");
  std::string script = text.substr(start, text.find("</script>") + 9 - start);
  for (auto _ : state) {
    lsr::NodeRef root = lsr::parseHtml(script);
    benchmark::DoNotOptimize(root);
  }
  reportThroughput(state, script.size());
}
BENCHMARK(BM_ParseJsonScript)->Unit(benchmark::kMillisecond);

}  // namespace
