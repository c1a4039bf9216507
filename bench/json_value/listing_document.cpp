// The generated listing-like JSON document of the benchmarks.
#include "listing_document.h"

#include <random>
#include <string>

namespace lsr::bench {

// Grows two comma-joined runs of listings until their combined size reaches the target, then wraps
// them in the page object; a target of 0 still gives valid JSON with both empty.
std::string makeListingDocument(std::size_t targetBytes) {
  std::mt19937 random(42);
  // All values come from one seeded engine, so adding or moving a draw changes those after it.
  auto number = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  auto listing = [&](int id) {
    std::string text = "{\"id\":" + std::to_string(id);
    // The doubled backslashes leave JSON escapes in the text, which a reader has to decode.
    text += ",\"title\":\"" + std::to_string(number(1, 6)) +
            ".5-Zimmer-Wohnung in Lenzburg \\u00e0 louer, " +
            "ruhige Lage \\\"zentral\\\"\\n\"";
    text += ",\"price\":{\"amount\":" + std::to_string(number(900, 4500)) +
            ",\"currency\":\"CHF\",\"interval\":\"MONTH\",\"extra\":null}";
    // Six-digit fractions never start with zero: 100000 gives 47.100000.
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
    // The image count is drawn once, in the initializer, so the bound stays fixed.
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
    // Every fourth id, from 1000 on, also enters the array; this second call draws fresh numbers,
    // so the two listings differ beyond their id.
    if (id % 4 == 0) {
      if (!items.empty()) items += ',';
      items += listing(id);
    }
  }
  // The wrapper is not counted in the loop, so it comes on top of the target.
  std::string text =
      "{\"props\":{\"pageProps\":{\"page\":2,\"locale\":\"de\","
      "\"searchResult\":{\"total\":1234,\"listingsById\":{";
  text += byId;
  text += "},\"resultitems\":[";
  text += items;
  text += "]}},\"buildId\":\"abc\"},\"query\":{\"page\":\"2\"}}";
  return text;
}

}  // namespace lsr::bench
