/*
 * Reads and rewrites the gateway's two bytes inside a path's configuration block in the registry.
 * readConfigBlock fetches the whole block, settingsOf takes slot and time-out out of it, and
 * writeConfigBlock stores it again through withSettings, so the block's other bytes go back as
 * they were read. Reading and writing derive hive and key from the path id in the same way and
 * therefore meet at the same value.
 */
#include "path_settings.h"

#include <string>

#include "pathrouter/path_keys.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "zym/provider.h"

namespace zym::vrsgate {
namespace {

using registry::Access;
using registry::Hive;
using registry::RegKey;
using registry::Status;

constexpr size_t kSlotByte = 4, kTimeoutByte = 5, kGatewayBlockSize = 6;

// Id 9999 is looked up in the machine hive, 10000 in the user's.
Hive hiveOf(uint32_t pathId) { return pathId < router::kFirstUserId ? Hive::LocalMachine : Hive::CurrentUser; }

std::string keyOf(uint32_t pathId) {
  return router::pathListKey(PATH_TYPE_SERIAL) + "\\" + router::pathKeyName(pathId);
}

void reportReadFailure(Status why) {
  debug::output(std::string("vrsgate: reading the path configuration failed: ") + registry::statusText(why));
  ui::messageBox("Cannot configure", "Could not retrieve path information from the registry!", ui::Buttons::Ok,
                 ui::Icon::Error);
}

}  // namespace

ConfigBlock readConfigBlock(uint32_t pathId) {
  Status why = Status::Ok;
  auto key = RegKey::open(hiveOf(pathId), keyOf(pathId), Access::Read, false, &why);
  if (!key) {
    if (why != Status::NotFound) reportReadFailure(why);
    return std::nullopt;
  }
  auto block = key->readBinary(router::kConfiguration, &why);
  if (!block && why != Status::NotFound) reportReadFailure(why);
  return block;
}

SlotSettings settingsOf(const ConfigBlock& block) {
  SlotSettings s;
  if (!block || block->size() <= kSlotByte) return s;
  s.slot = (*block)[kSlotByte];
  if (block->size() > kTimeoutByte) s.timeout = (*block)[kTimeoutByte];
  return s;
}

std::vector<uint8_t> withSettings(const ConfigBlock& block, const SlotSettings& settings) {
  // Works on a copy; the caller's block stays as read. With no block, slot 3 and 5 s give 00 00 00
  // 00 03 05.
  std::vector<uint8_t> bytes = block.value_or(std::vector<uint8_t>{});
  if (bytes.size() < kGatewayBlockSize) bytes.resize(kGatewayBlockSize, 0);
  bytes[kSlotByte] = static_cast<uint8_t>(settings.slot);
  bytes[kTimeoutByte] = static_cast<uint8_t>(settings.timeout);
  return bytes;
}

void writeConfigBlock(uint32_t pathId, const ConfigBlock& block, const SlotSettings& settings) {
  Status why = Status::Ok;
  auto key = RegKey::open(hiveOf(pathId), keyOf(pathId), Access::Full, true, &why);
  // When the key did not open, why still holds that reason, so the one check below reports a
  // failed open and a failed write alike.
  if (key) why = key->writeBinary(router::kConfiguration, withSettings(block, settings));
  // A user who may not write a machine-wide path keeps the values for this
  // handle only.
  if (why != Status::Ok)
    debug::output(std::string("vrsgate: path configuration not written back: ") + registry::statusText(why));
}

}  // namespace zym::vrsgate
