// Loads the real vrsgate.so and fetches its exports by name, as the X-family
// plug-in binds it.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/dynlib.h"
#include "zym/vrsgate.h"

namespace zym::testing {

class GatewayLibrary {
 public:
  GatewayLibrary() {
    std::string error;
    auto l = dynlib::Library::load("vrsgate.so", &error);
    if (!l) throw std::runtime_error(error);
    lib_ = std::move(*l);
  }
  template <class F>
  F fn(const char* name) const {
    auto f = lib_.function<F>(name);
    if (!f) throw std::runtime_error(std::string("vrsgate.so lacks ") + name);
    return f;
  }

 private:
  dynlib::Library lib_;
};

inline const GatewayLibrary& gatewayLibrary() {
  static GatewayLibrary lib;
  return lib;
}

}  // namespace zym::testing

#define GATE(name) ::zym::testing::gatewayLibrary().fn<name##Fn>(#name)
#define GATE_AS(type, name) ::zym::testing::gatewayLibrary().fn<type>(#name)
