// The COM port of the carrier-board fallback: SER opens the port at 57600
// baud, 8N1, without flow control and with DTR and RTS low, and offers the
// three operations the boot-monitor dialogue and the XMODEM sender need.
// They talk to a SerialLine, so tests can stand a scripted line in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial.h"

namespace zym::vrx {

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Whatever is queued now, without waiting (empty when nothing is).
  virtual std::vector<uint8_t> ReadPending() = 0;
  virtual void WriteBytes(std::span<const uint8_t> bytes) = 0;
  // Drops what has arrived and not been read.
  virtual void DiscardInput() = 0;
  // True once the device went away; a dialogue ends at once then.
  virtual bool Vanished() const = 0;
  // Marks the start of one host Run step (a port error is shown at most once
  // per step, so a broken line does not stack boxes).
  virtual void BeginStep() {}

  void WriteText(std::string_view text) {
    WriteBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
};

class SER : public SerialLine {
 public:
  // Opens and configures portName ("COM3"); ok tells whether that worked.
  // An object with ok == false holds no port and is released by its owner.
  SER(std::string_view portName, bool& ok);
  ~SER() override;
  SER(const SER&) = delete;
  SER& operator=(const SER&) = delete;

  std::vector<uint8_t> ReadPending() override;
  void WriteBytes(std::span<const uint8_t> bytes) override;
  void DiscardInput() override;
  bool Vanished() const override;
  void BeginStep() override;

  // Shows the port error to the engineer ("Programfel COM"), once per step.
  void ReportError(const serial::Error& error);
  // Why the constructor failed.
  const serial::Error& OpenError() const { return openError_; }

 private:
  void noteFailure(const serial::Error& error);

  mutable std::mutex lock_;
  std::unique_ptr<serial::Port> port_;
  serial::Error openError_;
  bool vanished_ = false;
  bool reportedThisStep_ = false;
};

// The port settings SER applies.
serial::Settings SerSettings();

}  // namespace zym::vrx
