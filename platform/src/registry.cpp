// Registry stand-in: open keys, values, subkeys and transactions over the
// hive files. Every call re-reads the hive, so it sees other processes' writes.
#include "platform/registry.h"

#include "registry_file.h"
#include "registry_hive.h"

namespace zym::registry {

namespace {

// The reason is optional for callers, so each report goes through this null check.
void setWhy(Status* why, Status s) {
  if (why) *why = s;
}

// The value of a key, or the reason there is none.
Status lookValue(const HiveData& d, std::string_view path, std::string_view name, const RegValue*& out) {
  // The pointer handed out refers to data inside d. It is valid only while d lives and is not
  // changed, so callers copy what they need before d goes away.
  const RegKeyData* k = d.key(path);
  if (!k) return Status::NotFound;
  out = HiveData::findValue(*k, name);
  return out ? Status::Ok : Status::NotFound;
}

// Common part of the typed reads: finds the value, checks its kind and has get copy the right
// field. The kinds are not converted, so reading a DWord as a string gives WrongKind and not its
// digits. why is set on success too.
template <typename T, typename Get>
std::optional<T> readAs(const HiveData& d, std::string_view path, std::string_view name, ValueKind kind,
                        Status* why, Get get) {
  const RegValue* v = nullptr;
  Status s = lookValue(d, path, name, v);
  if (s == Status::Ok && v->kind != kind) s = Status::WrongKind;
  setWhy(why, s);
  if (s != Status::Ok) return std::nullopt;
  return get(*v);
}

// The fields of the other kinds keep their defaults. putValue relies on this when it compares all
// fields, whatever the kind.
RegValue makeString(std::string_view name, std::string_view text) {
  RegValue v;
  v.name = name;
  v.kind = ValueKind::String;
  v.text = text;
  return v;
}

RegValue makeDWord(std::string_view name, uint32_t n) {
  RegValue v;
  v.name = name;
  v.kind = ValueKind::DWord;
  v.dword = n;
  return v;
}

RegValue makeBinary(std::string_view name, const std::vector<uint8_t>& bytes) {
  RegValue v;
  v.name = name;
  v.kind = ValueKind::Binary;
  v.bytes = bytes;
  return v;
}

// Sets a value in an existing key; changed only when it differs.
Status putValue(HiveData& d, std::string_view path, RegValue v, bool& changed) {
  // The key is not created when missing, so writing through a RegKey whose key has since been
  // deleted gives NotFound instead of bringing the key back.
  RegKeyData* k = d.key(path);
  if (!k) return Status::NotFound;
  const RegValue* old = HiveData::findValue(*k, v.name);
  // Writing the same kind and data again counts as success but leaves changed alone, so a
  // transaction made up of such writes stores nothing on commit.
  if (old && old->kind == v.kind && old->text == v.text && old->dword == v.dword && old->bytes == v.bytes)
    return Status::Ok;
  HiveData::setValue(*k, std::move(v));
  // changed is only ever raised here, not lowered, so the caller sets it to false beforehand.
  changed = true;
  return Status::Ok;
}

// A missing key and a missing value give the same NotFound, and changed stays as it was.
Status removeValue(HiveData& d, std::string_view path, std::string_view name, bool& changed) {
  RegKeyData* k = d.key(path);
  if (!k || !HiveData::eraseValue(*k, name)) return Status::NotFound;
  changed = true;
  return Status::Ok;
}

// Expects a path that has been through normalizeKeyPath, because the test for the root compares
// with the empty path.
Status removeKey(HiveData& d, std::string_view path, bool& changed) {
  // The hive's root cannot go.
  if (path.empty()) return Status::AccessDenied;
  if (!d.deleteKey(path)) return Status::NotFound;
  changed = true;
  return Status::Ok;
}

}  // namespace

// Returns string literals, so the pointer stays valid and must not be freed. A number outside the
// enumeration falls through to the last line.
const char* statusText(Status s) {
  switch (s) {
    case Status::Ok: return "The operation completed successfully";
    case Status::NotFound: return "The registry key or value does not exist";
    case Status::WrongKind: return "The registry value has another data type";
    case Status::AccessDenied: return "Access to the registry is denied";
    case Status::BadHive: return "The registry file is damaged and cannot be read";
    case Status::IoError: return "The registry file cannot be read or written";
  }
  return "Unknown registry error";
}

// ---- RegKey ----------------------------------------------------------------

std::optional<RegKey> RegKey::open(Hive hive, std::string_view path, Access access, bool create, Status* why) {
  // The normalized form is used for the check, the lookup and the stored path, so later calls on
  // the key need not normalize it again.
  std::string p = normalizeKeyPath(path);
  // A name with a line break can never be stored in the text format.
  if (!keyPathStorable(p)) {
    setWhy(why, Status::NotFound);
    return std::nullopt;
  }
  HiveFile file(hive);
  // Full access is checked even if the key exists and nothing is written yet, so a caller learns
  // here that the hive cannot be written, before its first write.
  if (access == Access::Full) {
    if (Status s = file.checkWritable(); s != Status::Ok) {
      setWhy(why, s);
      return std::nullopt;
    }
  }
  HiveData d;
  if (Status s = file.load(d); s != Status::Ok) {
    setWhy(why, s);
    return std::nullopt;
  }
  if (!d.keyExists(p)) {
    if (!create || access != Access::Full) {
      // Asking for creation without full access is a matter of rights and gives AccessDenied;
      // without the create flag the key is simply NotFound. An existing key opens either way.
      setWhy(why, create ? Status::AccessDenied : Status::NotFound);
      return std::nullopt;
    }
    Status s = modifyHive(hive, [&](HiveData& h, bool& changed) {
      // The key is looked up again because the test above ran on a separate copy of the hive, and
      // another process may have created the key since. In that case nothing is changed and the
      // open still succeeds.
      if (!h.keyExists(p)) {
        h.createKey(p);
        changed = true;
      }
      return Status::Ok;
    });
    if (s != Status::Ok) {
      setWhy(why, s);
      return std::nullopt;
    }
  }
  setWhy(why, Status::Ok);
  // The object holds just the hive, path and access, with no data or lock. It stays usable after
  // the key is deleted, but its reads then give NotFound.
  return RegKey(hive, std::move(p), access);
}

bool RegKey::valueExists(std::string_view name) const { return valueKind(name) != ValueKind::None; }

// None covers a missing value, a missing key and a hive that cannot be loaded. Callers that must
// tell these apart can use the read methods with why.
ValueKind RegKey::valueKind(std::string_view name) const {
  HiveData d;
  const RegValue* v = nullptr;
  if (HiveFile(hive_).load(d) != Status::Ok || lookValue(d, path_, name, v) != Status::Ok) return ValueKind::None;
  return v->kind;
}

// A load failure is passed on as its own status, so a damaged or unreadable hive is not mistaken
// for a missing value.
std::optional<std::string> RegKey::readString(std::string_view name, Status* why) const {
  HiveData d;
  if (Status s = HiveFile(hive_).load(d); s != Status::Ok) {
    setWhy(why, s);
    return std::nullopt;
  }
  // The lambda returns a copy, which is needed because the loaded hive ends with this call.
  return readAs<std::string>(d, path_, name, ValueKind::String, why, [](const RegValue& v) { return v.text; });
}

std::optional<uint32_t> RegKey::readDWord(std::string_view name, Status* why) const {
  HiveData d;
  if (Status s = HiveFile(hive_).load(d); s != Status::Ok) {
    setWhy(why, s);
    return std::nullopt;
  }
  return readAs<uint32_t>(d, path_, name, ValueKind::DWord, why, [](const RegValue& v) { return v.dword; });
}

// An existing value with no bytes gives an empty vector, while a missing one gives no result.
std::optional<std::vector<uint8_t>> RegKey::readBinary(std::string_view name, Status* why) const {
  HiveData d;
  if (Status s = HiveFile(hive_).load(d); s != Status::Ok) {
    setWhy(why, s);
    return std::nullopt;
  }
  return readAs<std::vector<uint8_t>>(d, path_, name, ValueKind::Binary, why,
                                      [](const RegValue& v) { return v.bytes; });
}

// The access chosen at open is enforced before the hive is touched. The change itself runs inside
// modifyHive on the data it supplies, not on a copy loaded earlier, and reports through changed
// whether anything differs.
Status RegKey::writeString(std::string_view name, std::string_view value) const {
  if (access_ != Access::Full) return Status::AccessDenied;
  return modifyHive(hive_, [&](HiveData& d, bool& changed) { return putValue(d, path_, makeString(name, value), changed); });
}

Status RegKey::writeDWord(std::string_view name, uint32_t value) const {
  if (access_ != Access::Full) return Status::AccessDenied;
  return modifyHive(hive_, [&](HiveData& d, bool& changed) { return putValue(d, path_, makeDWord(name, value), changed); });
}

Status RegKey::writeBinary(std::string_view name, const std::vector<uint8_t>& value) const {
  if (access_ != Access::Full) return Status::AccessDenied;
  return modifyHive(hive_, [&](HiveData& d, bool& changed) { return putValue(d, path_, makeBinary(name, value), changed); });
}

// Deleting a value that is not there gives NotFound, which a caller that just wants it gone can
// ignore.
Status RegKey::deleteValue(std::string_view name) const {
  if (access_ != Access::Full) return Status::AccessDenied;
  return modifyHive(hive_, [&](HiveData& d, bool& changed) { return removeValue(d, path_, name, changed); });
}

// The names are copied, so the list is a snapshot and values may be deleted while going through
// it. A load failure or a missing key gives an empty list, just like a key without values.
std::vector<std::string> RegKey::valueNames() const {
  std::vector<std::string> names;
  HiveData d;
  if (HiveFile(hive_).load(d) != Status::Ok) return names;
  if (const RegKeyData* k = d.key(path_))
    for (const auto& v : k->values) names.push_back(v.name);
  return names;
}

std::vector<std::string> RegKey::subkeyNames() const {
  HiveData d;
  if (HiveFile(hive_).load(d) != Status::Ok) return {};
  return d.subkeyNames(path_);
}

// An empty name would refer to this key itself, so it is answered with false. A deeper path works
// too: "A\B" below "Soft" looks for "Soft\A\B".
bool RegKey::hasSubkey(std::string_view name) const {
  std::string sub = normalizeKeyPath(name);
  if (sub.empty()) return false;
  HiveData d;
  if (HiveFile(hive_).load(d) != Status::Ok) return false;
  // The root has an empty path, and joining it would put a backslash in front of the name.
  return d.keyExists(path_.empty() ? sub : path_ + "\\" + sub);
}

// False also covers a hive that cannot be loaded, so it does not prove that the key is absent.
bool keyExists(Hive hive, std::string_view path) {
  HiveData d;
  if (HiveFile(hive).load(d) != Status::Ok) return false;
  return d.keyExists(normalizeKeyPath(path));
}

// Works from the path alone, without an open key and its access. The root is refused with
// AccessDenied by removeKey.
Status deleteKey(Hive hive, std::string_view path) {
  std::string p = normalizeKeyPath(path);
  return modifyHive(hive, [&](HiveData& d, bool& changed) { return removeKey(d, p, changed); });
}

// ---- Transaction ------------------------------------------------------------

struct Transaction::State {
  // Everything a transaction knows: the file it locks, the working copy in data that all reads and
  // edits use, and the flags that decide whether commit has to write.
  explicit State(Hive h) : file(h) {}
  HiveFile file;
  HiveData data;
  // The first failure of the start or the commit stays here. Errors of single edits, such as
  // NotFound, are returned but not kept, so one of them does not spoil the transaction.
  Status status = Status::Ok;
  bool committed = false;
  // Set once an edit really altered data.
  bool dirty = false;

  // Ok when changes may still be made.
  Status writable() const {
    // A stored failure is returned as it is. After a successful commit edits give IoError, since
    // the lock is gone and nothing would write them.
    if (status != Status::Ok) return status;
    return committed ? Status::IoError : Status::Ok;
  }
};

// The order matters: the hive is loaded after the lock is held, so the working copy cannot miss a
// write made under the lock between the two steps. Each step runs only if the one before
// succeeded. The constructor does not report failure itself, so callers should ask status.
Transaction::Transaction(Hive hive) : state_(std::make_unique<State>(hive)) {
  State& s = *state_;
  s.status = s.file.checkWritable();
  if (s.status == Status::Ok) s.status = s.file.lock();
  if (s.status == Status::Ok) s.status = s.file.load(s.data);
  // A transaction that could not start must not keep others waiting for the lock.
  if (s.status != Status::Ok) s.file.unlock();
}

// Leaving without commit drops the edits, as they exist only in the working copy. The default is
// written here because State is complete only in this source, and unique_ptr needs that to delete
// it.
Transaction::~Transaction() = default;

Status Transaction::status() const { return state_->status; }

// Looks at the working copy, so keys created or deleted earlier in this transaction are taken into
// account. False also stands for a failed transaction.
bool Transaction::keyExists(std::string_view path) const {
  return state_->status == Status::Ok && state_->data.keyExists(normalizeKeyPath(path));
}

Status Transaction::createKey(std::string_view path) {
  if (Status s = state_->writable(); s != Status::Ok) return s;
  std::string p = normalizeKeyPath(path);
  // Refused with the same status as in RegKey::open, because a name that cannot be written would
  // spoil the later store.
  if (!keyPathStorable(p)) return Status::NotFound;
  // Creating an existing key succeeds and leaves the transaction unmarked, so it causes no write.
  if (!state_->data.keyExists(p)) {
    state_->data.createKey(p);
    state_->dirty = true;
  }
  return Status::Ok;
}

Status Transaction::deleteKey(std::string_view path) {
  if (Status s = state_->writable(); s != Status::Ok) return s;
  bool changed = false;
  Status s = removeKey(state_->data, normalizeKeyPath(path), changed);
  // The flag is combined, not assigned; a later call that changes nothing must not hide an earlier
  // change from commit.
  state_->dirty |= changed;
  return s;
}

// Only the status is checked here, not whether the commit has happened, so reading stays possible
// after a successful commit and shows the data as committed.
std::vector<std::string> Transaction::subkeyNames(std::string_view path) const {
  if (state_->status != Status::Ok) return {};
  return state_->data.subkeyNames(normalizeKeyPath(path));
}

std::vector<std::string> Transaction::valueNames(std::string_view path) const {
  std::vector<std::string> names;
  if (state_->status != Status::Ok) return names;
  if (const RegKeyData* k = state_->data.key(normalizeKeyPath(path)))
    for (const auto& v : k->values) names.push_back(v.name);
  return names;
}

// None stands for a failed transaction as well as for a missing key or value.
ValueKind Transaction::valueKind(std::string_view path, std::string_view name) const {
  const RegValue* v = nullptr;
  if (state_->status != Status::Ok || lookValue(state_->data, normalizeKeyPath(path), name, v) != Status::Ok)
    return ValueKind::None;
  return v->kind;
}

// Sees this transaction's own writes before they are committed. If the transaction failed, why
// receives that stored status and the data is not consulted.
std::optional<std::string> Transaction::readString(std::string_view path, std::string_view name,
                                                   Status* why) const {
  if (state_->status != Status::Ok) {
    setWhy(why, state_->status);
    return std::nullopt;
  }
  return readAs<std::string>(state_->data, normalizeKeyPath(path), name, ValueKind::String, why,
                             [](const RegValue& v) { return v.text; });
}

std::optional<uint32_t> Transaction::readDWord(std::string_view path, std::string_view name, Status* why) const {
  if (state_->status != Status::Ok) {
    setWhy(why, state_->status);
    return std::nullopt;
  }
  return readAs<uint32_t>(state_->data, normalizeKeyPath(path), name, ValueKind::DWord, why,
                          [](const RegValue& v) { return v.dword; });
}

std::optional<std::vector<uint8_t>> Transaction::readBinary(std::string_view path, std::string_view name,
                                                            Status* why) const {
  if (state_->status != Status::Ok) {
    setWhy(why, state_->status);
    return std::nullopt;
  }
  return readAs<std::vector<uint8_t>>(state_->data, normalizeKeyPath(path), name, ValueKind::Binary, why,
                                      [](const RegValue& v) { return v.bytes; });
}

// Changes the working copy only; the file stays as it is until commit. The key must exist already,
// in the hive or through createKey earlier in this transaction, otherwise the result is NotFound.
Status Transaction::writeString(std::string_view path, std::string_view name, std::string_view value) {
  if (Status s = state_->writable(); s != Status::Ok) return s;
  bool changed = false;
  Status s = putValue(state_->data, normalizeKeyPath(path), makeString(name, value), changed);
  state_->dirty |= changed;
  return s;
}

Status Transaction::writeDWord(std::string_view path, std::string_view name, uint32_t value) {
  if (Status s = state_->writable(); s != Status::Ok) return s;
  bool changed = false;
  Status s = putValue(state_->data, normalizeKeyPath(path), makeDWord(name, value), changed);
  state_->dirty |= changed;
  return s;
}

// The bytes are copied into the working copy, so the caller's vector may change afterwards.
Status Transaction::writeBinary(std::string_view path, std::string_view name, const std::vector<uint8_t>& value) {
  if (Status s = state_->writable(); s != Status::Ok) return s;
  bool changed = false;
  Status s = putValue(state_->data, normalizeKeyPath(path), makeBinary(name, value), changed);
  state_->dirty |= changed;
  return s;
}

// A value written earlier in this transaction can be deleted again; dirty stays set, so commit
// still writes the file.
Status Transaction::deleteValue(std::string_view path, std::string_view name) {
  if (Status s = state_->writable(); s != Status::Ok) return s;
  bool changed = false;
  Status s = removeValue(state_->data, normalizeKeyPath(path), name, changed);
  state_->dirty |= changed;
  return s;
}

// Writes all edits in one store, or skips the write if nothing differs. Until this succeeds no
// edit counts as saved.
Status Transaction::commit() {
  State& s = *state_;
  if (s.status != Status::Ok) return s.status;
  // A repeated commit after a success does nothing and reports Ok. After a failed one the line
  // above returns the stored error, so the write is not tried again.
  if (s.committed) return Status::Ok;
  Status r = s.dirty ? s.file.store(s.data) : Status::Ok;
  // The lock is released after the store and not before, so that no other process that takes the
  // lock can load the old contents and overwrite these changes.
  s.file.unlock();
  s.committed = true;
  s.dirty = false;
  // A failed write ends the transaction as well; its changes are dropped.
  if (r != Status::Ok) s.status = r;
  return r;
}

}  // namespace zym::registry
