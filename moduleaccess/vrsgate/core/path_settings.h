// The gateway bytes of a serial path's configuration block in the registry:
// byte 4 the slot, byte 5 the time-out in seconds. Paths with ids below 10000
// live in the machine hive, the others in the user's.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zym::vrsgate {

struct SlotSettings {
  uint16_t slot = 1;
  uint16_t timeout = 2;
};

using ConfigBlock = std::optional<std::vector<uint8_t>>;

// The path's "Configuration" value, whole; nullopt when it is missing. A
// registry failure other than a missing key or value is shown to the
// engineer ("Cannot configure") and then counts as missing.
ConfigBlock readConfigBlock(uint32_t pathId);

// Slot and time-out of a block: slot 1 and 2 s when it is missing or shorter
// than 5 bytes; a block of exactly 5 bytes gives its slot and the 2 s.
SlotSettings settingsOf(const ConfigBlock& block);

// The block as read with bytes 4 and 5 replaced (low 8 bits), filled up with
// zero bytes to 6 bytes when shorter, the size word as it was.
std::vector<uint8_t> withSettings(const ConfigBlock& block, const SlotSettings& settings);

// Writes withSettings() back, creating the key when missing. Failures are
// ignored: the handle goes on with the chosen values.
void writeConfigBlock(uint32_t pathId, const ConfigBlock& block, const SlotSettings& settings);

}  // namespace zym::vrsgate
