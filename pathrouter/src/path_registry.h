// Where transport paths live in the registry, how a path is found by its id
// and how a new path gets its id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pathrouter/path_keys.h"
#include "platform/registry.h"
#include "zym/router.h"

namespace zym::router {

inline constexpr std::string_view kLastPathId = "Last Path ID";
inline constexpr std::string_view kUserName = "User Name";
inline constexpr std::string_view kTransportProvider = "Transport provider";

// "...\Serial" or "...\Parallel": the machine hive's provider lists.
std::string providerListKey(int32_t pathType);

struct FoundPath {
  registry::RegKey key;
  int32_t pathType = 0;
};

// Looks the id up in the user's hive, then the machine hive, parallel before
// serial in each. 0 with the open key; 11 when no list holds the id; 4 when
// full access to a machine-wide path is asked by a non-administrator.
TpResult findPathKey(uint32_t id, registry::Access access, std::optional<FoundPath>* found);

// The hive new paths go to and renames fall back to: machine for
// administrators, user otherwise. Any failure of the admin test means user.
registry::Hive hiveForNewPaths();

// The values of a path key as the router needs them.
struct StoredPath {
  std::string provider;            // "Transport provider", empty when missing
  std::string userName;            // "User Name", empty when missing
  std::vector<uint8_t> config;     // the block to hand to SetConfig
};
// False when a value has the wrong kind or the hive cannot be read.
bool readStoredPath(const registry::RegKey& key, StoredPath* out, registry::Status* why = nullptr);

// The block handed to a provider's SetConfig for a stored "Configuration"
// value: the value itself when it is a sound block, else the never-configured
// block 02 00 (missing, longer than a size word can say, shorter than its own
// size word), so no provider reads past the buffer it was handed.
std::vector<uint8_t> blockForProvider(const std::optional<std::vector<uint8_t>>& stored);
inline const std::vector<uint8_t> kUnconfiguredBlock{0x02, 0x00};

// Opens the root key of hive (creating it) and initialises "Last Path ID"
// when it is missing or not an integer. False when the key cannot be opened.
bool prepareLastPathId(registry::Hive hive);

// Allocates the next free id of hive and creates its path key with the
// three values, all in one transaction under the hive lock. Ids already taken
// in either list of the hive are skipped. nullopt with *error on failure.
std::optional<uint32_t> createPath(registry::Hive hive, int32_t pathType, std::string_view userName,
                                   std::string_view provider, std::string* error = nullptr);

}  // namespace zym::router
