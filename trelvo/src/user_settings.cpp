/*
 * Loads and stores the user's settings under kUserKey. Loading goes value by value through
 * readOrCreate, which falls back to the default on failure, so the caller gets a filled struct
 * even when the key could not be opened. Saving bundles its values in one transaction; LastDir is
 * not among them and goes through SaveLastDir instead.
 */
#include "user_settings.h"

#include <functional>
#include <optional>
#include <string>

#include "messages.h"
#include "platform/registry.h"
#include "platform/ui.h"

namespace trelvo {

namespace reg = zym::registry;

namespace {

void registryError(std::string_view valueName, reg::Status why) {
  zym::ui::messageBox(msg::kRegistryError, std::string(valueName) + ": " + reg::statusText(why),
                      zym::ui::Buttons::Ok, zym::ui::Icon::Error);
}

// A value of the settings key; a missing one is written with its default
// first, and a failure is reported and answered with the default.
template <class T, class Write, class Read>
T readOrCreate(const std::optional<reg::RegKey>& key, const char* name, const T& def, Write write, Read read) {
  // No box here: LoadProgramSettings has already reported the failed open once, and nine more
  // boxes would follow, one per value.
  if (!key) return def;
  reg::Status why = reg::Status::Ok;
  if (!key->valueExists(name)) {
    why = std::invoke(write, *key, name, def);
    if (why != reg::Status::Ok) {
      registryError(name, why);
      return def;
    }
  }
  // A default written just above is read back like an existing value, so a failing read is
  // reported in both cases. std::invoke calls the RegKey member function passed in, which lets one
  // template serve strings and DWORDs.
  auto v = std::invoke(read, *key, name, &why);
  if (!v) {
    registryError(name, why);
    return def;
  }
  return *v;
}

std::string readText(const std::optional<reg::RegKey>& key, const char* name, const std::string& def) {
  return readOrCreate(key, name, def, &reg::RegKey::writeString, &reg::RegKey::readString);
}

uint32_t readInteger(const std::optional<reg::RegKey>& key, const char* name, uint32_t def) {
  return readOrCreate(key, name, def, &reg::RegKey::writeDWord, &reg::RegKey::readDWord);
}

}  // namespace

UserSettings LoadProgramSettings() {
  UserSettings s;
  const UserSettings def;
  reg::Status why = reg::Status::Ok;
  auto key = reg::RegKey::open(reg::Hive::CurrentUser, kUserKey, reg::Access::Full, true, &why);
  if (!key) registryError(kUserKey, why);

  s.lastDir = readText(key, "LastDir", def.lastDir);
  s.autoStart = static_cast<int32_t>(readInteger(key, "AutoStart", static_cast<uint32_t>(def.autoStart)));
  for (int i = 0; i < 4; ++i) {
    const std::string name = "RecentFile" + std::to_string(i);
    s.recentFiles[static_cast<size_t>(i)] = readText(key, name.c_str(), "");
  }
  s.pathId = readInteger(key, "PathId", def.pathId);
  // Signed settings pass through the unsigned DWORD by cast: the default -1 is stored as
  // 0xFFFFFFFF and comes back as -1.
  s.pathType = static_cast<int32_t>(readInteger(key, "PathType", static_cast<uint32_t>(def.pathType)));
  s.lastInterface = readText(key, "LastInterface", def.lastInterface);
  s.eraseDelayTime = static_cast<int32_t>(readInteger(key, "EraseDelayTime", static_cast<uint32_t>(def.eraseDelayTime)));
  return s;
}

void SaveProgramSettings(const UserSettings& s, bool writeLastInterface) {
  reg::Status why = reg::Status::Ok;
  if (!reg::keyExists(reg::Hive::CurrentUser, kUserKey)) why = reg::Status::NotFound;
  if (why == reg::Status::Ok) {
    // One write for all values, so a crash never leaves half of them.
    reg::Transaction t(reg::Hive::CurrentUser);
    why = t.status();
    // Asked again inside the transaction, because the key may have been removed since the check
    // above. A missing key leads to the message box with nothing written.
    if (why == reg::Status::Ok && !t.keyExists(kUserKey)) why = reg::Status::NotFound;
    if (why == reg::Status::Ok) {
      t.writeDWord(kUserKey, "AutoStart", static_cast<uint32_t>(s.autoStart));
      t.writeDWord(kUserKey, "PathId", s.pathId);
      t.writeDWord(kUserKey, "PathType", static_cast<uint32_t>(s.pathType));
      for (int i = 0; i < 4; ++i)
        t.writeString(kUserKey, "RecentFile" + std::to_string(i), s.recentFiles[static_cast<size_t>(i)]);
      if (writeLastInterface) t.writeString(kUserKey, "LastInterface", s.lastInterface);
      t.writeDWord(kUserKey, "EraseDelayTime", static_cast<uint32_t>(s.eraseDelayTime));
      why = t.commit();
      // Success is the one early return; a missing key, a transaction that did not start and a
      // failed commit all fall through to the same box.
      if (why == reg::Status::Ok) return;
    }
  }
  zym::ui::messageBox(msg::kRegistryError, msg::kUnableToOpenUserKey, zym::ui::Buttons::Ok, zym::ui::Icon::Error);
}

bool SaveLastDir(const std::string& lastDir) {
  auto key = reg::RegKey::open(reg::Hive::CurrentUser, kUserKey, reg::Access::Full, false);
  // The short circuit matters: key is dereferenced only once it is known to be open. A failed
  // write gets the same message as a failed open.
  if (!key || key->writeString("LastDir", lastDir) != reg::Status::Ok) {
    zym::ui::messageBox(msg::kRegistryError, std::string(msg::kUnableToOpenUserKey) + "\"", zym::ui::Buttons::Ok,
                        zym::ui::Icon::Error);
    return false;
  }
  return true;
}

}  // namespace trelvo
