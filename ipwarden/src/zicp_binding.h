// The program's binding of the protocol library: the version check from the
// file's version note, and the ten exports fetched by name.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dynlib.h"
#include "zym/zicp.h"

namespace ipwarden {

// The library beside the program: <program folder>/../lib/zicp.so. Never a
// search that could pick up a file from the current folder.
std::string defaultZicpPath();

// The first three numbers of a version text, separated by '.' or, when that
// gives fewer than three, by ',' (blanks before each number are skipped).
std::optional<std::array<long long, 3>> versionNumbers(std::string_view text);
// True for a text whose numbers begin with 1 and 7.
bool versionAccepted(std::string_view text);

class ZicpBinding {
 public:
  // Reads the file's version note without loading it.
  static bool CheckZicpVersion(const std::string& path);

  // Loads path and fetches the ten exports; on any failure frees the library
  // again and returns false.
  bool LoadZicp(const std::string& path);
  void Free();
  bool loaded() const { return library_.has_value(); }

  PFN_ZICP_GetResponse GetResponse = nullptr;
  PFN_ZICP_GetInvPswdMacId GetInvPswdMacId = nullptr;
  PFN_ZICP_RemoveFirstInvPswdMacId RemoveFirstInvPswdMacId = nullptr;
  PFN_ZICP_Start Start = nullptr;
  PFN_ZICP_Stop Stop = nullptr;
  PFN_ZICP_SendModuleScan SendModuleScan = nullptr;
  PFN_ZICP_SendConfigure SendConfigure = nullptr;
  PFN_ZICP_RegisterCallBack RegisterCallBack = nullptr;
  PFN_ZICP_SetNetworkDevice SetNetworkDevice = nullptr;
  PFN_DllGetVersion GetVersion = nullptr;  // fetched, never called

 private:
  std::optional<zym::dynlib::Library> library_;
};

}  // namespace ipwarden
