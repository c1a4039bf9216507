// The table of named character references that the HTML parser decodes in
// content (generated into named_references.cpp by
// scripts/gen_named_references.py).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace lsr {

// One name (without "&" and ";") and the code point it stands for.
struct NamedReference {
  std::string_view name;
  std::uint32_t codePoint;
};

// The whole table, sorted by the names' bytes.
extern const std::span<const NamedReference> kNamedReferences;

// Returns the code point of `name` (matched byte for byte), or 0 when the
// name is not in the table (no entry gives 0). Hashed; cannot fail.
std::uint32_t lookupNamedReference(std::string_view name);

}  // namespace lsr
