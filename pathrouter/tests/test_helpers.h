// Registry set-up shared by the router tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace zym::testing {

// Removes both hive files of this test.
void clearHives();
// Writes a path key with the values that are given (nullopt: value missing).
void addPath(registry::Hive hive, int32_t type, const std::string& keyName, std::optional<std::string> userName,
             std::optional<std::string> provider, std::optional<std::vector<uint8_t>> config);
// Adds a provider to the machine hive's list of its path type.
void addProvider(int32_t type, const std::string& display, const std::string& library);
// The fake provider's 8-byte block with value v.
std::vector<uint8_t> fakeBlock(uint32_t v);
std::optional<std::vector<uint8_t>> storedConfig(registry::Hive hive, int32_t type, const std::string& keyName);

}  // namespace zym::testing
