#include "handlers/module_options.h"

namespace zym {

namespace {
// An attribute may carry tabs or line breaks where a writer wrapped it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

bool hasOptionWord(std::string_view options, std::string_view word) {
  if (word.empty()) return false;
  for (size_t at = options.find(word); at != std::string_view::npos; at = options.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || isBlank(options[at - 1])) && (end == options.size() || isBlank(options[end]))) return true;
  }
  return false;
}

}  // namespace zym
