// The machine registry key of a transport path, as the path selection
// writes it: its user name, its provider and the provider's configuration.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace e2e {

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
