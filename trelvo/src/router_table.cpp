/*
 * Looks up the twelve TP_ exports of a loaded library as a table of function pointers, and turns
 * numeric result codes into text for display.
 */
#include "router_table.h"

namespace trelvo {

// All or nothing: a caller never receives a table with a null entry. The pointers lead into lib,
// so the table is usable only while that library stays loaded.
std::optional<RouterTable> fetchRouterTable(const zym::dynlib::Library& lib, std::string* why) {
  RouterTable t;
  auto fetch = [&](auto& fn, const char* name) {
    using F = std::remove_reference_t<decltype(fn)>;
    fn = lib.function<F>(name, why);
    return fn != nullptr;
  };
  // The chain stops at the first export not found, so later lookups cannot overwrite the reason in
  // why.
  const bool all = fetch(t.SelectPath, "TP_SelectPath") && fetch(t.SerialOpen, "TP_SerialOpen") &&
                   fetch(t.ProviderSpecificCommand, "TP_ProviderSpecificCommand") &&
                   fetch(t.SerialRead, "TP_SerialRead") && fetch(t.SerialWrite, "TP_SerialWrite") &&
                   fetch(t.SerialClose, "TP_SerialClose") && fetch(t.DestroyPath, "TP_DestroyPath") &&
                   fetch(t.UserSelectPath, "TP_UserSelectPath") && fetch(t.ParallelRead, "TP_ParallelRead") &&
                   fetch(t.ParallelWrite, "TP_ParallelWrite") &&
                   fetch(t.ParallelVerifyRead, "TP_ParallelVerifyRead") &&
                   fetch(t.ParallelVerifyWrite, "TP_ParallelVerifyWrite");
  if (!all) return std::nullopt;
  return t;
}

const char* RouterErrorText(int32_t code) {
  static const char* const kTexts[] = {
      "No Error",
      "Unspecified error condition",
      "Windows function failed",
      "Memory allocation failure",
      "Configuration error",
      "Action aborted by user",
      "Could not open parallel memory window of the desired size",
      "Failed to open transport path",
      "No hardware of that type found",
      "Verification error",
      "Transport path is not open",
      "Invalid transport path id",
      "Attempt to call null-function",
  };
  // The table has 13 texts, for codes 0 to 12. Any other code, such as -4 or 13, reads as
  // "Unspecified error condition" instead of indexing outside it.
  if (code < 0 || code > 12) code = 1;
  return kTexts[code];
}

}  // namespace trelvo
