// The in-memory byte source's reads and close.
#include "http_fetch/string_source.h"

#include <algorithm>
#include <cstring>

namespace lsr {

std::string_view readBytes(StringSource& source, std::size_t most) {
  // With `most` 10, mostPerRead 4 and 6 bytes left, successive reads give 4, 2, then 0.
  std::size_t count = std::min({most, source.mostPerRead, source.rest.size()});
  std::string_view bytes = source.rest.substr(0, count);
  source.rest.remove_prefix(count);
  return bytes;
}

std::size_t readBytes(StringSource& source, char* out, std::size_t most) {
  std::string_view bytes = readBytes(source, most);
  // memcpy must not get the null pointer that an empty view may hold.
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

int peekByte(StringSource& source) {
  if (source.rest.empty()) return -1;
  // Without the cast, byte 0xFF could equal the -1 end mark.
  return static_cast<unsigned char>(source.rest.front());
}

void closeSource(StringSource& source) {
  // Frees nothing, so views returned earlier still point at their bytes.
  source.rest = {};
  source.closed = true;
}

}  // namespace lsr
