// Test helper: firmware packages made with gcab from a description and
// member files, written below a scratch folder of the test.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace zymtest {

// Becomes one FirmwareFile element; all five texts are escaped when written, so they may hold
// quotes or ampersands.
struct PackageFileSpec {
  std::string file, moduleDll, moduleOptions, fileDll, fileOptions;
};
struct PackageVersionSpec {
  std::string name, version, releaseDate;
  std::vector<PackageFileSpec> files;
};
struct PackageItemSpec {
  std::optional<std::string> hardwareName;  // nullopt: attribute left out
  std::string moduleId, networkId, hardwareFuncId;
  std::vector<PackageVersionSpec> versions;
};

// Escapes what would break a double-quoted attribute value. The characters > and ' may stand there
// unescaped, so they pass through.
inline std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Only names, file names, DLL names and options are escaped. The ids, version and release date go
// in as given, so they must not hold &, < or a double quote.
inline std::string packageDescription(const std::vector<PackageItemSpec>& items) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FIRMWARE_PACKAGE>\n";
  for (const auto& it : items) {
    x += "  <PackageItem";
    // An empty string still writes HARDWARE_NAME="", which differs from leaving the attribute out,
    // so both forms can be put before a reader.
    if (it.hardwareName) x += " HARDWARE_NAME=\"" + xmlEscape(*it.hardwareName) + "\"";
    x += " MODULE_ID=\"" + it.moduleId + "\" NETWORK_ID=\"" + it.networkId + "\" HARDWARE_FUNC_ID=\"" +
         it.hardwareFuncId + "\">\n";
    for (const auto& v : it.versions) {
      x += "    <PackageInformation NAME=\"" + xmlEscape(v.name) + "\" VERSION=\"" + v.version + "\" RELEASE_DATE=\"" +
           v.releaseDate + "\" RELEASE_NOTE=\"note\">\n";
      for (const auto& f : v.files)
        x += "      <FirmwareFile FILE=\"" + xmlEscape(f.file) + "\" MODULE_DLL=\"" + xmlEscape(f.moduleDll) +
             "\" MODULE_OPTIONS=\"" + xmlEscape(f.moduleOptions) + "\" FILE_DLL=\"" + xmlEscape(f.fileDll) +
             "\" FILE_OPTIONS=\"" + xmlEscape(f.fileOptions) + "\"/>\n";
      x += "    </PackageInformation>\n";
    }
    x += "  </PackageItem>\n";
  }
  // The two description sections are fixed and do not follow items: only network 0x0005 and module
  // 0x0101 get a name here.
  x += "  <NETWORK_ID_DESCRIPTION><NetworkIdItem NETWORK_ID=\"0x0005\" NETWORK_NAME=\"Fieldbus\"/>"
       "</NETWORK_ID_DESCRIPTION>\n";
  x += "  <MODULE_ID_DESCRIPTION><ModuleIdItem MODULE_ID=\"0x0101\" MODULE_NAME=\"Velmor-S\"/>"
       "</MODULE_ID_DESCRIPTION>\n";
  return x + "</FIRMWARE_PACKAGE>\n";
}

// Runs gcab in folder; its exit code, or -1.
inline int runGcabIn(const std::string& folder, const std::vector<std::string>& args) {
  auto gcab = findProgram("gcab");
  if (!gcab) return -1;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(gcab->c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder change happens in the child only, so the test process keeps its own working
  // directory. The program path and the arguments are resolved from the new folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Normal output is dropped, while error output still reaches the test log.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, gcab->c_str(), &actions, nullptr, argv.data(), environ);
  // Released before rc is looked at, so a failed spawn frees the actions too.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit code and counts as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes members (name -> content; '/' makes sub-folders) into a staging
// folder and packs them, in the map's order, into cabinet. False when gcab
// is missing or fails.
inline bool makePackage(const std::string& cabinet, const std::map<std::string, std::string>& members) {
  const std::filesystem::path staging = cabinet + ".members";
  std::filesystem::remove_all(staging);
  // The cabinet path has to be absolute because gcab runs inside the staging folder, where a
  // relative one would point elsewhere.
  std::vector<std::string> args = {"-c", std::filesystem::absolute(cabinet).string()};
  for (const auto& [name, content] : members) {
    const auto path = staging / name;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before gcab reads the file.
    std::ofstream(path, std::ios::binary) << content;
    // Passed relative to the staging folder, so gcab is given "sub/a.bin" and not the path of the
    // staging copy.
    args.push_back(name);
  }
  // An older cabinet of the same name goes first, so a failed run can't leave it behind looking
  // like a fresh result.
  std::filesystem::remove(cabinet);
  const bool ok = runGcabIn(staging.string(), args) == 0;
  std::filesystem::remove_all(staging);
  return ok;
}

}  // namespace zymtest
