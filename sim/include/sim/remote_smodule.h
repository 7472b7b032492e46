// A simulated S-family module behind a parallel path of the remote server.
// Needs the smodule peer in the build.
#pragma once

#include <memory>

#include "sim/remote_server.h"
#include "sim/smodule.h"

namespace zym::sim {

class SModuleDualPort : public DualPortMemory {
 public:
  // Starts the module's own thread.
  SModuleDualPort() { module_.start(); }
  ~SModuleDualPort() override { module_.stop(); }
  void read(uint16_t address, uint8_t* out, uint16_t length) override { module_.hostRead(address, out, length); }
  void write(uint16_t address, const uint8_t* data, uint16_t length) override {
    module_.hostWrite(address, data, length);
  }
  // The module latches its indication events, as an interrupt line would:
  // a change that came before the wait ends it at once.
  bool waitModuleRegister(uint8_t, std::chrono::milliseconds timeout) override {
    return module_.waitIndication(static_cast<uint32_t>(timeout.count()));
  }
  void setResetLine(bool high) override { module_.setResetLine(high); }
  void setLed(uint8_t state) override { module_.setLed(state); }
  SModule& module() { return module_; }

 private:
  SModule module_;
};

}  // namespace zym::sim
