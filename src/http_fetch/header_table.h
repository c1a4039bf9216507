// The header table: header names, folded to lower case, with the list of
// values each carries, for a request's extra headers and a response's head.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lsr {

// Header name to the list of its values. Names are stored with "A".."Z"
// turned into "a".."z" and compared in that form; entries keep the order in
// which their names first came.
struct HeaderTable {
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
  std::unordered_map<std::string, std::size_t> index;  // name -> entry
};

// Returns an empty header table.
HeaderTable makeHeaderTable();
// Replaces the whole list of values of `name` with the one `value`.
void setHeader(HeaderTable& table, std::string_view name,
               std::string_view value);
// Appends `value` to the list of values of `name`.
void addHeader(HeaderTable& table, std::string_view name,
               std::string_view value);
// Returns whether `name` has an entry.
bool hasHeader(const HeaderTable& table, std::string_view name);
// Returns the first value of `name` (a view into the table), or the empty
// text when it has none.
std::string_view firstHeaderValue(const HeaderTable& table,
                                  std::string_view name);

}  // namespace lsr
