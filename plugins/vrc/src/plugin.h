// The C-family plug-in's module-wide state and the logic behind its eight
// FWDL_ exports. It does no protocol work itself: it checks a file against
// the chosen target, computes what the host shows, and drives the C-family
// protocol library through detection, a password test and the download.
// Everything runs on the host's window thread; the library's waits pump it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "support/s0header.h"
#include "vrcwire_api.h"
#include "zym/fwdl.h"

namespace vrc {

inline constexpr char kCarrierboard[] = "Carrierboard";
inline constexpr char kFieldbusInterface[] = "Fieldbus Interface";
inline constexpr char kNotSelected[] = "Not selected";

enum RunState : int32_t { kVerify = 0, kDetect = 10, kPassword = 20, kDownload = 30, kFinish = 99, kDone = 100, kFailed = -1 };

// The host's listing lines, owned here.
class InfoList {
 public:
  void Assign(std::vector<std::string> lines);
  FwdlInfoLines* block() { return &block_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  std::vector<const char*> pointers_;
  FwdlInfoLines block_{0, nullptr};
};

struct PluginState {
  std::string TargetName = kNotSelected;
  std::string ComPortName;
  std::string fileName;
  FwdlStatusCallback status = nullptr;
  std::optional<zym::dynlib::Library> library;
  VrcwireApi api;
  bool bound = false;
  int32_t VrcState = kVerify;
  uint32_t KbytesTransferred = 0;
  // The header record of the last load that reached the header check.
  zym::S0Header header;
  std::optional<InfoList> infoLines;
  // The target dialog; 0 when the engineer confirmed (tests replace it).
  std::function<int(std::string&)> showTargetDialog;
};

PluginState& state();
// Back to the state of a freshly loaded plug-in (tests).
void ResetState();
// Binds an already fetched library (tests bind a fake one).
void AttachVrcwire(const VrcwireApi& api);

// ReadComPortName: 0 done, 1 the key is missing, 2 a value cannot be read.
enum class PortName { Ok, KeyMissing, Unreadable };
PortName ReadComPortName(uint32_t pathId);

// Interpretation of the path's raw configuration: "COM" and the 16-bit
// little-endian number at bytes 2 and 3; nullopt when they are missing.
std::optional<std::string> ComPortNameOf(const std::vector<uint8_t>& configuration);

int32_t ShowTargetDialog();
int32_t ChoosePath(uint32_t* pathId);

int32_t InitInterface(FwdlStatusCallback status);
int32_t CloseInterface(FwdlFileInfo* info);
int32_t UpdateSettings(uint32_t* pathId, FwdlSettings* settings);
int32_t SetPath(uint32_t* pathId);
int32_t ChangePath(uint32_t* pathId);
int32_t LoadFirmwareFile(const char* fileName, int32_t fileCount, FwdlFileInfo* info);
int32_t PrepareFirmwareDownload();
int32_t RunFirmwareDownload();

// Pieces of the run: 0 right module, 1 no module, 4 wrong module.
int DetectModule();
// 1 protected, 0 not.
int CheckPasswordProtection();
// 0 done, 1 failed (its box was shown).
int StartDownload();

}  // namespace vrc
