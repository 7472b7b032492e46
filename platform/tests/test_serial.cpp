// Serial ports over pseudo-terminals: the master side plays the device.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/serial.h"
#include "../src/serial_termios.h"

using namespace std::chrono_literals;
using zym::serial::ErrorKind;
using zym::serial::Parity;
using zym::serial::Port;
using zym::serial::Settings;
using zym::serial::StopBits;

namespace {

// Tests of short or failing reads pass their own smaller time-outs instead.
constexpr auto kWait = 10000ms;  // bound of every wait that should succeed, kept on a busy machine

// Owns both ends of the pseudo-terminal. The slave descriptor stays open beside the port under
// test, because on Linux reading a master with no open slave fails with EIO. A copy would close
// the same descriptors twice.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    // openpty takes no buffer length, so the array must be large enough for any slave path.
    char name[256] = {};
    // On failure path stays empty, which a test can check before using the pair.
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    path = name;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    closeMaster();
    if (slave >= 0) ::close(slave);
  }
  // Hangs up the line, as if the device were unplugged. Setting master to -1 lets the destructor
  // call this again without closing a descriptor twice.
  void closeMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  // The master is non-blocking, so a string too large for the terminal's buffer would be written
  // short and fail the assertion. An empty string writes 0 bytes and passes.
  void send(std::string_view s) { ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Reads exactly n bytes from the master side, or fewer after kWait.
  std::string receive(size_t n) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      // The short poll slice brings the loop back to its deadline check every 20 ms while nothing
      // arrives.
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[256];
      // Never asks for more than is still missing, so bytes beyond n stay queued for the next
      // call.
      ssize_t r = ::read(master, buf, std::min(sizeof buf, n - out.size()));
      if (r > 0) out.append(buf, static_cast<size_t>(r));
    }
    return out;
  }
};

// Waits (bounded) until the port's input queue holds n bytes.
bool waitQueued(Port& port, size_t n) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  // Bytes written to the master reach the slave's queue with a delay, so a test waits here before
  // it relies on them. With n = 0 the loop is skipped and the result is true at once.
  while (port.inQueue() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Returns null after recording the failure, since a fatal assertion cannot be used in a function
// that returns a value. A test that must stop there adds its own ASSERT_TRUE.
std::unique_ptr<Port> openOrFail(const std::string& name, const Settings& s = {}) {
  zym::serial::Error e;
  auto port = Port::open(name, s, &e);
  EXPECT_TRUE(port) << e.message;
  return port;
}

// n must not exceed v.size(). Callers pass the count of the read, so the unused tail of a larger
// buffer is left out of the comparison.
std::string text(const std::vector<uint8_t>& v, size_t n) { return std::string(v.begin(), v.begin() + n); }

}  // namespace

TEST(SerialSettings, AppliedRawAndAsAsked) {
  struct Case {
    uint32_t baud;
    speed_t speed;
    int bits;
    tcflag_t size;
    Parity parity;
    StopBits stop;
  };
  // Every row has another speed, so a speed left over from the row before cannot pass.
  const Case cases[] = {
      {9600, B9600, 8, CS8, Parity::None, StopBits::One},
      {38400, B38400, 7, CS7, Parity::Even, StopBits::One},
      {57600, B57600, 8, CS8, Parity::Odd, StopBits::Two},
      {115200, B115200, 5, CS5, Parity::None, StopBits::Two},
      {1200, B1200, 6, CS6, Parity::Even, StopBits::Two},
  };
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    Settings s;
    s.baud = c.baud;
    s.dataBits = c.bits;
    s.parity = c.parity;
    s.stopBits = c.stop;
    // The port closes at the end of each pass; otherwise the next open of the same path would be
    // refused as in use.
    auto port = openOrFail(pty.path, s);
    ASSERT_TRUE(port);
    // A pseudo-terminal forces 8 data bits without parity, so the request
    // itself is checked for those.
    termios asked{};
    ASSERT_TRUE(zym::serial::detail::makeTermios(s, asked, nullptr));
    EXPECT_EQ(asked.c_cflag & CSIZE, c.size);
    // Two flags encode three parities: None clears both, Even sets PARENB alone, Odd sets PARENB
    // and PARODD.
    EXPECT_EQ((asked.c_cflag & PARENB) != 0, c.parity != Parity::None);
    EXPECT_EQ((asked.c_cflag & PARODD) != 0, c.parity == Parity::Odd);
    // The rest the pseudo-terminal keeps as set.
    termios t{};
    ASSERT_EQ(::tcgetattr(port->fd(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parity == Parity::Odd);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop == StopBits::Two);
    // CLOCAL makes the line ignore the carrier signal, and CREAD turns the receiver on.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    // Binary data must pass unchanged: IXON would swallow the XON and XOFF bytes, and ICRNL would
    // turn a carriage return into a newline.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    // ICANON would hold input back until a line end, ECHO would send it back to the device, and
    // ISIG would turn bytes such as 0x03 into signals.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
}

TEST(SerialSettings, UnsupportedValuesRefused) {
  Pty pty;
  struct Case {
    uint32_t baud;
    int bits;
  };
  // Each row pairs one bad value with a good one, so the refusal can only come from the bad one: 4
  // and 9 lie just outside the range of 5 to 8 data bits.
  for (auto c : {Case{12345, 8}, Case{9600, 4}, Case{9600, 9}}) {
    Settings s;
    s.baud = c.baud;
    s.dataBits = c.bits;
    zym::serial::Error e;
    EXPECT_FALSE(Port::open(pty.path, s, &e));
    EXPECT_EQ(e.kind, ErrorKind::BadSettings) << e.message;
  }
  // A port that stays open keeps its settings when new ones are refused.
  auto port = openOrFail(pty.path);
  Settings bad;
  bad.baud = 7;
  // open fills the Error the caller passes, while configure leaves the cause in the port's
  // lastError.
  EXPECT_FALSE(port->configure(bad));
  EXPECT_EQ(port->lastError().kind, ErrorKind::BadSettings);
}

TEST(SerialTransfer, ReadWithinTimeout) {
  struct Case {
    const char* name;
    std::string sent;
    size_t asked;
    zym::Millis timeout;
    std::string expected;
  };
  // Running out of time is not an error: asking for 8 bytes with "xyz" queued gives an ok result
  // with count 3, and the caller learns of the shortage from the count alone.
  const Case cases[] = {
      {"full", "ABCDEFGH", 8, kWait, "ABCDEFGH"},
      {"more queued than asked", "ABCDEFGH", 3, kWait, "ABC"},
      {"partial", "xyz", 8, 100ms, "xyz"},
      {"nothing", "", 4, 50ms, ""},
      {"zero time-out takes what is queued", "q", 4, 0ms, "q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair for each row keeps leftovers apart: the second row leaves "DEFGH" unread.
    Pty pty;
    auto port = openOrFail(pty.path);
    ASSERT_TRUE(port);
    pty.send(c.sent);
    // Without this wait the zero time-out row could read before "q" has arrived.
    ASSERT_TRUE(waitQueued(*port, c.sent.size()));
    std::vector<uint8_t> buf(c.asked);
    auto r = port->read(buf, c.timeout);
    EXPECT_TRUE(r.ok()) << r.text;
    EXPECT_EQ(text(buf, r.count), c.expected);
  }
}

TEST(SerialTransfer, ReadCollectsPiecesUntilComplete) {
  Pty pty;
  auto port = openOrFail(pty.path);
  // The pieces come 20 ms apart, so a read that returned with the first bytes would give only
  // "ab".
  std::thread peer([&] {
    for (const char* piece : {"ab", "cd", "ef"}) {
      std::this_thread::sleep_for(20ms);
      pty.send(piece);
    }
  });
  std::vector<uint8_t> buf(6);
  auto r = port->read(buf, kWait);
  // The thread uses pty by reference and must end before pty is destroyed.
  peer.join();
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(text(buf, r.count), "abcdef");
}

TEST(SerialTransfer, WriteReachesPeerAndAmounts) {
  Pty pty;
  auto port = openOrFail(pty.path);
  const std::string msg = "hello device";
  auto w = port->write({reinterpret_cast<const uint8_t*>(msg.data()), msg.size()}, kWait);
  EXPECT_TRUE(w.ok()) << w.text;
  EXPECT_EQ(w.count, msg.size());
  EXPECT_EQ(pty.receive(msg.size()), msg);

  // What the port wrote went to the peer and does not count as its own input.
  EXPECT_EQ(port->inQueue(), 0u);
  pty.send("12345");
  ASSERT_TRUE(waitQueued(*port, 5));
  EXPECT_EQ(port->available(), 5u);
  std::vector<uint8_t> buf(16);
  // The buffer holds 16 bytes but only 5 are queued; readQueued returns those without waiting for
  // more, and returns count 0 once the queue is empty.
  auto r = port->readQueued(buf);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(text(buf, r.count), "12345");
  EXPECT_EQ(port->inQueue(), 0u);
  EXPECT_EQ(port->readQueued(buf).count, 0u);
  EXPECT_EQ(port->outQueue(), 0u);
}

TEST(SerialTransfer, PurgeDropsQueuedInput) {
  Pty pty;
  auto port = openOrFail(pty.path);
  pty.send("stale bytes");
  // All 11 bytes must be queued before the purge, since any still on their way would arrive after
  // it and spoil the checks below.
  ASSERT_TRUE(waitQueued(*port, 11));
  port->purge();
  EXPECT_EQ(port->inQueue(), 0u);
  std::vector<uint8_t> buf(4);
  EXPECT_EQ(port->read(buf, 20ms).count, 0u);
  pty.send("new!");
  auto r = port->read(buf, kWait);
  EXPECT_EQ(text(buf, r.count), "new!");
}

TEST(SerialTransfer, ModemLinesTolerateMissingOnPseudoTerminal) {
  Pty pty;
  Settings s;
  s.dtr = false;
  s.rts = false;
  // Both lines are asked to be off, so the open itself must also succeed on a device that has no
  // modem lines.
  auto port = openOrFail(pty.path, s);
  ASSERT_TRUE(port);
  EXPECT_TRUE(port->setDtr(true));
  EXPECT_TRUE(port->setRts(true));
}

TEST(SerialOpen, ExclusiveOpenRefused) {
  Pty pty;
  auto first = openOrFail(pty.path);
  ASSERT_TRUE(first);
  zym::serial::Error e;
  EXPECT_FALSE(Port::open(pty.path, {}, &e));
  EXPECT_EQ(e.kind, ErrorKind::PortInUse);
  EXPECT_EQ(e.message, "Cannot open " + pty.path + ": port in use");
  // pty.slave is still open here, so the terminal has not seen its last close; closing the port
  // itself has to release the exclusive hold.
  first.reset();
  EXPECT_TRUE(openOrFail(pty.path));
}

TEST(SerialOpen, VanishedDevice) {
  Pty pty;
  auto port = openOrFail(pty.path);
  pty.send("last");
  ASSERT_TRUE(waitQueued(*port, 4));
  pty.closeMaster();
  std::vector<uint8_t> buf(8);
  // At most 4 bytes are there for a read of 8, so it cannot complete and has to meet the hangup.
  // That gives an error, unlike a time-out, which gives a short ok result.
  auto r = port->read(buf, kWait);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(port->lastError().kind, ErrorKind::Vanished) << port->lastError().message;
  auto w = port->write(buf, kWait);
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(port->lastError().kind, ErrorKind::Vanished);
  EXPECT_FALSE(port->readQueued(buf).ok());
}

TEST(SerialOpen, ErrorsNameTheirCause) {
  struct Case {
    std::string name;
    ErrorKind kind;
    std::string message;
  };
  // A mapped name shows its device path in brackets, with COM250 becoming number 249. /dev/null
  // exists but is no terminal, so it shares the kind NoSuchPort and differs only in its text.
  const Case cases[] = {
      {"COM250", ErrorKind::NoSuchPort, "Cannot open COM250 (/dev/ttyS249): no such port"},
      {"LPT1", ErrorKind::NoSuchPort, "Cannot open LPT1: no such port"},
      {"/dev/zym-no-such-tty", ErrorKind::NoSuchPort, "Cannot open /dev/zym-no-such-tty: no such port"},
      {"/dev/null", ErrorKind::NoSuchPort, "Cannot open /dev/null: not a serial port"},
  };
  for (const auto& c : cases) {
    zym::serial::Error e;
    EXPECT_FALSE(Port::open(c.name, {}, &e));
    EXPECT_EQ(e.kind, c.kind) << c.name;
    EXPECT_EQ(e.message, c.message);
  }
}

TEST(SerialOpen, PermissionDeniedNamesGroupDialout) {
  // Mode 000 denies even the node's owner, so an ordinary user is refused;
  // root opens everything, so as root the attempt runs in a child that gave
  // up root.
  Pty pty;
  ASSERT_EQ(::chmod(pty.path.c_str(), 0), 0);
  // The child has its own copy of memory, so it sends the error kind and message back through a
  // pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // The group is changed first, because after setuid the process no longer has the right to do
    // so. Exit code 3 tells this failure apart from the result of the open.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    zym::serial::Error e;
    auto port = Port::open(pty.path, {}, &e);
    std::string out = std::to_string(static_cast<int>(e.kind)) + "|" + e.message;
    ssize_t ignored = ::write(fds[1], out.data(), out.size());
    (void)ignored;
    ::_exit(port ? 1 : 0);
  }
  ::close(fds[1]);
  // Reading ends when no write end is left open, so the parent had to close its own copy first.
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "could not drop privileges";
  EXPECT_EQ(got, std::to_string(static_cast<int>(ErrorKind::NoPermission)) + "|Cannot open " + pty.path +
                     ": permission denied (add the user to group dialout)");
}

TEST(SerialMapping, ComNamesThroughMachineHive) {
  namespace reg = zym::registry;
  // The directory that holds the hive is made first; create_directories accepts one that already
  // exists.
  std::filesystem::create_directories(std::filesystem::path(reg::hivePath(reg::Hive::LocalMachine)).parent_path());
  Pty pty;
  auto key = reg::RegKey::open(reg::Hive::LocalMachine, "\\SOFTWARE\\ZYM\\Platform\\Serial Ports", reg::Access::Full, true);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->writeString("COM7", pty.path), reg::Status::Ok);

  struct Case {
    const char* name;
    std::optional<std::string> path;
  };
  // A registry entry comes before the rule of number minus one: COM7 gives the pseudo-terminal,
  // not /dev/ttyS6, while COM8 has no entry and gives /dev/ttyS7. Case is ignored, and a device
  // path is returned as it is, but COM0 and names without a number give nothing.
  const Case cases[] = {
      {"COM7", pty.path},          {"com7", pty.path},      {"COM8", "/dev/ttyS7"}, {"COM1", "/dev/ttyS0"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"COM0", std::nullopt}, {"COM", std::nullopt}, {"COMX", std::nullopt},
      {"LPT1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zym::serial::devicePath(c.name), c.path) << c.name;

  auto port = openOrFail("COM7");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->name(), "COM7");
  pty.send("via COM7");
  std::vector<uint8_t> buf(8);
  auto r = port->read(buf, kWait);
  EXPECT_EQ(text(buf, r.count), "via COM7");
  // Removes the mapping, which would otherwise outlive the pseudo-terminal it points to.
  ASSERT_EQ(key->deleteValue("COM7"), reg::Status::Ok);
}
