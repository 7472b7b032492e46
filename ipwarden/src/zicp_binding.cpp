/*
 * Checks the version noted in a library file and binds the library's exports as function pointers.
 * The two steps are separate: LoadZicp does not look at the version, so a caller that cares runs
 * CheckZicpVersion first. Loading is all or nothing, since the library handle is stored only once
 * every export was found, and otherwise Free empties the pointers again.
 */
#include "zicp_binding.h"

#include "platform/files.h"
#include "platform/version.h"
#include "text_numbers.h"

namespace ipwarden {
namespace {

std::optional<std::array<long long, 3>> readThree(std::string_view text, char separator) {
  std::array<long long, 3> out{};
  size_t pos = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != separator) return std::nullopt;
      ++pos;
    }
    size_t used = 0;
    auto v = readDecimal(text.substr(pos), &used);
    if (!v) return std::nullopt;
    out[i] = *v;
    // readDecimal saw a substring, so used counts from pos and is added to it.
    pos += used;
  }
  return out;
}

}  // namespace

std::string defaultZicpPath() { return zym::fs::programFolder() + "../lib/zicp.so"; }

std::optional<std::array<long long, 3>> versionNumbers(std::string_view text) {
  if (text.size() > 255) text = text.substr(0, 255);
  // "1, 7, 0, 2" fails here at the first ',' and is read again from its start with ',' as the
  // separator.
  if (auto v = readThree(text, '.')) return v;
  return readThree(text, ',');
}

bool versionAccepted(std::string_view text) {
  auto v = versionNumbers(text);
  // Three numbers must be present, so "1.7" is refused just as "1.8.0" is; the third may have any
  // value.
  return v && (*v)[0] == 1 && (*v)[1] == 7;
}

bool ZicpBinding::CheckZicpVersion(const std::string& path) {
  auto info = zym::version::fileVersion(path);
  // A file without a readable version note counts as a wrong version.
  return info && versionAccepted(info->fileVersion);
}

bool ZicpBinding::LoadZicp(const std::string& path) {
  Free();
  auto lib = zym::dynlib::Library::load(path);
  if (!lib) return false;
  bool all = true;
  // The type of the pointer passed in selects the function type. A missing name clears all, and
  // later finds cannot set it again.
  auto fetch = [&](auto& fn, const char* name) {
    fn = lib->function<std::remove_reference_t<decltype(fn)>>(name);
    all = all && fn != nullptr;
  };
  fetch(GetResponse, "ZICP_GetResponse");
  fetch(GetInvPswdMacId, "ZICP_GetInvPswdMacId");
  fetch(RemoveFirstInvPswdMacId, "ZICP_RemoveFirstInvPswdMacId");
  fetch(Start, "ZICP_Start");
  fetch(Stop, "ZICP_Stop");
  fetch(SendModuleScan, "ZICP_SendModuleScan");
  fetch(SendConfigure, "ZICP_SendConfigure");
  fetch(RegisterCallBack, "ZICP_RegisterCallBack");
  fetch(SetNetworkDevice, "ZICP_SetNetworkDevice");
  fetch(GetVersion, "DllGetVersion");
  if (!all) {
    Free();  // lib unloads when it goes out of scope
    return false;
  }
  // The member now keeps the library loaded, which the fetched pointers need to stay callable.
  library_ = std::move(lib);
  return true;
}

// The pointers are emptied before the library goes, so none is left pointing into unloaded code.
// Calling this with nothing loaded is harmless.
void ZicpBinding::Free() {
  GetResponse = nullptr;
  GetInvPswdMacId = nullptr;
  RemoveFirstInvPswdMacId = nullptr;
  Start = nullptr;
  Stop = nullptr;
  SendModuleScan = nullptr;
  SendConfigure = nullptr;
  RegisterCallBack = nullptr;
  SetNetworkDevice = nullptr;
  GetVersion = nullptr;
  library_.reset();
}

}  // namespace ipwarden
