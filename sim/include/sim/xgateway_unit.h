// "x-gateway-unit": one whole simulated X-family gateway on one COM port: its
// carrier board (boot monitor and firmware speaking KRQCOM) and, while the
// firmware runs, the gateway frames to the S-family modules in its two slots
// on the same line. Each slot's module carries a flash (SFlashModule), so a
// firmware download through the gateway lands in it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sim/sflash.h"
#include "sim/xgateway.h"
#include "sim/xgateway_board.h"

namespace zym::sim {

class XGatewayUnit {
 public:
  XGatewayUnit();
  ~XGatewayUnit();
  XGatewayUnit(const XGatewayUnit&) = delete;
  XGatewayUnit& operator=(const XGatewayUnit&) = delete;

  // Starts the board on a pseudo-terminal mapped as comName ("COM5") and
  // waits (real time, bounded) until both slot modules run.
  bool start(std::string_view comName, const XBoardOptions& options = {}, std::string* error = nullptr);
  void stop();

  XGatewayBoard& board() { return board_; }
  XGateway& gateway() { return gateway_; }
  SFlashModule& flash(int slot) { return *flash_[slot & 1]; }

 private:
  XGateway gateway_;
  std::unique_ptr<SFlashModule> flash_[2];
  XGatewayBoard board_;
};

}  // namespace zym::sim
