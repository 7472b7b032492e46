// The adapter table of the scan window, its settings file and the binding of
// the adapters to the protocol library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net.h"

namespace ipwarden {

class ZicpBinding;

constexpr size_t kMaxAdapters = 64;

struct Adapter {
  std::string description;
  std::string address;  // dotted IPv4
};

struct AdapterTable {
  std::vector<Adapter> entries;  // at most kMaxAdapters
  bool specific = false;         // traffic restricted to entries[chosen]
  size_t chosen = 0;
};

// One entry per interface with its first IPv4 address, in the order given, at
// most 64. A list from the environment is taken as it stands; the system's
// list leaves out the loopback interface.
std::vector<Adapter> adaptersFrom(const std::vector<zym::net::Interface>& interfaces, bool fromEnvironment);

// Fills the table from the platform's interface list; false (table empty)
// when no adapter is found.
bool BuildAdapterList(AdapterTable& table);

// <application-data folder>/ZYM/ipwarden/settings.dat
std::string settingsFilePath();
// The address the file restricts traffic to; nullopt when it does not
// (missing, short or foreign file, or no address in it).
std::optional<std::string> settingsAddress(std::string_view content);
// "KWD", a NUL byte, and the chosen adapter's address when restricted.
std::string settingsContent(const AdapterTable& table);

void LoadSettingsFile(AdapterTable& table, const std::string& path);
// Writes the file in place (created 0666 when missing); the folder is not
// created. False when nothing could be written.
bool SaveSettingsFile(const AdapterTable& table, const std::string& path);

// Hands the adapters to the library: the chosen one alone into slot 0, or
// every adapter into its own slot.
void BindAdapters(const AdapterTable& table, const ZicpBinding& zicp);

}  // namespace ipwarden
