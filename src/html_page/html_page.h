// The HTML page parser: turns the bytes of a fetched page into an element
// tree. It is tolerant: malformed markup never stops it and is never
// reported, so every input gives a tree.
//
// The parser works on bytes and converts no character set: bytes from 0x80
// up pass through unchanged, and UTF-8 is produced only where a character
// reference is replaced by its character. It knows two small tables of
// element names (void elements and implicit closing) and nothing else of
// HTML's elements: script and style content is read like any other content.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

#include "element_tree/element_tree.h"

namespace lsr {

// Parses `page` and returns a new document, owned by the caller, whose root
// is the wrapper element "document" (no attribute table) holding the nodes
// of the page's top level, or that top level's only node when there is
// exactly one (it may be an element, text, comment or CDATA node). A
// leading UTF-8 byte-order mark is skipped and nothing from the first NUL
// byte on is read.
//
// The tree's texts are views into `page` wherever they stand as written:
// the page's bytes must outlive the document.
//
// Raises RangeError "value out of range: N notin -2147483648 .. 2147483647"
// for a numeric character reference outside the 32-bit signed range, and
// OverflowError "over- or underflow" for a decimal one above
// 9223372036854775807; no tree is returned then. Each open element records
// two frames, so elements nested about a thousand deep reach the call-depth
// stop.
Document parseHtml(std::string_view page);

// Refused at compile time: a temporary std::string would be freed while
// the document still views its bytes.
// clang-format off
template <typename Page>
  requires(std::same_as<std::remove_cvref_t<Page>, std::string> &&
           !std::is_lvalue_reference_v<Page>)
Document parseHtml(Page&& page) = delete;
// clang-format on

}  // namespace lsr
