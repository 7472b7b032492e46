// Serial ports by their Windows names.
//
// "COMn" opens the device named by value "COMn" of machine-hive key
// \SOFTWARE\ZYM\Platform\Serial Ports, else /dev/ttyS<n-1>. Ports are always
// raw (no echo, no flow control), opened exclusively (flock + TIOCEXCL), and
// every transfer has one deadline.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/channel.h"

namespace zym::serial {

enum class Parity { None, Odd, Even };
enum class StopBits { One, Two };

struct Settings {
  uint32_t baud = 57600;
  int dataBits = 8;
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  bool dtr = true;
  bool rts = true;
};

enum class ErrorKind {
  None,
  NoSuchPort,
  PortInUse,
  NoPermission,  // EACCES: the user is not in group dialout
  Vanished,      // EIO/ENXIO: the device went away while open
  BadSettings,
  Io,
};

struct Error {
  ErrorKind kind = ErrorKind::None;
  int sysErrno = 0;
  std::string message;  // "Cannot open COM3 (/dev/ttyS2): permission denied (add the user to group dialout)"
};

// Device path for a port name ("COM3" -> mapping or /dev/ttyS2); a name that
// starts with '/' is taken as a device path.
std::optional<std::string> devicePath(std::string_view portName);

class Port : public ByteChannel {
 public:
  static std::unique_ptr<Port> open(std::string_view portName, const Settings& settings, Error* error = nullptr);
  ~Port() override;

  bool configure(const Settings& settings, Error* error = nullptr);
  IoResult read(std::span<uint8_t> buf, Millis timeout) override;
  IoResult write(std::span<const uint8_t> buf, Millis timeout) override;
  size_t available() override;
  void purge() override;
  // Reads what is queued, without waiting.
  IoResult readQueued(std::span<uint8_t> buf);
  size_t inQueue();
  size_t outQueue();
  bool setDtr(bool on);
  bool setRts(bool on);
  // The vanished device and other errors seen last.
  const Error& lastError() const { return last_; }
  const std::string& name() const { return name_; }
  int fd() const { return fd_; }

 private:
  Port() = default;
  int fd_ = -1;
  int lockFd_ = -1;
  std::string name_;
  std::string device_;
  Error last_;
};

}  // namespace zym::serial
