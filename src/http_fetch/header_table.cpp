// The header table's entries: names folded to lower case, values in order.
#include "http_fetch/header_table.h"

#include "element_tree/ascii.h"

namespace lsr {

// Keeps a list of entries and a hash index in step: the index maps each folded name to its
// position in the list. Nothing here removes or reorders entries, so stored positions stay valid.
HeaderTable makeHeaderTable() { return {}; }

void setHeader(HeaderTable& table, std::string_view name,
               std::string_view value) {
  std::string key = lowerAscii(name);
  auto found = table.index.find(key);
  if (found != table.index.end()) {
    table.entries[found->second].second = {std::string(value)};
    return;
  }
  // The size before the push is the new entry's position (2 when two exist), and the key must be
  // copied here before the next line moves it away.
  table.index.emplace(key, table.entries.size());
  table.entries.push_back({std::move(key), {std::string(value)}});
}

void addHeader(HeaderTable& table, std::string_view name,
               std::string_view value) {
  std::string key = lowerAscii(name);
  auto found = table.index.find(key);
  if (found != table.index.end()) {
    // A repeated name adds no entry, so the entry count is that of distinct names.
    table.entries[found->second].second.emplace_back(value);
    return;
  }
  table.index.emplace(key, table.entries.size());
  table.entries.push_back({std::move(key), {std::string(value)}});
}

bool hasHeader(const HeaderTable& table, std::string_view name) {
  return table.index.count(lowerAscii(name)) != 0;
}

std::string_view firstHeaderValue(const HeaderTable& table,
                                  std::string_view name) {
  auto found = table.index.find(lowerAscii(name));
  // An absent name and an empty first value look alike to the caller; hasHeader tells them apart.
  if (found == table.index.end()) return {};
  const std::vector<std::string>& values = table.entries[found->second].second;
  return values.empty() ? std::string_view() : std::string_view(values[0]);
}

}  // namespace lsr
