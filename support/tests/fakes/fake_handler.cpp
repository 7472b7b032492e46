// A file handler and module handler for package tests (built as two
// libraries, FAKE_FILE_HANDLER and FAKE_MODULE_HANDLER).
//
// Firmware files are text, one record a line: eight hex digits of address, a
// colon, the data bytes in hex ("00008000:0102A0"). A line "FAIL" makes the
// record read fail there; a first line "NOOPEN" fails the open, "INVALID"
// anywhere makes ValidateFwFile answer -1. The module handler sends one record
// per DoDownload and fails at once when its options hold "FAILSTEP".
//
// Every call is appended to the file $ZYM_FAKE_HANDLER_LOG when set, so a
// test sees the order of calls across loads and unloads.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zym/handler.h"

namespace {

void log(const std::string& line) {
  const char* path = std::getenv("ZYM_FAKE_HANDLER_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

[[maybe_unused]] std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

#define API(ret) extern "C" ZYM_EXPORT ret ZYM_CALL

#ifdef FAKE_FILE_HANDLER
namespace {
std::vector<std::string> lines;
size_t next = 0;
bool open = false;
std::string error;

bool parse(const std::string& line, FwRecord* r) {
  if (line.size() < 9 || line[8] != ':') return false;
  r->Address = static_cast<uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16));
  const std::string data = line.substr(9);
  r->Length = static_cast<uint8_t>(data.size() / 2);
  for (size_t i = 0; i < r->Length; ++i) r->Data[i] = static_cast<uint8_t>(std::stoul(data.substr(2 * i, 2), nullptr, 16));
  return true;
}
}  // namespace

API(uint8_t) OpenFwFile(const char* path, const char* options) {
  log("open " + baseName(path) + " [" + options + "]");
  lines.clear();
  next = 0;
  std::ifstream in(path);
  if (!in) {
    error = "cannot open";
    return 0;
  }
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  if (!lines.empty() && lines[0] == "NOOPEN") {
    error = "refused";
    return 0;
  }
  open = true;
  return 1;
}
API(int32_t) ResetFwFile() {
  log("reset");
  next = 0;
  return 0;
}
API(void) CloseFwFile() {
  log("close");
  open = false;
  lines.clear();
}
API(const char*) GetErrorString() { return error.c_str(); }
API(uint8_t) GetNextFwRecord(FwRecord* r) {
  if (!open) return 0;
  if (next >= lines.size()) {
    r->Length = 0;
    return 1;
  }
  const std::string& l = lines[next++];
  if (l == "FAIL") {
    error = "unreadable record";
    return 0;
  }
  if (l == "INVALID") return GetNextFwRecord(r);
  return parse(l, r) ? 1 : 0;
}
API(int32_t) ValidateFwFile(void*) {
  log("validate");
  int32_t total = 0;
  for (const auto& l : lines) {
    if (l == "INVALID") return -1;
    FwRecord r{};
    if (parse(l, &r)) total += r.Length;
  }
  next = 0;
  return total;
}
#endif

#ifdef FAKE_MODULE_HANDLER
namespace {
FwRecordCallback source = nullptr;
uint32_t bytes = 0;
bool failStep = false;
}  // namespace

API(int32_t) Initialise(FwRecordCallback next, HandlerMessageCallback message, TpPath* path, const char* options) {
  std::ostringstream line;
  line << "init " << options << (path ? " path" : " nopath");
  log(line.str());
  if (message) message("fake module handler ready");
  source = next;
  bytes = 0;
  failStep = std::string(options).find("FAILSTEP") != std::string::npos;
  return 0;
}
API(DownloadStep) DoDownload() {
  if (failStep || !source) return DOWNLOAD_STEP_FAILED;
  FwRecord r{};
  if (!source(&r)) return DOWNLOAD_STEP_FAILED;
  if (r.Length == 0) {
    log("done");
    return DOWNLOAD_STEP_DONE;
  }
  char text[48];
  std::snprintf(text, sizeof text, "record %08X %u", r.Address, r.Length);
  log(text);
  bytes += r.Length;
  return DOWNLOAD_STEP_AGAIN;
}
API(uint32_t) GetBytesTransferred() { return bytes; }
API(void) Abort() {}
#endif
