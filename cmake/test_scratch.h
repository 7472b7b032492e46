// Test helper (every test program may include it): a scratch folder of one
// fixture. It is made fresh by mkdtemp below $TMPDIR (else /tmp), so no other
// user and no other run of the suite can foresee its name or make it first,
// and it goes with everything in it when the object ends. Only the process
// that made it removes it: a forked child that ends normally leaves it to its
// parent.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zym::testing {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix = "zym-test") {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
      throw std::runtime_error("cannot make a scratch folder " + templ + ": " + std::strerror(errno));
    path_ = templ;
  }
  ~ScratchFolder() {
    if (::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  // The folder the scratch folder was made in ($TMPDIR, else /tmp).
  std::filesystem::path base() const { return path_.parent_path(); }

 private:
  std::filesystem::path path_;
  pid_t owner_ = ::getpid();
};

}  // namespace zym::testing
