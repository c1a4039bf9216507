// A byte string held in memory as the response reader's byte source, so
// that the reader can be tested and fuzzed on bytes split anywhere without
// a socket.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

namespace lsr {

// A byte string as a byte source. Reads take from the front of `rest`, at
// most `mostPerRead` bytes each (1 splits the stream at every byte, as a
// peer sending one byte at a time would). Closing it drops what is left and
// sets `closed`, which tells where the client would have closed its
// connection. None of its operations fails.
struct StringSource {
  std::string_view rest;  // the bytes not yet read; not owned
  std::size_t mostPerRead = std::numeric_limits<std::size_t>::max();
  bool closed = false;
};

// Copies up to `most` bytes (and at most mostPerRead) into `out`; returns
// the count, 0 once `rest` is empty.
std::size_t readBytes(StringSource& source, char* out, std::size_t most);
// Returns the same bytes as a view into the source's string.
std::string_view readBytes(StringSource& source, std::size_t most);
// Returns the next byte, or -1 once `rest` is empty.
int peekByte(StringSource& source);
// Empties `rest` and sets `closed`.
void closeSource(StringSource& source);

}  // namespace lsr
