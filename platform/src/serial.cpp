// Serial ports on termios: raw, exclusive, poll-based with one deadline per
// transfer.
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/registry.h"
#include "serial_termios.h"

namespace zym::serial {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Value names under this key are COM names such as COM3; devicePath takes the text stored there as
// the device to open.
constexpr std::string_view kMappingKey = "\\SOFTWARE\\ZYM\\Platform\\Serial Ports";

// "COM3" (any case) -> 3; 0 when the name is not a COM port name.
unsigned comNumber(std::string_view name) {
  if (name.size() < 4) return 0;
  for (size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  unsigned n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    n = n * 10 + static_cast<unsigned>(name[i] - '0');
    // Tested after every digit, so n never passes 99999 and cannot overflow however long the name
    // is. COM0 gives 0 and so counts as no port name.
    if (n > 9999) return 0;
  }
  return n;
}

// "Cannot open COM3 (/dev/ttyS2)", or just the path when the name is one.
std::string portLabel(std::string_view name, std::string_view device) {
  std::string s(name);
  if (!device.empty() && device != name) s += " (" + std::string(device) + ")";
  return s;
}

bool setError(Error* out, ErrorKind kind, int err, std::string message) {
  // A caller may pass a null out; the message is then dropped.
  if (out) *out = Error{kind, err, std::move(message)};
  return false;
}

Error openError(std::string_view name, std::string_view device, int err) {
  std::string head = "Cannot open " + portLabel(name, device) + ": ";
  switch (err) {
    case EACCES:
    case EPERM:
      return {ErrorKind::NoPermission, err, head + "permission denied (add the user to group dialout)"};
    // A plain open refused by TIOCEXCL gives EBUSY, and Port::open turns a refused flock into
    // EBUSY too, so both kinds of lock end as PortInUse.
    case EBUSY:
    case EWOULDBLOCK:
      return {ErrorKind::PortInUse, err, head + "port in use"};
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return {ErrorKind::NoSuchPort, err, head + "no such port"};
    default:
      return {ErrorKind::Io, err, head + std::strerror(err)};
  }
}

// termios takes codes, not numbers, so a rate must match an entry exactly: 9600 gives B9600, while
// 9601 gives false and leaves *out unset.
bool baudConstant(uint32_t baud, speed_t* out) {
  static constexpr struct {
    uint32_t rate;
    speed_t code;
  } kRates[] = {
      {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
      {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& r : kRates)
    if (r.rate == baud) {
      *out = r.code;
      return true;
    }
  return false;
}

// These errno values count as a device that went away; the callers use this to report Vanished
// instead of Io or BadSettings.
bool isVanishedErrno(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

}  // namespace

namespace detail {

// Both checks come before the first change to tio, so on false it is still as the caller passed
// it. why may be null.
bool makeTermios(const Settings& s, termios& tio, std::string* why) {
  speed_t speed;
  if (!baudConstant(s.baud, &speed)) {
    if (why) *why = "unsupported baud rate " + std::to_string(s.baud);
    return false;
  }
  if (s.dataBits < 5 || s.dataBits > 8) {
    if (why) *why = "unsupported number of data bits " + std::to_string(s.dataBits);
    return false;
  }
  ::cfmakeraw(&tio);
  // cfmakeraw clears IXON but not IXOFF, IXANY or INPCK, which could be left over from an earlier
  // user of the port.
  tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  // tio starts from the port's current settings, so the old framing bits must go before the wanted
  // ones are set; a stale CSTOPB or PARODD would otherwise survive.
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // CLOCAL ignores the carrier line, so a cable without it works; CREAD turns the receiver on.
  tio.c_cflag |= CLOCAL | CREAD;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // The range check above keeps the index within 0 to 3: 7 data bits pick kSizes[2], which is CS7.
  tio.c_cflag |= kSizes[s.dataBits - 5];
  if (s.parity != Parity::None) {
    // PARENB without PARODD means even parity. INPCK is what makes the driver check the parity of
    // incoming bytes.
    tio.c_cflag |= PARENB;
    if (s.parity == Parity::Odd) tio.c_cflag |= PARODD;
    tio.c_iflag |= INPCK;
  }
  if (s.stopBits == StopBits::Two) tio.c_cflag |= CSTOPB;
  // Reads never block in the driver: waits are done with poll.
  tio.c_cc[VMIN] = 0;
  // With both at 0, a read that finds nothing returns 0, so the read loops must not take 0 for end
  // of file.
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  return true;
}

}  // namespace detail

// A name starting with '/' is passed on unchanged, without checking that it exists. A COM name
// goes to the registry first and then to the numbered device: COM3 falls back to /dev/ttyS2,
// because COM counts from 1 and ttyS from 0. Other names give nullopt.
std::optional<std::string> devicePath(std::string_view portName) {
  if (!portName.empty() && portName.front() == '/') return std::string(portName);
  unsigned n = comNumber(portName);
  if (n == 0) return std::nullopt;
  // Rebuilt from the number, so "com3" and "COM03" both look up the value COM3.
  std::string value = "COM" + std::to_string(n);
  if (auto key = registry::RegKey::open(registry::Hive::LocalMachine, kMappingKey, registry::Access::Read)) {
    if (auto mapped = key->readString(value); mapped && !mapped->empty()) return *mapped;
  }
  return "/dev/ttyS" + std::to_string(n - 1);
}

// Line settings are changed last, once both locks are dealt with, so a port locked by another
// process keeps its settings. Each failure returns null with the descriptor closed, and fills
// *error when it is given.
std::unique_ptr<Port> Port::open(std::string_view portName, const Settings& settings, Error* error) {
  auto device = devicePath(portName);
  if (!device) {
    setError(error, ErrorKind::NoSuchPort, ENOENT,
             "Cannot open " + std::string(portName) + ": no such port");
    return nullptr;
  }
  // O_NONBLOCK keeps open from waiting for a carrier and makes a full output queue answer EAGAIN,
  // which the poll loop in write relies on. O_NOCTTY keeps the port from becoming the controlling
  // terminal, and O_CLOEXEC keeps started programs from inheriting the port and its lock.
  int fd = ::open(device->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Error e = openError(portName, *device, errno);
    if (error) *error = e;
    return nullptr;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    setError(error, ErrorKind::NoSuchPort, ENOTTY,
             "Cannot open " + portLabel(portName, *device) + ": not a serial port");
    return nullptr;
  }
  // Exclusive use: flock keeps out other processes that lock too (root
  // included, whom TIOCEXCL does not stop); TIOCEXCL keeps out plain opens.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The error is built before the close, which may overwrite errno.
    Error e = openError(portName, *device, errno == EWOULDBLOCK ? EBUSY : errno);
    ::close(fd);
    if (error) *error = e;
    return nullptr;
  }
  // ENOTTY and EINVAL mean that this terminal does not support the request; the flock lock alone
  // then guards the port.
  if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
    Error e = openError(portName, *device, errno);
    ::close(fd);
    if (error) *error = e;
    return nullptr;
  }
  std::unique_ptr<Port> port(new Port());
  // From here the Port owns fd, so if configure fails its destructor clears the exclusive flag and
  // closes the descriptor.
  port->fd_ = fd;
  port->name_ = std::string(portName);
  port->device_ = *device;
  if (!port->configure(settings, error)) return nullptr;
  return port;
}

Port::~Port() {
  if (fd_ >= 0) {
    // A pseudo-terminal keeps its exclusive flag while the other side is
    // open; clear it so the next user can open the port again.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool Port::configure(const Settings& s, Error* error) {
  const std::string label = portLabel(name_, device_);
  // Keeps each failure in last_ as well, so it can be read later even when the caller passed no
  // error.
  auto fail = [&](ErrorKind kind, int err, const std::string& why) {
    last_ = Error{kind, err, "Cannot configure " + label + ": " + why};
    if (error) *error = last_;
    return false;
  };
  // The current settings are read first because makeTermios changes selected fields and leaves the
  // rest as they are.
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0)
    return fail(isVanishedErrno(errno) ? ErrorKind::Vanished : ErrorKind::Io, errno, std::strerror(errno));
  std::string why;
  if (!detail::makeTermios(s, tio, &why)) return fail(ErrorKind::BadSettings, EINVAL, why);
  // TCSANOW applies the settings at once, without waiting for queued output to drain.
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
    return fail(isVanishedErrno(errno) ? ErrorKind::Vanished : ErrorKind::BadSettings, errno, std::strerror(errno));
  // The first line that fails ends the call with its error already in last_; the termios settings
  // are in force by then and are not rolled back.
  if (!setDtr(s.dtr) || !setRts(s.rts)) {
    if (error) *error = last_;
    return false;
  }
  return true;
}

namespace {
// Pseudo-terminals have no modem lines; they answer ENOTTY or EINVAL.
bool setModemLine(int fd, int line, bool on, Error* last, const std::string& label) {
  // TIOCMBIS and TIOCMBIC touch just the bit given, so changing DTR leaves RTS alone. errno is
  // looked at only after a failed ioctl.
  if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0 || errno == ENOTTY || errno == EINVAL) return true;
  int err = errno;
  *last = Error{isVanishedErrno(err) ? ErrorKind::Vanished : ErrorKind::Io, err,
                "Cannot set the modem lines of " + label + ": " + std::strerror(err)};
  return false;
}
}  // namespace

bool Port::setDtr(bool on) { return setModemLine(fd_, TIOCM_DTR, on, &last_, portLabel(name_, device_)); }
bool Port::setRts(bool on) { return setModemLine(fd_, TIOCM_RTS, on, &last_, portLabel(name_, device_)); }

namespace {
// count carries the bytes moved before the failure, so a caller does not lose a partial transfer.
IoResult vanished(Error* last, const std::string& label, size_t count, int err) {
  *last = Error{ErrorKind::Vanished, err, label + ": the device is gone"};
  return IoResult{count, err, last->message};
}
IoResult ioFailure(Error* last, const std::string& label, size_t count, int err, const char* what) {
  *last = Error{ErrorKind::Io, err, label + ": " + what + " failed: " + std::strerror(err)};
  return IoResult{count, err, last->message};
}
}  // namespace

// A timeout is no error here: the result holds the bytes so far with code 0, so callers must
// compare the count. If 10 bytes are wanted and 4 arrive before silence, the count is 4 with code
// 0; if the device vanishes instead, the count is still 4 but an error comes with it. The queue is
// read before the first wait, so a zero timeout still collects what has arrived.
IoResult Port::read(std::span<uint8_t> buf, Millis timeout) {
  // Fixed once for the whole transfer; bytes that trickle in do not extend it.
  const auto deadline = SteadyClock::now() + timeout;
  size_t got = 0;
  bool hangup = false;
  while (got < buf.size()) {
    ssize_t n = ::read(fd_, buf.data() + got, buf.size() - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      // Data was still queued, so the next empty read must poll again before the device is
      // declared gone.
      hangup = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      if (isVanishedErrno(errno)) return vanished(&last_, portLabel(name_, device_), got, errno);
      return ioFailure(&last_, portLabel(name_, device_), got, errno, "read");
    }
    // Nothing queued (raw mode with VMIN 0 answers 0, not EAGAIN).
    if (hangup) return vanished(&last_, portLabel(name_, device_), got, EIO);
    short revents = 0;
    const int r = io::waitReady(fd_, POLLIN, deadline, -1, &revents);
    if (r < 0) return ioFailure(&last_, portLabel(name_, device_), got, errno, "poll");
    if (r == 0) break;
    // The descriptor is not open; polling it again would return at once each time.
    if (revents & POLLNVAL) return ioFailure(&last_, portLabel(name_, device_), got, EBADF, "read");
    // A hang-up followed by a read that finds nothing means the device went
    // away; what was still queued is read first.
    if (revents & (POLLHUP | POLLERR)) hangup = true;
  }
  return IoResult{got, 0, {}};
}

// Unlike read, a short transfer is an error, ETIMEDOUT. The count is what the driver accepted, not
// what has left the line; outQueue tells how much is still waiting.
IoResult Port::write(std::span<const uint8_t> buf, Millis timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  size_t put = 0;
  while (put < buf.size()) {
    ssize_t n = ::write(fd_, buf.data() + put, buf.size() - put);
    if (n > 0) {
      put += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      if (isVanishedErrno(errno)) return vanished(&last_, portLabel(name_, device_), put, errno);
      return ioFailure(&last_, portLabel(name_, device_), put, errno, "write");
    }
    short revents = 0;
    const int r = io::waitReady(fd_, POLLOUT, deadline, -1, &revents);
    if (r < 0) return ioFailure(&last_, portLabel(name_, device_), put, errno, "poll");
    if (r == 0) break;
    // When POLLOUT is set as well, the loop goes round and lets the next write report what is
    // wrong.
    if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLOUT))
      return vanished(&last_, portLabel(name_, device_), put, EIO);
  }
  if (put < buf.size()) {
    last_ = Error{ErrorKind::Io, ETIMEDOUT,
                  portLabel(name_, device_) + ": write timed out after " + std::to_string(put) + " of " +
                      std::to_string(buf.size()) + " bytes"};
    return IoResult{put, ETIMEDOUT, last_.message};
  }
  return IoResult{put, 0, {}};
}

// Takes what is queued without waiting. An empty queue on a live port gives count 0 and no error.
IoResult Port::readQueued(std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd_, buf.data() + got, buf.size() - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EAGAIN) break;
    if (isVanishedErrno(errno)) return vanished(&last_, portLabel(name_, device_), got, errno);
    return ioFailure(&last_, portLabel(name_, device_), got, errno, "read");
  }
  if (got == 0 && !buf.empty()) {
    // Nothing read: say so when it is because the device went away.
    pollfd p{fd_, POLLIN, 0};
    // An empty queue and a hung-up port can both read as 0, so a poll with no wait tells them
    // apart. The one-byte probe catches data that arrived since the loop ended, and that byte is
    // kept as buf[0] rather than lost.
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) {
      uint8_t probe;
      if (::read(fd_, &probe, 1) <= 0) return vanished(&last_, portLabel(name_, device_), 0, EIO);
      buf[0] = probe;
      got = 1;
    }
  }
  return IoResult{got, 0, {}};
}

size_t Port::inQueue() {
  int n = 0;
  // A failed ioctl also gives 0, so 0 does not prove that the port is alive.
  return ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

size_t Port::outQueue() {
  int n = 0;
  return ::ioctl(fd_, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

size_t Port::available() { return inQueue(); }

// Drops both received bytes not yet read and written bytes not yet sent.
void Port::purge() { ::tcflush(fd_, TCIOFLUSH); }

}  // namespace zym::serial
