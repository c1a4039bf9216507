// The generated listing page the whole-run bench serves: marketplace HTML
// with result cards around one large application/json page-data script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lsr::bench {

struct ListingPage {
  std::string html;       // the whole page
  std::size_t jsonBytes;  // length of the JSON text inside the data script
  std::size_t cards;      // result cards in the HTML
  std::size_t listings;   // listing objects in the JSON (map and array)
};

// Returns a page of about `targetBytes` bytes, about 40% of them in the data
// script. The same size and seed always give the same bytes.
ListingPage makeListingPage(std::size_t targetBytes, std::uint64_t seed);

}  // namespace lsr::bench
