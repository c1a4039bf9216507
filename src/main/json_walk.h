// The filtered walk over a parsed JSON document: key paths, kind labels,
// array texts and marker lines on standard output.
#pragma once

#include <cstdint>
#include <string_view>

#include "json_value/json_value.h"

namespace lsr {

// Written as one line for a value without members (a newline, then eight
// hyphens).
inline constexpr std::string_view emptyNodeMarker = "\n--------";
// Written as one line after every member that is not an array.
inline constexpr std::string_view nonArrayMarker = "yyyyyyyy";

// Returns true when `filter` is empty (no text is built), otherwise whether
// `filter` occurs, byte for byte, in the compact JSON text of `value`.
// Never fails.
bool passesFilter(const JsonValue& value, std::string_view filter);

// Walks `current` and writes, for every member of every object reached
// through objects, the key path (">" and the key, when the member's value
// passes `filter`), the kind label " [KIND]" of non-object values that pass,
// the compact text of arrays that pass, and the marker lines; member objects
// are walked with `depth` + 1 whether they pass or not. A value without
// members writes `emptyNodeMarker`. `depth` has no effect on the output.
// Raises AssertionError, before writing anything, when `current` is a
// non-empty array, and IOError when standard output refuses an output piece.
void do_another_loop(const JsonValue& current, std::int64_t depth,
                     std::string_view filter);

}  // namespace lsr
