/*
 * Sends one frame through the router's write function, resuming after partial writes, and fetches
 * received bytes in bounded chunks. WriteFrame sends what MakeFrame last stored in out_, so
 * MakeFrame has to come first. A router failure ends in a message box, a stalled line only in
 * debug output.
 */
#include "serial_channel.h"

#include <algorithm>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ui.h"

namespace trelvo {
namespace {

namespace ui = zym::ui;

constexpr uint32_t kPreWritePauseMs = 2;
constexpr uint16_t kWriteTimeoutMs = 100;
constexpr const char* kTransportError = "Transport Error";

}  // namespace

bool SER::WriteFrame(uint64_t giveUpAtMs) {
  zym::Clock& c = zym::clock();
  c.sleepMs(kPreWritePauseMs);
  size_t written = 0;
  while (written < out_.size()) {
    uint16_t count = static_cast<uint16_t>(out_.size() - written);
    const int32_t r = api_.SerialWrite(path_, out_.data() + written, &count, kWriteTimeoutMs);
    if (r != 0) {
      ui::messageBox(kTransportError, RouterErrorText(r), ui::Buttons::Ok, ui::Icon::Error);
      return false;
    }
    // Clamping the reported count to the bytes left keeps written at or below out_.size(); beyond
    // it, the unsigned subtractions would wrap.
    written += std::min<size_t>(count, out_.size() - written);
    if (count == 0) {
      // The deadline is checked only after a write that took nothing, so a slow line that keeps
      // taking bytes may finish after giveUpAtMs.
      if (c.nowMs() >= giveUpAtMs) {
        zym::debug::output("trelvo: the line took " + std::to_string(written) + " of " +
                           std::to_string(out_.size()) + " bytes of a frame; frame abandoned");
        return false;
      }
      c.sleepMs(1);
    }
  }
  return true;
}

size_t SER::ReadChunk(uint8_t* out, uint16_t timeoutMs, size_t most) {
  const size_t limit = std::min(most, kChunk);
  if (limit == 0) return 0;
  uint16_t count = static_cast<uint16_t>(limit);
  const int32_t r = api_.SerialRead(path_, out, &count, timeoutMs);
  if (r != 0) {
    if (!readErrorShown_) {
      readErrorShown_ = true;
      ui::messageBox(kTransportError, RouterErrorText(r), ui::Buttons::Ok, ui::Icon::Error);
    }
    return 0;
  }
  return std::min<size_t>(count, limit);
}

}  // namespace trelvo
