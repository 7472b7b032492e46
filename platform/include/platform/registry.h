// Registry stand-in: two file-backed hives in the .reg text format.
//
// Machine hive: $ZYM_REGISTRY_MACHINE, default /etc/zym/machine.reg, or
//               <prefix>/etc/zym/machine.reg for a copy installed under
//               <prefix> other than /usr.
// User hive:    $ZYM_REGISTRY_USER, default ${XDG_CONFIG_HOME:-~/.config}/zym/user.reg.
// The variables are read on every call, so tests may point them elsewhere.
//
// Key paths are written as on Windows, relative to the hive root, with or
// without a leading backslash: "\SOFTWARE\ZYM\Trelvo". Key and value names
// compare case-insensitively and keep the case they were created with.
// Every read re-reads the file (reads see other processes' writes); every write
// takes the hive lock (flock on "<hive>.lock"), re-reads, changes, writes a
// temporary file, fsyncs and renames it over the hive. A hive that does not
// parse is reported (Status::BadHive) and never overwritten.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zym::registry {

enum class Hive { LocalMachine, CurrentUser };
enum class Access { Read, Full };
enum class ValueKind { None, String, DWord, Binary };

enum class Status {
  Ok,
  NotFound,      // key or value missing
  WrongKind,     // value exists with another kind
  AccessDenied,  // write through a read-only key, or hive file not writable
  BadHive,       // the hive file does not parse
  IoError,       // reading, locking or writing the file failed
};

const char* statusText(Status s);

// The file behind a hive, from the environment.
std::string hivePath(Hive h);

// Normalises "\\SOFTWARE\\ZYM\\" to "SOFTWARE\\ZYM" (no leading or trailing
// separators, single backslashes; '/' is not a separator).
std::string normalizeKeyPath(std::string_view path);

class HiveData;  // parsed contents; internal

// An open key, like an open registry handle. Cheap to copy; holds no lock.
class RegKey {
 public:
  // Opens an existing key; with create, makes it (and its parents) when
  // missing, which needs Access::Full. Full access also needs a writable hive.
  static std::optional<RegKey> open(Hive hive, std::string_view path, Access access,
                                    bool create = false, Status* why = nullptr);

  Hive hive() const { return hive_; }
  const std::string& path() const { return path_; }
  Access access() const { return access_; }

  bool valueExists(std::string_view name) const;
  ValueKind valueKind(std::string_view name) const;
  // Text of a String value; WrongKind for another kind.
  std::optional<std::string> readString(std::string_view name, Status* why = nullptr) const;
  std::optional<uint32_t> readDWord(std::string_view name, Status* why = nullptr) const;
  std::optional<std::vector<uint8_t>> readBinary(std::string_view name, Status* why = nullptr) const;

  Status writeString(std::string_view name, std::string_view value) const;
  Status writeDWord(std::string_view name, uint32_t value) const;
  Status writeBinary(std::string_view name, const std::vector<uint8_t>& value) const;
  Status deleteValue(std::string_view name) const;

  // Value names in the order they were first written.
  std::vector<std::string> valueNames() const;
  // Direct subkey names, sorted case-insensitively.
  std::vector<std::string> subkeyNames() const;
  bool hasSubkey(std::string_view name) const;

 private:
  RegKey(Hive h, std::string p, Access a) : hive_(h), path_(std::move(p)), access_(a) {}
  Hive hive_;
  std::string path_;
  Access access_;
};

bool keyExists(Hive hive, std::string_view path);
// Deletes a key with all its subkeys and values.
Status deleteKey(Hive hive, std::string_view path);

// Several changes under one lock and one atomic write: lock, re-read, change,
// commit. Reads inside see the transaction's own changes. Destroying an
// uncommitted transaction drops its changes and releases the lock.
class Transaction {
 public:
  explicit Transaction(Hive hive);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Ok once the lock is held and the hive was read.
  Status status() const;

  bool keyExists(std::string_view path) const;
  Status createKey(std::string_view path);
  Status deleteKey(std::string_view path);
  std::vector<std::string> subkeyNames(std::string_view path) const;
  std::vector<std::string> valueNames(std::string_view path) const;
  ValueKind valueKind(std::string_view path, std::string_view name) const;
  std::optional<std::string> readString(std::string_view path, std::string_view name, Status* why = nullptr) const;
  std::optional<uint32_t> readDWord(std::string_view path, std::string_view name, Status* why = nullptr) const;
  std::optional<std::vector<uint8_t>> readBinary(std::string_view path, std::string_view name, Status* why = nullptr) const;
  Status writeString(std::string_view path, std::string_view name, std::string_view value);
  Status writeDWord(std::string_view path, std::string_view name, uint32_t value);
  Status writeBinary(std::string_view path, std::string_view name, const std::vector<uint8_t>& value);
  Status deleteValue(std::string_view path, std::string_view name);

  Status commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Parses .reg text (for the fuzz target and tests). Returns false with a line
// number and reason on malformed input.
bool parseHiveText(std::string_view text, std::string* error = nullptr);

}  // namespace zym::registry

namespace zym {

// Administrator test: effective uid 0 or write access to the machine hive
// file (or, when it does not exist yet, to its folder). Any failure answers
// false. Tests replace the answer with setAdminOverride.
bool isUserAdmin();
void setAdminOverride(std::optional<bool> answer);

}  // namespace zym
