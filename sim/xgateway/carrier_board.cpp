/*
 * Simulates a carrier board on a pseudo-terminal, with a boot monitor that takes images by
 * XMODEM-CRC and a firmware that answers text commands and takes files by YMODEM. One loop, run(),
 * picks the monitor, the firmware or the sink by the current mode; each of them returns when the
 * mode changes or the activity is interrupted, and the loop picks again. All traffic passes
 * through one Line object, which also models the line rate. What the board did is recorded under
 * mutex_ for callers to read, while powerCycle_ and sink_ are flags that the loop notices as it
 * waits.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "sim/faults.h"
#include "sim/peers.h"
#include "sim/xgateway_board.h"
#include "support/crc_xmodem.h"

namespace zym::sim {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint8_t kSOH = 0x01, kSTX = 0x02, kEOT = 0x04, kACK = 0x06, kNAK = 0x15, kCAN = 0x18, kESC = 0x1B;
constexpr Millis kWriteTimeout{5000};
constexpr Millis kByteTimeout{1000};     // between the bytes of one block
constexpr Millis kBlockTimeout{10000};   // between blocks
constexpr unsigned kRequestTries = 60;
constexpr Millis kFlashWrite{50};
constexpr Millis kRequestEvery{1000};  // a YMODEM receiver's "C" while a header is due   // "C" requests before the receiver gives up

constexpr char kMenu[] =
    "\r\nBoot monitor 1.4\r\n"
    "B - Boot firmware\r\n"
    "D - Download new firmware\r\n"
    "S - Show startup options\r\n"
    "Select: ";
constexpr char kStartup[] = "\r\nBoot monitor 1.4\r\nPress ESC to alter startup options\r\n";
constexpr char kPrompt[] = "\r\n\\>";

// Two upper-case digits for each byte, high half first: 0x01 gives "01", so a 50-byte version
// record becomes 100 characters.
std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Builds a fixed 50-byte record: byte 0 is 1, byte 1 the kind, bytes 3 to 5 the version and the
// text from byte 6. At most 43 characters are copied, up to byte 48, so byte 49 stays zero and the
// text is terminated even when it is cut.
std::vector<uint8_t> versionRecord(uint8_t kind, const uint8_t v[3], const char* text) {
  std::vector<uint8_t> r(50, 0);
  r[0] = 1;
  r[1] = kind;
  r[3] = v[0];
  r[4] = v[1];
  r[5] = v[2];
  std::strncpy(reinterpret_cast<char*>(r.data() + 6), text, 43);
  return r;
}

// Command lines are printable text; a gateway frame starts with FF FF (slot
// selection) or its length word's high byte (0 to 2).
bool startsNoText(uint8_t b) { return (b < 0x20 && b != '\r' && b != '\n' && b != '\t') || b >= 0x7F; }

// Accepts 1 to 254 printable ASCII characters without blanks or slashes. The separators must stay
// out because paths are built by joining names with a backslash, and "." and ".." have no meaning
// in those paths.
bool validFolderName(const std::string& name) {
  if (name.empty() || name.size() > 254 || name == "." || name == "..") return false;
  for (char c : name)
    if (c <= ' ' || c > '~' || c == '\\' || c == '/') return false;
  return true;
}

}  // namespace

// The board's end of the line: reads with an optional line-rate model, and
// notices a power cycle or a stop while it waits.
class XGatewayBoard::Line {
 public:
  // A byte is counted as ten bits on the line (start, eight data, stop). At 57600 baud that is
  // about 174 microseconds, so a 133-byte block takes about 23 ms.
  Line(PtyPeer::Context& ctx, XGatewayBoard& board) : ctx_(ctx), board_(board) {
    const double bitsPerSecond = board.options_.baud;
    byteTime_ = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(10.0 / bitsPerSecond));
    inFree_ = outFree_ = SteadyClock::now();
  }

  // True when the current activity must end (stop, power cycle, sink).
  bool interrupted() const {
    // A sink request ends any activity but the sink itself, which sets sinking first; otherwise
    // its own request would make each wait in get() fail at once.
    return ctx_.stop.requested() || board_.powerCycle_.load() || (board_.sink_.load() && !sinking);
  }
  bool stopped() const { return ctx_.stop.requested(); }

  bool sinking = false;

  // One byte within timeout; false on time-out or interruption.
  bool get(uint8_t& b, Millis timeout) {
    // Time and interruption are checked just while the buffer is empty. A byte already taken in is
    // therefore handed out even after the deadline or during a power cycle.
    const auto deadline = SteadyClock::now() + timeout;
    while (buffer_.empty()) {
      if (interrupted()) return false;
      const auto now = SteadyClock::now();
      if (now >= deadline) return false;
      // Waiting in slices of 20 ms bounds how long a stop, a power cycle or a sink request goes
      // unnoticed.
      auto slice = std::min<SteadyClock::duration>(deadline - now, 20ms);
      uint8_t chunk[512];
      // The cast rounds down to whole milliseconds; the added one keeps a remainder below 1 ms
      // from turning into a busy loop of zero waits.
      IoResult r = ctx_.channel.readSome(chunk, std::chrono::duration_cast<Millis>(slice) + 1ms);
      if (r.count == 0) continue;
      // The delay is taken for the whole chunk before its bytes become available, so the caller
      // sees them no earlier than the line could have carried them.
      pace(inFree_, r.count);
      buffer_.insert(buffer_.end(), chunk, chunk + r.count);
    }
    b = buffer_.front();
    buffer_.pop_front();
    return true;
  }

  // Everything taken in so far is dropped.
  void discard() {
    buffer_.clear();
    uint8_t chunk[512];
    while (ctx_.channel.readSome(chunk, 0ms).count > 0) {
    }
  }

  void send(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    // The wait comes before the write, so the peer gets the bytes when the last of them would have
    // arrived.
    pace(outFree_, bytes.size());
    ctx_.channel.write(bytes, kWriteTimeout);
  }
  void send(std::string_view text) { send(std::vector<uint8_t>(text.begin(), text.end())); }
  void sendByte(uint8_t b) { send(std::vector<uint8_t>{b}); }

  // A line ended by LF (CR dropped); false on time-out or interruption.
  // With gateway frames joined on the same line, bytes that begin no text
  // (and every byte of a frame under way) go to the gateway, whose replies
  // go straight back. A line cut by the time-out is kept for the next call:
  // a board thread held up by a busy machine must not lose the head of a
  // command that is already on the line.
  bool getLine(std::string& line, Millis timeout, XGateway* frames = nullptr) {
    // Takes up the head that an earlier call had to leave. With "JV" kept, the bytes "ER" and LF
    // complete "JVER" in this call.
    line = std::move(partial_);
    partial_.clear();
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
      const auto now = SteadyClock::now();
      uint8_t b;
      if (now >= deadline || !get(b, std::chrono::duration_cast<Millis>(deadline - now))) {
        partial_ = std::move(line);
        line.clear();
        return false;
      }
      // The choice is made at the start of a line. Once text has begun, bytes of any value belong
      // to the text; once a frame has begun, its bytes go to the gateway even if they look like
      // text.
      if (frames && line.empty() && (frames->midFrame() || startsNoText(b))) {
        for (const auto& block : frames->receiveTimed(std::span<const uint8_t>(&b, 1))) {
          // An interruption during a reply's delay drops the blocks still to come. The line is
          // empty here, so no command text is lost with them.
          if (block.delay.count() > 0 && !sleep(block.delay)) return false;
          send(block.bytes);
        }
        continue;
      }
      if (b == '\n') return true;
      if (b != '\r') line += static_cast<char>(b);
      // Bounds the memory that input without a line end can take. What follows the cut is
      // collected as a new line.
      if (line.size() > 4096) line.clear();
    }
  }

  // A reboot or power cycle loses what the board had of a line.
  void dropPartial() { partial_.clear(); }

  // Sleeps in steps of 10 ms at most, so that an interruption ends it early; false tells the
  // caller that the time was not served in full.
  bool sleep(Millis d) {
    const auto until = SteadyClock::now() + d;
    while (SteadyClock::now() < until) {
      if (interrupted()) return false;
      std::this_thread::sleep_for(std::min<SteadyClock::duration>(until - SteadyClock::now(), 10ms));
    }
    return true;
  }

 private:
  // At the line rate n bytes take n byte times after the line is free.
  void pace(SteadyClock::time_point& free, size_t n) {
    // Without the line-rate model nothing waits, and the free times are not used.
    if (!board_.options_.paced) return;
    const auto now = SteadyClock::now();
    // A transfer starts when the line is free or now, whichever is later. Two sends of 10 bytes in
    // a row at 57600 baud end about 1.7 and 3.5 ms after the start, while a line that sat idle
    // earns no credit.
    free = std::max(free, now) + byteTime_ * static_cast<long>(n);
    std::this_thread::sleep_until(free);
  }

  PtyPeer::Context& ctx_;
  XGatewayBoard& board_;
  std::deque<uint8_t> buffer_;
  std::string partial_;  // the head of a line that a time-out cut
  SteadyClock::duration byteTime_{};
  SteadyClock::time_point inFree_, outFree_;
};

XGatewayBoard::XGatewayBoard() = default;
// The callback given to pty_ uses this object, so the activity is ended before the members go.
XGatewayBoard::~XGatewayBoard() { stop(); }

bool XGatewayBoard::start(std::string_view comName, const XBoardOptions& options, std::string* error) {
  options_ = options;
  // Set without the lock, because run() has not been started yet.
  mode_ = options.startInMonitor ? Mode::Monitor : Mode::Firmware;
  if (!pty_.start([this](PtyPeer::Context& ctx) { run(ctx); }, error)) return false;
  // An empty name skips the mapping, and the board is then reached by its device path. The mapping
  // comes second, once the pseudo-terminal is up.
  return comName.empty() || pty_.mapTo(comName, error);
}

void XGatewayBoard::stop() { pty_.stop(); }

// The counts in faults_ are used up as commands come in, so setting the same faults again starts
// them afresh. An XMODEM transfer under way keeps the copy it took at its start, except for the
// noise state, which is shared.
void XGatewayBoard::setFaults(const XBoardFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
  // The noise starts over with the faults: the same run loses the same frames.
  noise_ = faults.loseSeed;
  lostFrames_ = 0;
}

void XGatewayBoard::setVersion(uint8_t major, uint8_t minor, uint8_t build) {
  std::lock_guard lock(mutex_);
  version_[0] = major;
  version_[1] = minor;
  version_[2] = build;
}

// Raises a request and returns; the mode changes when run() gets to it. A caller that needs the
// monitor waits with waitForMode().
void XGatewayBoard::powerCycle() { powerCycle_ = true; }
void XGatewayBoard::startSink() {
  {
    std::lock_guard lock(mutex_);
    // The count is cleared before the flag goes up. The other way round, bytes drained in between
    // would be wiped from the count.
    drained_ = 0;
  }
  sink_ = true;
}
size_t XGatewayBoard::drained() const {
  std::lock_guard lock(mutex_);
  return drained_;
}

XGatewayBoard::Mode XGatewayBoard::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

// Takes mutex_ itself, so it is called after the blocks that hold the lock have ended.
void XGatewayBoard::setMode(Mode m) {
  std::lock_guard lock(mutex_);
  mode_ = m;
}

// Polls every 5 ms, so a mode that comes and goes between two looks can be missed. The last check
// after the loop makes a zero timeout still test the mode once.
bool XGatewayBoard::waitForMode(Mode m, std::chrono::milliseconds timeout) const {
  const auto deadline = SteadyClock::now() + timeout;
  while (SteadyClock::now() < deadline) {
    if (mode() == m) return true;
    std::this_thread::sleep_for(5ms);
  }
  return mode() == m;
}

// Hands out a copy, as the board may change the map as soon as the lock is released; the getters
// below do the same. Keys are full paths from the root, such as "\a\file".
std::map<std::string, std::vector<uint8_t>> XGatewayBoard::files() const {
  std::lock_guard lock(mutex_);
  return files_;
}
std::set<std::string> XGatewayBoard::folders() const {
  std::lock_guard lock(mutex_);
  return folders_;
}
std::map<std::string, std::vector<uint8_t>> XGatewayBoard::firmware() const {
  std::lock_guard lock(mutex_);
  return firmware_;
}
std::vector<std::vector<uint8_t>> XGatewayBoard::monitorImages() const {
  std::lock_guard lock(mutex_);
  return images_;
}
std::vector<std::vector<uint8_t>> XGatewayBoard::monitorFrames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}
std::string XGatewayBoard::monitorKeys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}
unsigned XGatewayBoard::menusShown() const {
  std::lock_guard lock(mutex_);
  return menus_;
}
unsigned XGatewayBoard::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}
unsigned XGatewayBoard::formats() const {
  std::lock_guard lock(mutex_);
  return formats_;
}
unsigned XGatewayBoard::reboots() const {
  std::lock_guard lock(mutex_);
  return reboots_;
}
bool XGatewayBoard::senderCancelled() const {
  std::lock_guard lock(mutex_);
  return senderCancelled_;
}
bool XGatewayBoard::senderAckedCancel() const {
  std::lock_guard lock(mutex_);
  return senderAckedCancel_;
}
std::vector<std::string> XGatewayBoard::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}
unsigned XGatewayBoard::lostFrames() const {
  std::lock_guard lock(mutex_);
  return lostFrames_;
}
std::vector<uint8_t> XGatewayBoard::applicationVersion() const {
  std::lock_guard lock(mutex_);
  // The same record that JVER sends in hexadecimal, so a test can compare the two.
  return versionRecord(1, version_, "X-gateway application");
}

// The mode outlives each activity: one that returns without changing it is started again from its
// beginning. The Line is made once, so input already buffered passes from one activity to the
// next.
void XGatewayBoard::run(PtyPeer::Context& ctx) {
  Line line(ctx, *this);
  while (!ctx.stop.requested()) {
    // Looked at before the power cycle. With both requested, the sink ends at once, clears its own
    // flag and leaves the power cycle to the next round.
    if (sink_) {
      setMode(Mode::Sink);
      runSink(line);
      continue;
    }
    // Reading and clearing in one step keeps a request that arrives at this moment from being
    // lost.
    if (powerCycle_.exchange(false)) setMode(Mode::Monitor);
    line.dropPartial();
    if (mode() == Mode::Monitor)
      runMonitor(line);
    else
      runFirmware(line);
  }
}

void XGatewayBoard::runSink(Line& line) {
  // Must be set before the first get(), which would otherwise take the sink's own request as an
  // interruption.
  line.sinking = true;
  uint8_t b;
  // Sending nothing back, it runs until a stop or a power cycle. The power cycle flag is left
  // standing for run() to handle.
  while (!line.stopped() && !powerCycle_) {
    if (!line.get(b, 20ms)) continue;
    std::lock_guard lock(mutex_);
    ++drained_;
  }
  line.sinking = false;
  // Cleared on the way out, or run() would enter the sink again instead of the monitor.
  sink_ = false;
}

// ---------------------------------------------------------------- monitor

void XGatewayBoard::runMonitor(Line& line) {
  // Works in one of two forms, chosen by the faults on entry: the menu, or the start-up text
  // followed by the command prompt.
  bool promptFirst;
  {
    std::lock_guard lock(mutex_);
    promptFirst = faults_.promptInsteadOfMenu;
  }
  if (!promptFirst) {
    menu(line, false);
    return;
  }
  line.send(kStartup);
  {
    std::lock_guard lock(mutex_);
    ++menus_;
  }
  uint8_t b;
  // Silence for the autoboot time starts the firmware. An interruption also ends the wait, but
  // must leave the mode for run() to decide.
  if (!line.get(b, options_.autoboot)) {
    if (!line.interrupted()) setMode(Mode::Firmware);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    keys_ += static_cast<char>(b);
  }
  // Keys other than ESC boot at once, without waiting for the time to run out.
  if (b != kESC) {
    setMode(Mode::Firmware);
    return;
  }
  // The start-up options: two questions, then the prompt.
  for (const char* question : {"Change baud rate (y/n)? ", "Change boot device (y/n)? "}) {
    line.send(question);
    // After 60 s without an answer the mode is still Monitor, so run() begins again with the
    // start-up text. The answers are recorded but change nothing, and the lock is taken after the
    // wait so that readers are not held up by it.
    if (!line.get(b, 60s)) return;
    std::lock_guard lock(mutex_);
    keys_ += static_cast<char>(b);
  }
  prompt(line);
}

// Shows the menu and serves it until the firmware boots or the activity ends.
bool XGatewayBoard::menu(Line& line, bool afterTransfer) {
  for (;;) {
    line.send(kMenu);
    {
      std::lock_guard lock(mutex_);
      ++menus_;
    }
    uint8_t key;
    // A completed transfer selects the wait bootAfterTransfer; before one, and after a failed one,
    // the wait is autoboot. Other keys lead back to the top, where the menu is shown and counted
    // again and the wait starts over.
    if (!line.get(key, afterTransfer ? options_.bootAfterTransfer : options_.autoboot)) {
      if (!line.interrupted()) setMode(Mode::Firmware);
      return false;
    }
    {
      std::lock_guard lock(mutex_);
      keys_ += static_cast<char>(key);
    }
    if (key == 'b' || key == 'B') {
      setMode(Mode::Firmware);
      return false;
    }
    if (key != 'd' && key != 'D') continue;
    line.send("\r\nDownload new firmware (y/n)? ");
    uint8_t yes;
    if (!line.get(yes, 60s)) return false;
    {
      std::lock_guard lock(mutex_);
      keys_ += static_cast<char>(yes);
    }
    if (yes != 'y' && yes != 'Y') continue;
    // The result picks the wait for the next round of the menu.
    afterTransfer = xmodemReceive(line);
    if (line.interrupted()) return false;
  }
}

void XGatewayBoard::prompt(Line& line) {
  std::string command;
  for (;;) {
    line.send(kPrompt);
    // Called without a gateway, so frame bytes get no answer here. After 120 s of silence the
    // monitor starts again from its start-up text.
    if (!line.getLine(command, 120s)) return;
    {
      std::lock_guard lock(mutex_);
      // The line end is put back, so that keys_ shows where one command stopped and the next
      // began.
      keys_ += command + "\n";
    }
    // Commands are compared as whole lines and with their case: "boot" starts the firmware, while
    // "Boot" is unknown. An empty line just brings the prompt again.
    if (command == "fwdownload") {
      line.send("\r\nDownload new firmware (y/n)? ");
      uint8_t yes;
      if (!line.get(yes, 60s)) return;
      if (yes != 'y' && yes != 'Y') continue;
      const bool ok = xmodemReceive(line);
      // After a transfer the monitor returns to its menu.
      if (!line.interrupted()) menu(line, ok);
      return;
    }
    if (command == "boot") {
      setMode(Mode::Firmware);
      return;
    }
    if (!command.empty()) line.send("\r\nUnknown command");
  }
}

// XMODEM-CRC receiver: block 0 first, 133-byte blocks. True when the file
// arrived and its EOT was acknowledged.
bool XGatewayBoard::xmodemReceive(Line& line) {
  XBoardFaults f;
  {
    std::lock_guard lock(mutex_);
    // One copy for the whole transfer, so its rules cannot change between two blocks and are read
    // without the lock.
    f = faults_;
  }
  std::vector<uint8_t> image;
  unsigned expected = 0;  // block number (8 bits on the wire)
  unsigned received = 0;  // blocks taken so far
  unsigned naks = 0;
  bool lostAckDone = false, canDone = false, pendingCanAck = false, lateDone = false, repeatDone = false,
       eotNaked = false;
  uint8_t b;
  // The noisy line's draws, in the order of the frames, from the same
  // generator as the running firmware's.
  auto lost = [&] {
    if (f.loseOneIn == 0) return false;
    std::lock_guard lock(mutex_);
    if (!loseOneIn(noise_, f.loseOneIn)) return false;
    ++lostFrames_;
    return true;
  };
  auto answerBlock = [&](uint8_t answer) {
    if (!lost()) line.sendByte(answer);
  };

  // Ask with "C" until the first block starts.
  bool started = false;
  for (unsigned tries = 0; tries < kRequestTries && !started; ++tries) {
    // With noC the receiver keeps quiet but still listens for the same time, so a sender that
    // starts unasked is served.
    if (!f.noC) line.sendByte('C');
    const auto until = SteadyClock::now() + options_.requestInterval;
    while (SteadyClock::now() < until) {
      if (!line.get(b, std::chrono::duration_cast<Millis>(until - SteadyClock::now()) + 1ms)) {
        if (line.interrupted()) return false;
        continue;
      }
      if (b == kSOH) {
        started = true;
        break;
      }
      // Two CANs in a row are needed to cancel, since a single one may be noise.
      if (b == kCAN && line.get(b, kByteTimeout) && b == kCAN) {
        std::lock_guard lock(mutex_);
        senderCancelled_ = true;
        return false;
      }
    }
  }
  if (!started) return false;

  for (;;) {
    if (b == kSOH) {
      // The frame is SOH, the block number, its complement, 128 data bytes and the CRC with its
      // high byte first: 1 + 2 + 128 + 2 = 133. Data starts at index 3 and the CRC at 131. A
      // second of silence ends a short frame, which then fails the check.
      std::vector<uint8_t> frame{kSOH};
      uint8_t c;
      while (frame.size() < 133 && line.get(c, kByteTimeout)) frame.push_back(c);
      const bool heard = !lost();
      if (heard) {
        std::lock_guard lock(mutex_);
        // Records damaged frames and repeats as well, but not those lost to the noise.
        frames_.push_back(frame);
      }
      const bool whole = frame.size() == 133;
      const uint16_t crc = whole ? XmodemCRC().Calculate(frame.data() + 3, 128) : 0;
      // Number and complement add up to 0xFF in eight bits, as 0x05 and 0xFA do for block 5.
      const bool good = whole && static_cast<uint8_t>(frame[1] + frame[2]) == 0xFF &&
                        frame[131] == (crc >> 8) && frame[132] == (crc & 0xFF);
      if (!heard) {
        // Lost on the line: the sender's wait for its answer runs out.
      } else if (!good) {
        answerBlock(kNAK);
      } else if (frame[1] == static_cast<uint8_t>(expected)) {
        // A busy receiver: the answer comes late, and whatever the sender
        // writes meanwhile waits in the line to be answered in turn.
        if (static_cast<int>(received) == f.lateBlock && !lateDone) {
          lateDone = true;
          if (!line.sleep(f.lateBlockBy)) return false;
        }
        // A refused block is neither stored nor counted, so the sender's repeat matches the
        // expected number again. With nakTimes at 2 the block is taken on its third arrival.
        if (received == f.nakBlock && naks < f.nakTimes) {
          ++naks;
          line.sendByte(kNAK);
        } else {
          image.insert(image.end(), frame.begin() + 3, frame.begin() + 131);
          ++expected;
          ++received;
          // The ordinal of the block just stored. From here on the faults alter the answer, not
          // the image.
          const unsigned number = received - 1;
          if (static_cast<int>(number) == f.lostAckBlock && !lostAckDone) {
            // The sender will repeat the block, which is then one behind the expected number: it
            // is acknowledged further down and not stored twice.
            lostAckDone = true;  // taken, but the ACK is lost
          } else if (static_cast<int>(number) == f.canBlock && !canDone) {
            canDone = true;
            if (f.canCount >= 2) {
              // A real cancel: the transfer fails whatever the sender replies. The loop just notes
              // whether an ACK comes back, and gives up after a second of silence.
              line.send(std::vector<uint8_t>{kCAN, kCAN});
              // A sender that saw the two CANs in two reads NAKs the first.
              while (line.get(c, kByteTimeout)) {
                if (c != kACK) continue;
                std::lock_guard lock(mutex_);
                senderAckedCancel_ = true;
                break;
              }
              return false;
            }
            line.sendByte(kCAN);
            // The block is in the image but its ACK is held back until the sender answers the lone
            // CAN with a NAK.
            pendingCanAck = true;
          } else if (static_cast<int>(number) == f.requestWithAckBlock) {
            // The request the receiver sent just as the block came in.
            line.send(std::vector<uint8_t>{'C', kACK});
          } else {
            answerBlock(kACK);
            if (static_cast<int>(number) == f.repeatAckBlock && !repeatDone) {
              repeatDone = true;
              // A short gap sets the second ACK apart from the first. It is sent directly, so the
              // noise cannot take it.
              line.sleep(Millis(3));
              line.sendByte(kACK);
            }
          }
        }
      } else if (frame[1] == static_cast<uint8_t>(expected - 1)) {
        answerBlock(kACK);  // a block sent again after a lost ACK
      } else {
        line.send(std::vector<uint8_t>{kCAN, kCAN});  // out of step: give up
        return false;
      }
    } else if (b == kEOT && f.nakFirstEot && !eotNaked) {
      eotNaked = true;  // an EOT garbled on the line must not end the file
      line.sendByte(kNAK);
    } else if (b == kEOT) {
      line.sendByte(kACK);
      {
        std::lock_guard lock(mutex_);
        // Block 0 and any padding in the last block are included, as the protocol carries no file
        // length. The image is thus 128 bytes for each block taken.
        images_.push_back(image);
      }
      // Writing the image to flash takes a moment before the menu returns.
      line.sleep(kFlashWrite);
      return true;
    } else if (b == kNAK && pendingCanAck) {
      // The sender answered our single CAN: the block stands.
      pendingCanAck = false;
      // The held-back ACK for the block that was answered with a single CAN; the sender can now go
      // on to the next one.
      line.sendByte(kACK);
    } else if (b == kCAN) {
      uint8_t c;
      if (line.get(c, kByteTimeout) && c == kCAN) {
        std::lock_guard lock(mutex_);
        senderCancelled_ = true;
        return false;
      }
    }
    // Waits for the first byte of what comes next. Bytes that fit none of the cases are passed
    // over, and silence beyond monitorPatience ends the transfer without an image.
    if (!line.get(b, options_.monitorPatience)) return false;
  }
}

// ---------------------------------------------------------------- firmware

namespace {

// The receiving side of one YMODEM batch of one file.
struct YmodemFile {
  std::string name;
  std::vector<uint8_t> data;
};

}  // namespace

// Serves command lines until a REBOOT or an interruption. Session and current folder are local and
// end with the call, while files, folders and firmware images are members and survive a reboot.
void XGatewayBoard::runFirmware(Line& line) {
  line.send("\r\nX-gateway firmware started\r\n");
  bool connected = false;
  std::string cwd;  // "" is the root, else "\a\b"
  std::string text;

  // Uses up one of the times a fault is set for. With busy set to 2 for a command, two of its
  // lines find the fault and the third does not. The maps belong to faults_, so the lock must be
  // held.
  auto fault = [](std::map<std::string, unsigned>& m, const std::string& cmd) {
    auto it = m.find(cmd);
    if (it == m.end() || it->second == 0) return false;
    --it->second;
    return true;
  };

  // YMODEM receive; the file or nothing.
  auto receive = [&](YmodemFile& file) -> bool {
    // ask: a header is due, so "C" is sent again every second until it comes.
    auto block = [&](std::vector<uint8_t>& data, uint8_t& number, bool& eot, bool ask) -> bool {
      uint8_t head;
      // Ten tries cover missing headers, stray bytes and damaged blocks together. When a header is
      // due, silence leads to another "C" after a second; between data blocks, 10 s of silence
      // ends the transfer at once.
      for (int tries = 0; tries < 10; ++tries) {
        if (ask) line.sendByte('C');
        if (!line.get(head, ask ? kRequestEvery : kBlockTimeout)) {
          if (ask && !line.interrupted()) continue;
          return false;
        }
        if (head == kEOT) {
          eot = true;
          return true;
        }
        if (head == kCAN) return false;
        if (head != kSOH && head != kSTX) continue;
        // STX announces 1024 data bytes and SOH 128. Number, complement and the two CRC bytes add
        // four, so 1028 or 132 bytes follow the head.
        const size_t size = head == kSTX ? 1024 : 128;
        std::vector<uint8_t> rest;
        uint8_t c;
        while (rest.size() < size + 4 && line.get(c, kByteTimeout)) rest.push_back(c);
        // The CRC is looked at after the length check, as its place depends on a full block. A
        // failure of either sends a NAK and uses up a try.
        if (rest.size() == size + 4 && static_cast<uint8_t>(rest[0] + rest[1]) == 0xFF) {
          const uint16_t crc = XmodemCRC().Calculate(rest.data() + 2, size);
          if (rest[size + 2] == (crc >> 8) && rest[size + 3] == (crc & 0xFF)) {
            number = rest[0];
            data.assign(rest.begin() + 2, rest.begin() + 2 + static_cast<long>(size));
            eot = false;
            return true;
          }
        }
        line.sendByte(kNAK);
      }
      return false;
    };
    std::vector<uint8_t> data;
    uint8_t number = 0;
    bool eot = false;
    if (!block(data, number, eot, true) || eot || number != 0) return false;
    const std::string header(data.begin(), data.end());
    // The header holds the name, a zero byte and the size in decimal digits. For "A.BIN" the name
    // has 5 characters, so the size is read from index 6. A block without a zero byte gives a name
    // as long as the block and is refused.
    file.name = header.substr(0, header.find('\0'));
    if (file.name.empty() || file.name.size() >= header.size()) return false;
    const size_t size = std::strtoul(header.c_str() + file.name.size() + 1, nullptr, 10);
    line.sendByte(kACK);
    // The ACK takes the header; the "C" after it asks for the data with CRC.
    line.sendByte('C');
    // Eight bits wide like the number on the wire, so it goes from 255 to 0 together with the
    // sender's.
    uint8_t expected = 1;
    for (;;) {
      if (!block(data, number, eot, false)) return false;
      if (eot) break;
      if (number == expected) {
        file.data.insert(file.data.end(), data.begin(), data.end());
        // A block one behind is a repeat after a lost ACK: it gets its ACK below but is not stored
        // again. Any other number cancels the transfer.
        ++expected;
      } else if (number != static_cast<uint8_t>(expected - 1)) {
        line.send(std::vector<uint8_t>{kCAN, kCAN});
        return false;
      }
      line.sendByte(kACK);
    }
    line.sendByte(kACK);
    // Blocks are padded, so the size from the header cuts the data. A 300-byte file in three
    // 128-byte blocks arrives as 384 bytes and keeps 300; with fewer bytes than announced the
    // transfer fails.
    if (file.data.size() < size) return false;
    file.data.resize(size);
    // The empty header that ends the batch.
    if (!block(data, number, eot, true) || eot || number != 0) return false;
    line.sendByte(kACK);
    return true;
  };

  // The answer to the line at hand is lost once (a "lost" fault); any
  // answer line may be lost on a noisy line.
  bool loseAnswer = false;
  // Sends each of the firmware's reply lines. The noise is drawn even when the answer is to be
  // lost anyway, so the sequence of draws does not depend on the other faults. The lock is
  // released before the send, which can block.
  auto answer = [&](std::string_view a) {
    bool drop = loseAnswer;
    // Cleared at once, so a single answer is lost. For PUT that is the "READY", and the transfer
    // itself still runs.
    loseAnswer = false;
    {
      std::lock_guard lock(mutex_);
      if (loseOneIn(noise_, faults_.loseOneIn)) drop = true;
      if (drop) ++lostFrames_;
    }
    if (!drop) line.send(a);
  };

  while (!line.interrupted()) {
    // The short wait returns to the loop condition regularly, and a gateway joined meanwhile is
    // picked up by the next call. A half-received command survives in the Line.
    if (!line.getLine(text, 200ms, gateway_.load())) continue;
    // Splits at the first blank: "HELLO 6 0" gives the command "HELLO" and the argument "6 0".
    // Without a blank the whole line is the command.
    std::string cmd = text.substr(0, text.find(' '));
    const std::string arg = text.size() > cmd.size() ? text.substr(cmd.size() + 1) : std::string();
    bool busy = false, silent = false, refuse = false, late = false;
    Millis lateBy;
    std::vector<uint8_t> app, runtime;
    {
      std::lock_guard lock(mutex_);
      // A noisy line loses the command on its way: the firmware never hears it.
      if (loseOneIn(noise_, faults_.loseOneIn)) {
        ++lostFrames_;
        continue;
      }
      commands_.push_back(text);
      // A fault is named by the whole line or by its command word.
      std::vector<std::string> keys{text};
      if (cmd != text) keys.push_back(cmd);
      // Every command counts against its own skip and that of "*".
      bool onTime = false;
      std::vector<std::string> lateKeys = keys;
      lateKeys.push_back("*");
      for (const std::string& key : lateKeys) {
        if (!faults_.late.count(key)) continue;
        // With late at 2 and lateAfter at 3 for a command, three answers are on time, the next two
        // late and the rest on time again. While a skip of either the command or "*" is running,
        // neither makes the answer late.
        if (auto skip = faults_.lateAfter.find(key); skip != faults_.lateAfter.end() && skip->second > 0) {
          --skip->second;
          onTime = true;
        }
      }
      if (!onTime)
        for (const std::string& key : lateKeys) late = late || fault(faults_.late, key);
      lateBy = faults_.lateBy;
      for (const std::string& key : keys) {
        auto pending = [&](const std::map<std::string, unsigned>& m) {
          auto it = m.find(key);
          return it != m.end() && it->second > 0;
        };
        // A skip is used up just while one of these faults is waiting for the key. With skip and
        // busy both at 1 for PUT, the first PUT passes and the second gets "BUSY".
        if (!pending(faults_.busy) && !pending(faults_.silent) && !pending(faults_.refuse) && !pending(faults_.lost))
          continue;
        if (auto skip = faults_.skip.find(key); skip != faults_.skip.end() && skip->second > 0) {
          --skip->second;
          continue;
        }
        // Taken in this order, one key uses up at most one of the four faults per line; the counts
        // of the others stay for later commands.
        busy = busy || fault(faults_.busy, key);
        silent = silent || (!busy && fault(faults_.silent, key));
        refuse = refuse || (!busy && !silent && fault(faults_.refuse, key));
        loseAnswer = loseAnswer || (!busy && !silent && !refuse && fault(faults_.lost, key));
      }
      // Built under the lock, as setVersion() may be called while the firmware runs.
      app = versionRecord(1, version_, "X-gateway application");
      runtime = versionRecord(2, version_, "X-gateway runtime");
    }
    // Delays the whole command, not just its answer, and lines behind it wait in the input. An
    // interrupted sleep goes back to the loop condition, which ends the firmware.
    if (late && !line.sleep(lateBy)) continue;
    // Silent, busy and refused commands are not carried out. A lost answer is different: the
    // command takes effect, so a repeated MKDIR then gets "ERR exists".
    if (silent) continue;
    if (busy) {
      answer("BUSY\r\n");
      continue;
    }
    if (refuse) {
      answer("ERR refused\r\n");
      continue;
    }
    if (cmd == "HELLO") {
      if (arg != "6 0") {
        answer("ERR unknown protocol\r\n");
        continue;
      }
      // HELLO is also accepted within a session; it starts a new one at the root.
      connected = true;
      cwd.clear();
      {
        std::lock_guard lock(mutex_);
        ++sessions_;
      }
      answer("OK KRQ 6\r\n");
      continue;
    }
    if (!connected) {
      answer("ERR no session\r\n");
      continue;
    }
    if (cmd == "BYE") {
      connected = false;
      answer("OK\r\n");
    } else if (cmd == "JVER") {
      answer("OK " + hex(app) + "\r\n");
    } else if (cmd == "VRVER") {
      answer("OK " + hex(runtime) + "\r\n");
    } else if (cmd == "FORMAT") {
      {
        std::lock_guard lock(mutex_);
        files_.clear();
        folders_.clear();
        ++formats_;
      }
      cwd.clear();
      answer("OK\r\n");
    } else if (cmd == "MKDIR" || cmd == "CD") {
      // The root is the one target that validFolderName() would refuse, so it is handled first.
      // There is no "..": a client goes up by returning to the root and descending one folder per
      // CD.
      if (cmd == "CD" && arg == "\\") {
        cwd.clear();
        answer("OK\r\n");
        continue;
      }
      if (!validFolderName(arg)) {
        answer("ERR bad name\r\n");
        continue;
      }
      // From the root, "a" gives "\a"; from there "b" gives "\a\b".
      const std::string path = cwd + "\\" + arg;
      // Chosen under the lock but sent after it, since answer() takes mutex_ itself.
      const char* reply;
      {
        std::lock_guard lock(mutex_);
        const bool exists = folders_.count(path) > 0;
        if (cmd == "MKDIR") {
          // Files and folders are kept in separate containers but share one set of names, so a
          // folder cannot take the path of a file.
          if (exists || files_.count(path)) {
            reply = "ERR exists\r\n";
          } else {
            folders_.insert(path);
            reply = "OK\r\n";
          }
        } else if (exists) {
          cwd = path;
          reply = "OK\r\n";
        } else {
          reply = "ERR no such folder\r\n";
        }
      }
      answer(reply);
    } else if (cmd == "FWDL" || cmd == "PUT") {
      answer("READY\r\n");
      YmodemFile file;
      if (!receive(file)) {
        // The leading line break sets the message apart from the control bytes sent during the
        // transfer.
        if (!line.interrupted()) answer("\r\nERR transfer failed\r\n");
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        // FWDL stores under the bare file name, whatever the current folder; PUT stores below the
        // current folder. An entry of the same name is replaced.
        if (cmd == "FWDL")
          firmware_[file.name] = file.data;
        else
          files_[cwd + "\\" + file.name] = file.data;
      }
      answer("OK\r\n");
    } else if (cmd == "REBOOT") {
      // Answered before the mode changes, so the client gets its "OK" ahead of any monitor text.
      answer("OK\r\n");
      {
        std::lock_guard lock(mutex_);
        ++reboots_;
      }
      setMode(Mode::Monitor);
      return;
    } else {
      answer("ERR unknown command\r\n");
    }
  }
}

// ---------------------------------------------------------------- zymsim

namespace {

// "JVER:2" sets 2 for JVER and "JVER" alone sets 1. An empty command is refused, and a later entry
// for the same command replaces the earlier one.
bool parseCount(const std::string& value, std::map<std::string, unsigned>& into) {
  const auto colon = value.find(':');
  const std::string cmd = value.substr(0, colon);
  if (cmd.empty()) return false;
  into[cmd] = colon == std::string::npos ? 1u : static_cast<unsigned>(std::strtoul(value.c_str() + colon + 1, nullptr, 10));
  return true;
}

// COMMAND[:TIMES[:AFTER]]: TIMES late answers after AFTER on time.
bool parseLate(const std::string& value, XBoardFaults& faults) {
  // Finds the second colon. In "JVER:2:3" it is at index 6, so "JVER:2" goes to parseCount() and 3
  // becomes the number of answers on time. Without a first colon the search starts at the end and
  // finds nothing.
  const auto second = value.find(':', value.find(':') == std::string::npos ? value.size() : value.find(':') + 1);
  if (!parseCount(value.substr(0, second), faults.late)) return false;
  if (second == std::string::npos) return true;
  const std::string cmd = value.substr(0, value.find(':'));
  faults.lateAfter[cmd] = static_cast<unsigned>(std::strtoul(value.c_str() + second + 1, nullptr, 10));
  return true;
}

}  // namespace

const char kXBoardKeys[] =
    "[monitor] [paced] [prompt] [no-c] [nak=BLOCK:TIMES] [lost-ack=BLOCK] [can=BLOCK[:1|2]] [c-ack=BLOCK] "
    "[late-block=BLOCK[:MS]] [repeat-ack=BLOCK] [nak-eot] [busy|silent|refuse|lost=COMMAND[:TIMES]] "
    "[skip=COMMAND[:TIMES]] [late=COMMAND|*[:TIMES[:AFTER]]] [late-ms=MS] [lose=N[:SEED]] [version=A.B.C]";

// Applies one argument and returns false for an unknown key or an unusable value. Keys that return
// within the chain judge their value themselves; the others reach the check at the end.
bool parseXBoardKey(const std::string& a, XBoardOptions& options, XBoardFaults& faults, int version[3]) {
  const auto eq = a.find('=');
  const std::string key = a.substr(0, eq);
  const std::string value = eq == std::string::npos ? std::string() : a.substr(eq + 1);
  if (key == "monitor") options.startInMonitor = true;
  else if (key == "paced") options.paced = true;
  else if (key == "prompt") faults.promptInsteadOfMenu = true;
  else if (key == "no-c") faults.noC = true;
  else if (key == "nak") return std::sscanf(value.c_str(), "%u:%u", &faults.nakBlock, &faults.nakTimes) == 2;
  else if (key == "lost-ack") return std::sscanf(value.c_str(), "%d", &faults.lostAckBlock) == 1;
  else if (key == "can") return std::sscanf(value.c_str(), "%d:%u", &faults.canBlock, &faults.canCount) >= 1;
  else if (key == "c-ack") return std::sscanf(value.c_str(), "%d", &faults.requestWithAckBlock) == 1;
  else if (key == "late-block") {
    // Starts from the present setting, so leaving out the milliseconds keeps it.
    unsigned ms = static_cast<unsigned>(faults.lateBlockBy.count());
    if (std::sscanf(value.c_str(), "%d:%u", &faults.lateBlock, &ms) < 1) return false;
    faults.lateBlockBy = Millis(ms);
  }
  else if (key == "nak-eot") faults.nakFirstEot = true;
  else if (key == "repeat-ack") return std::sscanf(value.c_str(), "%d", &faults.repeatAckBlock) == 1;
  else if (key == "busy") return parseCount(value, faults.busy);
  else if (key == "silent") return parseCount(value, faults.silent);
  else if (key == "refuse") return parseCount(value, faults.refuse);
  else if (key == "lost") return parseCount(value, faults.lost);
  else if (key == "skip") return parseCount(value, faults.skip);
  else if (key == "lose") {
    uint64_t seed = 1;
    if (eq == std::string::npos || !takeLoseFault(value, 1, faults.loseOneIn, seed).empty()) return false;
    faults.loseSeed = static_cast<uint32_t>(seed);  // takeLoseFault keeps it within 32 bits
    return true;
  }
  else if (key == "late") return parseLate(value, faults);
  else if (key == "late-ms") {
    unsigned ms = 0;
    if (std::sscanf(value.c_str(), "%u", &ms) != 1) return false;
    faults.lateBy = Millis(ms);
  }
  else if (key == "version") return std::sscanf(value.c_str(), "%d.%d.%d", &version[0], &version[1], &version[2]) == 3;
  else return false;
  // Plain switches take no value, so "paced=1" is refused. The two named keys have read theirs
  // above and are let through.
  return eq == std::string::npos || key == "late-block" || key == "late-ms";
}

namespace {

// Returns 2 for a bad argument, 1 when the board cannot start and 0 after a requested stop.
int runBoard(const std::vector<std::string>& args) {
  // Without a COMn name the board is reached by its device path.
  const bool named = !args.empty() && args[0].rfind("COM", 0) == 0;
  const std::string comName = named ? args[0] : std::string();
  XBoardOptions options;
  XBoardFaults faults;
  // A negative major number means that no version was given, and the board keeps its own.
  int version[3] = {-1, 0, 0};
  for (size_t i = named ? 1 : 0; i < args.size(); ++i) {
    if (!parseXBoardKey(args[i], options, faults, version)) {
      std::fprintf(stderr, "x-gateway-board: bad argument \"%s\"\n", args[i].c_str());
      return 2;
    }
  }
  const int major = version[0], minor = version[1], build = version[2];
  XGatewayBoard board;
  // Faults and version are set before the start, so that they hold from the first byte on.
  board.setFaults(faults);
  if (major >= 0) board.setVersion(static_cast<uint8_t>(major), static_cast<uint8_t>(minor), static_cast<uint8_t>(build));
  std::string error;
  if (!board.start(comName, options, &error)) {
    std::fprintf(stderr, "x-gateway-board: %s\n", error.c_str());
    return 1;
  }
  std::printf("x-gateway-board: %s -> %s\n", named ? comName.c_str() : "device", board.pty().slavePath().c_str());
  if (named) printMappedHive(comName);
  // Output to a pipe is buffered; flushing lets a waiting parent process read the device path at
  // once.
  std::fflush(stdout);
  size_t files = 0, images = 0;
  while (!stopRequested()) {
    std::this_thread::sleep_for(200ms);
    // Compares totals, so a file that replaces one of the same name prints nothing.
    if (board.files().size() + board.firmware().size() != files || board.monitorImages().size() != images) {
      files = board.files().size() + board.firmware().size();
      images = board.monitorImages().size();
      std::printf("x-gateway-board: %zu files and firmware images, %zu monitor images\n", files, images);
      std::fflush(stdout);
    }
  }
  board.stop();
  return 0;
}

const PeerRegistrar kBoard({"x-gateway-board",
                            std::string("[COMn] ") + kXBoardKeys +
                                "  carrier board of an X-family gateway: boot monitor with XMODEM-CRC and firmware "
                                "speaking KRQCOM; a late command is answered in turn, later lines wait behind it",
                            runBoard});

}  // namespace
}  // namespace zym::sim
