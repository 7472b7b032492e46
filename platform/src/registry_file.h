// Internal to the registry stand-in: the file behind one hive, its lock and
// its atomic replacement.
#pragma once

#include <functional>
#include <string>

#include "registry_hive.h"

namespace zym::registry {

class HiveFile {
 public:
  explicit HiveFile(Hive h);
  ~HiveFile();
  HiveFile(const HiveFile&) = delete;
  HiveFile& operator=(const HiveFile&) = delete;

  Hive hive() const { return hive_; }
  const std::string& path() const { return path_; }

  // Reads and parses the file; a missing file is an empty hive.
  Status load(HiveData& out) const;
  // AccessDenied unless this process may replace the file: the file (when it
  // exists) and its folder (or the nearest existing ancestor) must be writable.
  Status checkWritable() const;
  // Takes the hive lock (flock on "<hive>.lock"), creating the folder when
  // missing. Waits a bounded time for another holder.
  Status lock();
  void unlock();
  bool locked() const { return lockFd_ >= 0; }
  // Writes the whole hive to a temporary file beside it, fsyncs it and
  // renames it over the hive. Needs the lock.
  Status store(const HiveData& data) const;

 private:
  Hive hive_;
  std::string path_;
  int lockFd_ = -1;
};

// Lock, re-read, change, write once (only when change reports a change).
Status modifyHive(Hive h, const std::function<Status(HiveData&, bool& changed)>& change);

}  // namespace zym::registry
