// Test fixtures for cabinets: a private scratch folder, cabinets made by gcab
// (an independent writer), cabextract as an independent reader, and a small
// writer of stored cabinets for names and layouts gcab will not produce.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/extraction_folder.h"
#include "tool_runner.h"

extern char** environ;

namespace pkgtest {

// A folder of the test's own below the temporary folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = zym::fs::tempFolder() + "pkgstore-test-XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) path_ = templ + "/";
  }
  ~ScratchDir() {
    if (!path_.empty()) zym::removeTree(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

inline bool writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool pathExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Every entry below folder (files, folders, links), as relative paths.
inline std::vector<std::string> listTree(const std::string& folder, const std::string& prefix = "") {
  std::vector<std::string> out;
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    out.push_back(prefix + n);
    struct stat st {};
    if (lstat((folder + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      auto sub = listTree(folder + "/" + n, prefix + n + "/");
      out.insert(out.end(), sub.begin(), sub.end());
    }
  }
  return out;
}

// Runs program with args in folder dir; the exit code, or -1 when it cannot
// start or does not end in time.
inline int runIn(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Members in cabinet order: name ('/' separated on disk, gcab stores '\')
// and contents.
using Members = std::vector<std::pair<std::string, std::string>>;

// Writes the members below source and lets gcab pack them into cabinet;
// false when gcab is missing or fails.
inline bool gcabCabinet(const std::string& source, const Members& members, const std::string& cabinet,
                        bool mszip) {
  auto gcab = zymtest::findProgram("gcab");
  if (!gcab) return false;
  std::vector<std::string> args{mszip ? "-cz" : "-c", cabinet};
  mkdir(source.c_str(), 0700);
  for (const auto& [name, bytes] : members) {
    const std::string path = source + name;
    for (std::size_t at = path.find('/', source.size()); at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0700);
    if (!writeBytes(path, bytes)) return false;
    args.push_back(name);
  }
  return runIn(source, *gcab, args) == 0 && pathExists(cabinet);
}

// Lets cabextract unpack cabinet into folder; false when it is missing or fails.
inline bool cabextractInto(const std::string& cabinet, const std::string& folder) {
  auto tool = zymtest::findProgram("cabextract");
  if (!tool) return false;
  mkdir(folder.c_str(), 0700);
  return runIn(folder, *tool, {"-q", "-d", folder, cabinet}) == 0;
}

// Bytes that compress only a little, the same on every run.
inline std::string pseudoRandomBytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed ? seed : 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Every fourth byte repeats, so compression has something to find.
    out[i] = static_cast<char>((i % 4 == 3) ? 'A' : (x & 0xFF));
  }
  return out;
}

// Little-endian fields of the cabinet format.
inline void cabPut16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void cabPut32(std::string& s, std::uint64_t v) {
  cabPut16(s, static_cast<unsigned>(v & 0xFFFF));
  cabPut16(s, static_cast<unsigned>((v >> 16) & 0xFFFF));
}

// One member's entry in folder 0: its size, its offset in the folder's data,
// a fixed date, time and attributes, its name.
inline void cabFileEntry(std::string& files, std::uint64_t size, std::uint64_t offset, const std::string& name) {
  cabPut32(files, size);
  cabPut32(files, offset);
  cabPut16(files, 0);       // folder 0
  cabPut16(files, 0x5A21);  // date
  cabPut16(files, 0x6000);  // time
  cabPut16(files, 0x20);    // attributes
  files += name;
  files += '\0';
}

// One data block's header and bytes, without a checksum.
inline void cabDataBlock(std::string& blocks, const std::string& packed, std::uint64_t plainLength) {
  cabPut32(blocks, 0);
  cabPut16(blocks, static_cast<unsigned>(packed.size()));
  cabPut16(blocks, static_cast<unsigned>(plainLength));
  blocks += packed;
}

// The whole cabinet: header, one folder (when there are members) with its
// compression (0 stored, 1 MSZIP), the file entries and the data blocks.
inline std::string cabinetOf(const std::string& files, std::size_t memberCount, const std::string& blocks,
                             std::uint64_t blockCount, unsigned compression) {
  const bool any = memberCount != 0;
  const std::uint64_t headerSize = 36, folderSize = any ? 8 : 0;
  const std::uint64_t filesAt = headerSize + folderSize;
  const std::uint64_t dataAt = filesAt + files.size();
  std::string cab = "MSCF";
  cabPut32(cab, 0);
  cabPut32(cab, dataAt + blocks.size());
  cabPut32(cab, 0);
  cabPut32(cab, filesAt);
  cabPut32(cab, 0);
  cab += '\x03';
  cab += '\x01';
  cabPut16(cab, any ? 1 : 0);
  cabPut16(cab, static_cast<unsigned>(memberCount));
  cabPut16(cab, 0);  // flags
  cabPut16(cab, 0x1234);
  cabPut16(cab, 0);
  if (any) {
    cabPut32(cab, dataAt);
    cabPut16(cab, static_cast<unsigned>(blockCount));
    cabPut16(cab, compression);
  }
  cab += files;
  cab += blocks;
  return cab;
}

// A cabinet with stored (uncompressed) members and any names at all, one
// folder, data in 32 KiB blocks without checksums.
inline std::string storedCabinet(const Members& members) {
  std::string data;
  std::string files;
  std::uint32_t offset = 0;
  for (const auto& [name, bytes] : members) {
    cabFileEntry(files, bytes.size(), offset, name);
    data += bytes;
    offset += static_cast<std::uint32_t>(bytes.size());
  }
  std::string blocks;
  std::uint16_t blockCount = 0;
  for (std::size_t at = 0; at < data.size(); at += 32768) {
    const std::string chunk = data.substr(at, 32768);
    cabDataBlock(blocks, chunk, chunk.size());
    ++blockCount;
  }
  return cabinetOf(files, members.size(), blocks, blockCount, 0);
}

}  // namespace pkgtest
