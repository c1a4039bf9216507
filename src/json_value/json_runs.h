// The run scan of the JSON reader and writer: the first byte of a stop set.
//
// Internal to the module. The reader looks for the end of the plain run of
// a string literal, the writer for the first byte it must escape; both
// look at 16 bytes at a time where the target allows.
#pragma once

#include <bit>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lsr::detail {

// Returns whether `byte` is one of `kStops`, or, with `kControls`, below
// 0x20.
template <bool kControls, char... kStops>
constexpr bool isRunStop(char byte) {
  return (kControls && static_cast<unsigned char>(byte) < 0x20) ||
         ((byte == kStops) || ...);
}

// Returns the position of the first byte at or after `from` that
// isRunStop<kControls, kStops...> names (or the size of `bytes`). Never
// fails. Inlined: a call per string costs more than the loop.
template <bool kControls, char... kStops>
[[gnu::always_inline]] inline std::size_t runEnd(std::string_view bytes,
                                                 std::size_t from) {
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
#if defined(__SSE2__)
  while (from + 16 <= size) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    __m128i hit = _mm_setzero_si128();
    if constexpr (kControls) {
      // Control bytes are those below 0x20 when compared as unsigned: the
      // signed compare sees 0x80..0xFF as negative, so 0x80 is subtracted
      // first.
      const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
      const __m128i firstPlain = _mm_set1_epi8(static_cast<char>(0x20 - 0x80));
      hit = _mm_cmplt_epi8(_mm_sub_epi8(chunk, bias), firstPlain);
    }
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(kStops)))),
     ...);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0)
      return from + static_cast<std::size_t>(std::countr_zero(mask));
    from += 16;
  }
#endif
  while (from < size && !isRunStop<kControls, kStops...>(data[from])) ++from;
  return from;
}

}  // namespace lsr::detail
