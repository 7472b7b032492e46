// The registry of the end-to-end tests: fresh hives for each test, and the
// machine key of a transport path as the path selection writes it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace e2e {

// Removes both hives and returns the folder that holds them.
inline std::filesystem::path freshHives() {
  namespace reg = zym::registry;
  for (auto hive : {reg::Hive::LocalMachine, reg::Hive::CurrentUser}) {
    const std::filesystem::path p = reg::hivePath(hive);
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::remove(p);
  }
  return std::filesystem::path(reg::hivePath(reg::Hive::CurrentUser)).parent_path();
}

// type: "Serial" or "Parallel".
inline void writePath(const std::string& type, uint32_t id, const std::string& name, const std::string& provider,
                      const std::vector<uint8_t>& config) {
  namespace reg = zym::registry;
  auto k = reg::RegKey::open(reg::Hive::LocalMachine,
                             "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\" + type + "\\" + std::to_string(id),
                             reg::Access::Full, true);
  ASSERT_TRUE(k);
  ASSERT_EQ(k->writeString("User Name", name), reg::Status::Ok);
  ASSERT_EQ(k->writeString("Transport provider", provider), reg::Status::Ok);
  ASSERT_EQ(k->writeBinary("Configuration", config), reg::Status::Ok);
}

}  // namespace e2e
