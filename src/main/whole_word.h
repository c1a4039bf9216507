// Whole-word replacement over byte strings.
#pragma once

#include <string>
#include <string_view>

namespace lsr {

// Returns `text` with every occurrence of `search` that stands as a whole
// word replaced by `replacement`, left to right. An occurrence stands as a
// whole word when the byte before it and the byte after it (where present)
// are not word bytes: A-Z, a-z, 0-9, '_' and every byte from 0x80 up.
// After a rejected occurrence the search resumes one byte after its start.
// An empty `search` returns a copy of `text`. Never fails.
std::string replaceWholeWord(std::string_view text, std::string_view search,
                             std::string_view replacement);

// Replaces in `text` what replaceWholeWord(text, search, replacement) would
// return. With a replacement no longer than `search` the work is done in
// place: a text without any occurrence is not touched, and no second text
// is made. `replacement` must not lie inside `text`. Never fails.
void replaceWholeWordInPlace(std::string& text, std::string_view search,
                             std::string_view replacement);

}  // namespace lsr
