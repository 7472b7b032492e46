// The dual-port memory engine's operations over the serial gateway: memory
// accesses cut into gateway memory commands of at most 200 bytes, and of the
// provider commands only the module's reset line.
#pragma once

#include "dpram_engine.h"
#include "gateway_link.h"

namespace zym::vrsgate {

inline constexpr uint16_t kMemoryPiece = 200;

class GatewayPort : public dpram::MemoryPort {
 public:
  GatewayPort(const RouterApi& api, GatewayHandle& h, Clock& clock = zym::clock())
      : h_(h), link_(api, h, clock) {}

  int32_t read(uint16_t address, uint8_t* buffer, uint16_t length) override;
  int32_t write(uint16_t address, const uint8_t* buffer, uint16_t length) override;
  int32_t verifyRead(uint16_t address, uint8_t* buffer, uint16_t length, uint16_t tries) override;
  int32_t verifyWrite(uint16_t address, const uint8_t* buffer, uint16_t length, uint16_t tries) override;
  // Code 1 (reset line) only; every answer leaves the block's length at 0.
  int32_t providerCommand(PscBlock* block) override;

 private:
  int32_t readPieces(uint8_t command, uint16_t address, uint8_t* buffer, uint16_t length, const uint16_t* tries);
  int32_t writePieces(uint8_t command, uint16_t address, const uint8_t* buffer, uint16_t length,
                      const uint16_t* tries);

  GatewayHandle& h_;
  GatewayLink link_;
};

}  // namespace zym::vrsgate
