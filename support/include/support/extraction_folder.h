// The folder a firmware package is unpacked into: one fresh folder per
// extraction, below the temporary folder, named after the current time.
//
// The folder is made exclusively (mode 0700; a name that exists already is
// never reused, the next one is taken), so no other user can plant files or
// links in it. Destroying the object removes the folder and everything in it,
// without following symbolic links.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zym {

// The current UTC time as a file-time count: 100-ns units since 1 Jan 1601.
std::uint64_t currentFileTime();

// The extraction folder's name for a parent folder (ending in '/') and a file
// time: the parent, the time in base 36 with the least significant digit
// first ('A'-'Z' for 0-25, '0'-'9' for 26-35; digits stop when the text
// reaches 260 characters), then '/'.
std::string packageTempFolder(const std::string& parent, std::uint64_t fileTime);

// A cabinet member name as a relative path below the folder: '\' read as '/'.
// nullopt for a name that could reach outside the folder or cannot name a
// file: empty, absolute, with a drive letter, with a "." or ".." component or
// an empty one, with a control character, or longer than 255 bytes.
std::optional<std::string> normaliseMemberName(std::string_view name);

// Removes path and everything below it, never following a symbolic link (a
// link is removed, not its target). True when nothing is left.
bool removeTree(const std::string& path);

class ExtractionFolder {
 public:
  // Makes a fresh folder below zym::fs::tempFolder(); nullopt (with *error
  // naming the cause) when none can be made.
  static std::optional<ExtractionFolder> create(std::string* error = nullptr);
  // The same below another parent folder (which must exist), for a given
  // file time; used where the time or the parent must be fixed.
  static std::optional<ExtractionFolder> createIn(const std::string& parent, std::uint64_t fileTime,
                                                  std::string* error = nullptr);

  ExtractionFolder(ExtractionFolder&& other) noexcept;
  ExtractionFolder& operator=(ExtractionFolder&& other) noexcept;
  ExtractionFolder(const ExtractionFolder&) = delete;
  ExtractionFolder& operator=(const ExtractionFolder&) = delete;
  ~ExtractionFolder();

  // Full path of the folder, ending in '/'.
  const std::string& path() const { return path_; }
  // Full path of a member below the folder (see normaliseMemberName);
  // nullopt for a name that would lie outside it.
  std::optional<std::string> memberPath(std::string_view name) const;
  // Removes the folder with its contents now; true when nothing is left.
  bool remove();

 private:
  explicit ExtractionFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace zym
