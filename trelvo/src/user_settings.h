// Per-user settings of the download tool, kept under one key of the user hive.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace trelvo {

inline constexpr const char* kUserKey = "\\software\\ZYM\\Trelvo";
inline constexpr const char* kInterfacesKey = "\\SOFTWARE\\ZYM\\Trelvo\\2.00\\Interfaces";

struct UserSettings {
  std::string lastDir;
  int32_t autoStart = 0;
  std::array<std::string, 4> recentFiles;
  uint32_t pathId = 0;
  int32_t pathType = -1;
  std::string lastInterface = "-";
  int32_t eraseDelayTime = 30000;
};

// Reads every value, writing the default of each missing one first. A
// registry failure is shown ("Registry Error") and the default is used.
UserSettings LoadProgramSettings();

// Writes the settings kept at window close; LastInterface only when an
// interface is bound (writeLastInterface). Shows the registry message and
// writes nothing when the key cannot be opened.
void SaveProgramSettings(const UserSettings& s, bool writeLastInterface);

// Writes LastDir at once (open dialog); false (after the message) when the
// key cannot be opened.
bool SaveLastDir(const std::string& lastDir);

}  // namespace trelvo
