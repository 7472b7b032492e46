// An extraction that writes the members it is given into the folder, as the
// package database would unpack a cabinet holding them.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "carrier_package.h"

namespace zym::vrx::testing {

class FakeExtractor : public PackageExtractor {
 public:
  // Member name -> content; nullopt members: the extraction fails.
  std::optional<std::map<std::string, std::string>> members = std::map<std::string, std::string>{};
  std::vector<std::string> written;
  int frees = 0;

  std::optional<std::vector<std::string>> Extract(const std::string&, const std::string& folder) override {
    if (!members) return std::nullopt;
    written.clear();
    for (const auto& [name, content] : *members) {
      const std::string path = folder + name;
      std::ofstream(path, std::ios::binary) << content;
      written.push_back(path);
    }
    return written;
  }
  void FreeExtraction() override {
    ++frees;
    for (const auto& p : written) std::filesystem::remove(p);
    written.clear();
  }
};

// A package description with one item and one version.
inline std::string description(const std::vector<std::pair<std::string, std::string>>& files,
                               const std::string& version = "2.05.01", const std::string& moduleId = "0x0701",
                               const std::string& hardware = "HW A") {
  std::string xml = "<?xml version=\"1.0\"?>\n<FIRMWARE_PACKAGE>\n <PackageItem HARDWARE_NAME=\"" + hardware +
                    "\" MODULE_ID=\"" + moduleId + "\">\n  <PackageInformation NAME=\"Release\" VERSION=\"" +
                    version + "\">\n";
  for (const auto& [file, options] : files)
    xml += "   <FirmwareFile FILE=\"" + file + "\" MODULE_OPTIONS=\"" + options + "\"/>\n";
  xml += "  </PackageInformation>\n </PackageItem>\n</FIRMWARE_PACKAGE>\n";
  return xml;
}

}  // namespace zym::vrx::testing
