// SER: the COM port of the library, over the platform's serial port.
//
// Not locked itself: the library's port slot holds its lock across every
// read, write and the close, and swaps or clears the port under it, so a
// request never uses a closed port but finds none.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "zym/vrs.h"

namespace zym::vrcwire {

class SER {
 public:
  enum class WriteResult { Ok, Failed, Vanished };

  // Opens the named port at 38400 baud, 8 data bits, no parity, 1 stop
  // bit, raw, no flow control, DTR and RTS off, and drops whatever is
  // queued in either direction. Null when the port cannot be opened or set.
  static std::unique_ptr<SER> open(const std::string& name, std::string* error = nullptr);

  // Everything already queued, without waiting; empty when nothing is.
  // vanished tells that the device has gone.
  std::vector<uint8_t> Read(bool* vanished = nullptr);
  // Writes every byte or fails when its deadline passes first.
  WriteResult Write(std::span<const uint8_t> bytes);
  // The 288 mail bytes and their CRC, after a pause of 2 ms.
  WriteResult SendMail(const Mail& mail);

 private:
  explicit SER(std::unique_ptr<serial::Port> port) : port_(std::move(port)) {}
  std::unique_ptr<serial::Port> port_;
};

}  // namespace zym::vrcwire
