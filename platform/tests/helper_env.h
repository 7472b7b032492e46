// Test helper: sets (or, with a null value, removes) an environment variable
// for one scope and restores what was there before.
#pragma once

#include <optional>
#include <string>

namespace zym::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace zym::testing
