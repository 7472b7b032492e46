// The key lists of the boot-code peers: "key" or "key=value" items
// separated by commas, empty items skipped.
#pragma once

#include <string>
#include <string_view>

namespace zym::sim {

struct ListKey {
  std::string item;   // as written
  std::string key;
  std::string value;  // empty for a flag
  bool flag = false;  // no "=value"
};

enum class KeyVerdict { Taken, Unknown, NoNumber };

// Hands each item to `take` in turn; stops at the first one it does not
// take, with the reason in *error.
template <class Take>
bool parseKeyList(std::string_view text, std::string* error, Take take) {
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    ListKey k;
    k.item = std::string(text.substr(start, comma - start));
    start = comma + 1;
    if (k.item.empty()) continue;
    const size_t eq = k.item.find('=');
    k.flag = eq == std::string::npos;
    k.key = k.item.substr(0, eq);
    if (!k.flag) k.value = k.item.substr(eq + 1);
    const KeyVerdict verdict = take(static_cast<const ListKey&>(k));
    if (verdict == KeyVerdict::Taken) continue;
    if (error)
      *error = verdict == KeyVerdict::NoNumber ? "\"" + k.item + "\": the value is no number"
                                               : "unknown or malformed key \"" + k.item + "\"";
    return false;
  }
  return true;
}

}  // namespace zym::sim
