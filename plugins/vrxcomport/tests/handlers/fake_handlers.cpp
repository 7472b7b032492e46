// Stand-in file and module handlers for the plug-in tables. The file
// handler reads a file of N bytes as records of at most 200 bytes; its name
// "fakefile_noex" builds it without OpenFwFileEx. The module handler takes
// one record per DoDownload and answers 1 after the end record, or 2 when
// the module options hold "FAIL"; it reports through the message callback.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zym/handler.h"

namespace {
[[maybe_unused]] std::vector<uint8_t> g_data;
[[maybe_unused]] size_t g_pos = 0;
[[maybe_unused]] bool g_open = false;
[[maybe_unused]] std::string g_error = "no error";
[[maybe_unused]] FwRecordCallback g_next = nullptr;
[[maybe_unused]] HandlerMessageCallback g_message = nullptr;
[[maybe_unused]] std::string g_options;
[[maybe_unused]] uint32_t g_bytes = 0;
}  // namespace

extern "C" {
#ifdef FAKE_FILE_HANDLER
ZYM_EXPORT uint8_t ZYM_CALL OpenFwFile(const char* path, const char*) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    g_error = "cannot open";
    return 0;
  }
  g_data.assign(std::istreambuf_iterator<char>(in), {});
  g_pos = 0;
  g_open = true;
  return 1;
}
#ifndef NO_OPEN_EX
ZYM_EXPORT uint8_t ZYM_CALL OpenFwFileEx(const char* path, const char* options) { return OpenFwFile(path, options); }
#endif
ZYM_EXPORT int32_t ZYM_CALL ResetFwFile(void) {
  g_pos = 0;
  return 0;
}
ZYM_EXPORT void ZYM_CALL CloseFwFile(void) { g_open = false; }
ZYM_EXPORT const char* ZYM_CALL GetErrorString(void) { return g_error.c_str(); }
ZYM_EXPORT uint8_t ZYM_CALL GetNextFwRecord(FwRecord* r) {
  if (!g_open) return 0;
  size_t n = std::min<size_t>(200, g_data.size() - g_pos);
  r->Address = static_cast<uint32_t>(g_pos);
  r->Length = static_cast<uint8_t>(n);
  std::memcpy(r->Data, g_data.data() + g_pos, n);
  g_pos += n;
  return 1;
}
ZYM_EXPORT int32_t ZYM_CALL ValidateFwFile(void*) { return static_cast<int32_t>(g_data.size()); }
#else
ZYM_EXPORT int32_t ZYM_CALL Initialise(FwRecordCallback next, HandlerMessageCallback message, TpPath*,
                                       const char* options) {
  g_next = next;
  g_message = message;
  g_options = options ? options : "";
  g_bytes = 0;
  return 0;
}
ZYM_EXPORT DownloadStep ZYM_CALL DoDownload(void) {
  if (g_options.find("FAIL") != std::string::npos) {
    g_message("module handler: refused");
    return DOWNLOAD_STEP_FAILED;
  }
  FwRecord r{};
  if (!g_next(&r)) return DOWNLOAD_STEP_FAILED;
  if (r.Length == 0) return DOWNLOAD_STEP_DONE;
  g_bytes += r.Length;
  return DOWNLOAD_STEP_AGAIN;
}
ZYM_EXPORT uint32_t ZYM_CALL GetBytesTransferred(void) { return g_bytes; }
ZYM_EXPORT void ZYM_CALL Abort(void) {}
ZYM_EXPORT void ZYM_CALL InitialiseVRXCOMPORT(const char* text) {
  std::string t = std::string("InitialiseVRXCOMPORT: ") + text;
  g_message(t.c_str());
}
#endif
}
