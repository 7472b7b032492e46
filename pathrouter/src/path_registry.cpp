/*
 * Keeps transport paths as registry keys and turns an id into an open key, a key into usable
 * values, and a request for a new path into a freshly numbered key. Lookup walks the user hive
 * before the machine hive, and what it opens can be passed to readStoredPath, which puts the
 * configuration through blockForProvider before handing it out. Creation runs inside one
 * transaction that covers the id counter and the new key together. Both hives share the id space
 * by split: ids from kFirstUserId up are given out in the user hive, lower ones in the machine
 * hive.
 */
#include "path_registry.h"

#include <cstring>
#include <set>

namespace zym::router {

using registry::Access;
using registry::Hive;
using registry::RegKey;
using registry::Status;

// Anything other than PATH_TYPE_PARALLEL gives the serial list, so an invalid type is not reported
// here.
std::string providerListKey(int32_t pathType) {
  return std::string(kRootKey) + (pathType == PATH_TYPE_PARALLEL ? "\\Parallel" : "\\Serial");
}

TpResult findPathKey(uint32_t id, Access access, std::optional<FoundPath>* found) {
  struct ListRow {
    Hive hive;
    int32_t type;
  };
  static constexpr ListRow kOrder[] = {
      {Hive::CurrentUser, PATH_TYPE_PARALLEL},
      {Hive::CurrentUser, PATH_TYPE_SERIAL},
      {Hive::LocalMachine, PATH_TYPE_PARALLEL},
      {Hive::LocalMachine, PATH_TYPE_SERIAL},
  };
  // Cleared first, so a caller never sees an earlier result next to an error code.
  found->reset();
  const std::string name = pathKeyName(id);
  for (const auto& row : kOrder) {
    // Listing needs read access only: a non-administrator who cannot write
    // the machine hive must still learn that the path is machine-wide (4),
    // not that it is missing (11). The path key itself gets the access asked.
    auto list = RegKey::open(row.hive, pathListKey(row.type), Access::Read);
    if (!list) continue;  // a list that does not open counts as empty
    bool hit = false;
    // Exact text: a key named "0042" is not path 42.
    for (const auto& sub : list->subkeyNames())
      if (sub == name) hit = true;
    if (!hit) continue;
    // Tested only after the id was found, so an unknown id still ends as PR_INVALID_PATH_ID.
    // Without this test the open below could fail for a non-administrator and the loop would run
    // on to that same misleading answer.
    if (access == Access::Full && row.hive == Hive::LocalMachine && !zym::isUserAdmin()) return PR_CONFIG;
    auto key = RegKey::open(row.hive, pathListKey(row.type) + "\\" + name, access);
    if (!key) continue;
    *found = FoundPath{*key, row.type};
    return PR_OK;
  }
  return PR_INVALID_PATH_ID;
}

Hive hiveForNewPaths() { return zym::isUserAdmin() ? Hive::LocalMachine : Hive::CurrentUser; }

bool readStoredPath(const RegKey& key, StoredPath* out, Status* why) {
  Status st = Status::Ok;
  // A missing value is a success with empty text; any other status is kept in st and stops the
  // read. On failure *out may already hold the values read before.
  auto readText = [&](std::string_view name, std::string* into) {
    Status s = Status::Ok;
    auto v = key.readString(name, &s);
    if (v) {
      *into = *v;
      return true;
    }
    if (s == Status::NotFound) {
      into->clear();
      return true;
    }
    st = s;
    return false;
  };
  if (!readText(kTransportProvider, &out->provider) || !readText(kUserName, &out->userName)) {
    if (why) *why = st;
    return false;
  }
  Status s = Status::Ok;
  auto config = key.readBinary(kConfiguration, &s);
  if (!config && s != Status::NotFound) {
    if (why) *why = s;
    return false;
  }
  // A missing value arrives here as nullopt and becomes the never-configured block.
  out->config = blockForProvider(config);
  if (why) *why = Status::Ok;
  return true;
}

std::vector<uint8_t> blockForProvider(const std::optional<std::vector<uint8_t>>& stored) {
  if (!stored || stored->size() < 2 || stored->size() > 0xFFFF) return kUnconfiguredBlock;
  // The size word is stored low byte first. Bytes 08 00 claim 8: with 8 or more bytes stored the
  // block is returned whole, with 3 stored it is replaced by 02 00.
  const size_t claimed = (*stored)[0] | ((*stored)[1] << 8);
  if (claimed > stored->size()) return kUnconfiguredBlock;
  return *stored;
}

namespace {
uint32_t initialLastPathId(Hive hive) { return hive == Hive::CurrentUser ? kFirstUserId : 0; }
}  // namespace

bool prepareLastPathId(Hive hive) {
  auto root = RegKey::open(hive, kRootKey, Access::Full, /*create=*/true);
  if (!root) return false;
  // Tests for presence, not for the number, so a stored 0 is kept.
  if (root->readDWord(kLastPathId)) return true;
  return root->writeDWord(kLastPathId, initialLastPathId(hive)) == Status::Ok;
}

std::optional<uint32_t> createPath(Hive hive, int32_t pathType, std::string_view userName,
                                   std::string_view provider, std::string* error) {
  auto fail = [&](std::string text) -> std::optional<uint32_t> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  registry::Transaction tx(hive);
  if (tx.status() != Status::Ok)
    return fail(std::string("cannot lock the registry: ") + registry::statusText(tx.status()));
  const std::string root(kRootKey);
  // Falls back to the same seed as prepareLastPathId, so the first id is 1 in an empty machine
  // hive and kFirstUserId + 1 in an empty user hive.
  uint32_t last = tx.readDWord(root, kLastPathId).value_or(initialLastPathId(hive));

  const bool user = hive == Hive::CurrentUser;
  auto next = [&](uint32_t id) -> uint32_t {
    uint32_t n = id + 1;
    if (user && n < kFirstUserId) n = kFirstUserId;  // also after a wrap at 2^32
    // Machine ids form a ring: after kFirstUserId - 1 comes 0.
    if (!user && n >= kFirstUserId) n = 0;
    return n;
  };
  // Names from both lists count, because findPathKey searches by id alone: a serial path sharing
  // its id with a parallel one in the same hive would be hidden behind it.
  std::set<std::string> takenNames;
  for (int32_t type : {PATH_TYPE_PARALLEL, PATH_TYPE_SERIAL})
    for (auto& sub : tx.subkeyNames(pathListKey(type))) takenNames.insert(std::move(sub));
  auto taken = [&](uint32_t id) { return takenNames.count(pathKeyName(id)) != 0; };
  // A machine hive has 10000 ids; a user hive far more than it can hold.
  uint32_t id = next(last);
  for (uint32_t tries = 0; taken(id); ++tries) {
    if (tries >= kFirstUserId) return fail("every path id is taken");
    id = next(id);
  }

  const std::string key = pathListKey(pathType) + "\\" + pathKeyName(id);
  // Each step runs only if the one before succeeded, so the first error skips the commit and is
  // the one reported.
  Status st = tx.writeDWord(root, kLastPathId, id);
  if (st == Status::Ok) st = tx.createKey(key);
  if (st == Status::Ok) st = tx.writeString(key, kUserName, userName);
  if (st == Status::Ok) st = tx.writeString(key, kTransportProvider, provider);
  if (st == Status::Ok) st = tx.writeBinary(key, kConfiguration, kUnconfiguredBlock);
  if (st == Status::Ok) st = tx.commit();
  if (st != Status::Ok) return fail(registry::statusText(st));
  return id;
}

}  // namespace zym::router
