// A generated JSON document shaped like the listing page's embedded data.
#pragma once

#include <cstddef>
#include <string>

namespace lsr::bench {

// Returns a page-data document of at least `targetBytes` bytes: nested page
// objects, an object of listings by id (walked member by member) and the
// "resultitems" array (written as one text), with prices, coordinates,
// escaped text and image lists. The same size gives the same bytes.
std::string makeListingDocument(std::size_t targetBytes);

}  // namespace lsr::bench
