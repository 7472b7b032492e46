/*
 * Makes a uniquely named temporary folder, turns member names into paths inside it and deletes the
 * whole tree when the owning object goes. The folder name is a file time written in base 36, and
 * creation moves on to the next time value while a name is taken. One object owns one folder
 * through its path text: an empty path means it owns nothing, and moving, removing and destroying
 * all rely on that.
 */
#include "support/extraction_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace zym {

namespace {

// File times count from 1601; the Unix epoch lies this many 100-ns units later.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
// A folder name stops growing at this length, as the name buffers of the
// package readers have room for no more.
constexpr std::size_t kMaxFolderText = 260;
// Names tried before giving up when every one exists already.
constexpr int kMaxAttempts = 1000;
constexpr std::size_t kMaxMemberName = 255;

bool isDriveSpec(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

// Removes everything inside the open folder dirFd (which it closes).
bool removeContents(int dirFd) {
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    close(dirFd);
    return false;
  }
  // The names are collected before anything is deleted, because removing entries while readdir
  // walks the folder may upset the walk.
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  bool ok = true;
  const int fd = dirfd(dir);
  for (const auto& name : names) {
    struct stat st {};
    // The entry itself is examined, not what it points to: a symbolic link to a folder is unlinked
    // below and its target stays untouched.
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that has vanished meanwhile counts as removed; another error is remembered while
      // the remaining entries are still tried.
      ok = ok && errno == ENOENT;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // The recursive call closes sub on every path, so it is not closed here.
      if (sub < 0 || !removeContents(sub)) ok = false;
      if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
    } else if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      ok = false;
    }
  }
  // Closes dirFd too, which the stream took over in fdopendir.
  closedir(dir);
  return ok;
}

}  // namespace

std::uint64_t currentFileTime() {
  const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  return kUnixEpochAsFileTime + static_cast<std::uint64_t>(since1970 / 100);
}

std::string packageTempFolder(const std::string& parent, std::uint64_t fileTime) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text = parent;
  // Digits come out lowest first, so consecutive times differ in the first character: 36 gives
  // "AB" and 37 gives "BB". The loop body runs before its test, so time 0 still gives "A".
  do {
    text += kDigits[fileTime % 36];
    fileTime /= 36;
  } while (fileTime != 0 && text.size() < kMaxFolderText);
  text += '/';
  return text;
}

std::optional<std::string> normaliseMemberName(std::string_view name) {
  if (name.empty() || name.size() > kMaxMemberName) return std::nullopt;
  std::string path(name);
  // Backslashes become slashes before the name is split, so "..\x" is caught by the component
  // check below just as "../x" is.
  for (char& c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
    if (c == '\\') c = '/';
  }
  if (path.front() == '/' || isDriveSpec(path)) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view component =
        std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty component comes from a doubled or trailing slash, so "a//b" and "a/" are refused as
    // well.
    if (component.empty() || component == "." || component == "..") return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return path;
}

bool removeTree(const std::string& pathText) {
  // Trailing slashes must go, since lstat on a link's name ending in '/' would look at the link's
  // target.
  std::string path = pathText;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 || errno == ENOENT;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool contentsGone = removeContents(fd);
  return rmdir(path.c_str()) == 0 && contentsGone;
}

std::optional<ExtractionFolder> ExtractionFolder::create(std::string* error) {
  return createIn(fs::tempFolder(), currentFileTime(), error);
}

std::optional<ExtractionFolder> ExtractionFolder::createIn(const std::string& parentText, std::uint64_t fileTime,
                                                           std::string* error) {
  std::string parent = parentText;
  if (!parent.empty() && parent.back() != '/') parent += '/';
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt, ++fileTime) {
    const std::string path = packageTempFolder(parent, fileTime);
    // mkdir fails on an existing name, so a folder that is already there is never taken over. Mode
    // 0700 keeps other users out.
    if (mkdir(path.c_str(), 0700) == 0) return ExtractionFolder(path);
    if (errno != EEXIST) {
      if (error) *error = "Cannot create the extraction folder " + path + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  if (error) *error = "Cannot create an extraction folder in " + parent + ": every name tried exists";
  return std::nullopt;
}

ExtractionFolder::ExtractionFolder(ExtractionFolder&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from string need not be empty; a path left here would let the other object's
  // destructor delete the folder.
  other.path_.clear();
}

ExtractionFolder& ExtractionFolder::operator=(ExtractionFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far is deleted first, as its path is about to be overwritten.
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

ExtractionFolder::~ExtractionFolder() { remove(); }

std::optional<std::string> ExtractionFolder::memberPath(std::string_view name) const {
  if (path_.empty()) return std::nullopt;
  auto relative = normaliseMemberName(name);
  if (!relative) return std::nullopt;
  return path_ + *relative;
}

bool ExtractionFolder::remove() {
  if (path_.empty()) return true;
  const bool gone = removeTree(path_);
  // Forgotten even when the deletion failed: a later call returns true without trying again, and
  // memberPath gives nullopt.
  path_.clear();
  return gone;
}

}  // namespace zym
