// The dual-port memory engine's operations over a router path.
#pragma once

#include "dpram_engine.h"
#include "handlers/router_api.h"

namespace zym::access {

// Adapts one router path to the memory interface the engine works through: each override adds the
// stored path, forwards its arguments unchanged and hands the router's result straight back. The
// function table and the path are borrowed, so both must outlive the port, which neither opens,
// closes nor destroys them.
class RouterPort : public dpram::MemoryPort {
 public:
  RouterPort(const RouterApi& api, TpPath* path) : api_(api), path_(path) {}
  int32_t read(uint16_t address, uint8_t* buffer, uint16_t length) override {
    return api_.ParallelRead(path_, address, buffer, length);
  }
  int32_t write(uint16_t address, const uint8_t* buffer, uint16_t length) override {
    return api_.ParallelWrite(path_, address, buffer, length);
  }
  int32_t verifyRead(uint16_t address, uint8_t* buffer, uint16_t length, uint16_t tries) override {
    return api_.ParallelVerifyRead(path_, address, buffer, length, tries);
  }
  int32_t verifyWrite(uint16_t address, const uint8_t* buffer, uint16_t length, uint16_t tries) override {
    return api_.ParallelVerifyWrite(path_, address, buffer, length, tries);
  }
  int32_t providerCommand(PscBlock* block) override { return api_.ProviderSpecificCommand(path_, block); }

 private:
  const RouterApi& api_;
  TpPath* path_;
};

}  // namespace zym::access
