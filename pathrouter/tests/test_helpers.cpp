/*
 * Writes registry fixtures for the router tests and reads stored configurations back. The writers
 * open their keys with full access, creating them where needed, while the reader does not create,
 * so a path whose key cannot be opened gives nullopt.
 */
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "path_registry_names.h"

namespace zym::testing {

using registry::Access;
using registry::RegKey;

void clearHives() {
  for (auto h : {registry::Hive::LocalMachine, registry::Hive::CurrentUser}) {
    // With an error_code, remove reports failures here and does not throw; the result is ignored.
    std::error_code ec;
    std::filesystem::remove(registry::hivePath(h), ec);
  }
}

void addPath(registry::Hive hive, int32_t type, const std::string& keyName, std::optional<std::string> userName,
             std::optional<std::string> provider, std::optional<std::vector<uint8_t>> config) {
  auto key = RegKey::open(hive, pathListPath(type) + "\\" + keyName, Access::Full, true);
  // A failed ASSERT_ returns from this helper but not from the calling test.
  ASSERT_TRUE(key);
  if (userName) {
    ASSERT_EQ(key->writeString("User Name", *userName), registry::Status::Ok);
  }
  if (provider) {
    ASSERT_EQ(key->writeString("Transport provider", *provider), registry::Status::Ok);
  }
  if (config) {
    ASSERT_EQ(key->writeBinary("Configuration", *config), registry::Status::Ok);
  }
}

void addProvider(int32_t type, const std::string& display, const std::string& library) {
  auto key = RegKey::open(registry::Hive::LocalMachine,
                          std::string(kProvidersRoot) + (type == 2 ? "\\Parallel" : "\\Serial"), Access::Full, true);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->writeString(display, library), registry::Status::Ok);
}

// The bytes are little-endian, so 0x1234 ends the block with 34 12 00 00.
std::vector<uint8_t> fakeBlock(uint32_t v) {
  return {8, 0, 0x46, 0x4B, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::optional<std::vector<uint8_t>> storedConfig(registry::Hive hive, int32_t type, const std::string& keyName) {
  auto key = RegKey::open(hive, pathListPath(type) + "\\" + keyName, Access::Read);
  if (!key) return std::nullopt;
  return key->readBinary("Configuration");
}

}  // namespace zym::testing
