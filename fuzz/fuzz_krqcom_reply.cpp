// Lines from the line as krqcom.so reads them: answer words and version
// records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    // Without a final newline end is npos, and substr then takes the whole rest as the last line.
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto reply = zym::krqcom::parseAnswerLine(line)) {
      uint8_t record[50];
      zym::krqcom::decodeVersionRecord(reply->data, record);
    }
    if (end == std::string_view::npos) break;
    // end lies inside text, so end + 1 is at most its size; a closing newline leaves an empty
    // view.
    text.remove_prefix(end + 1);
  }
  return 0;
}
