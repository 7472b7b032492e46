/*
 * Plays the device's side of a serial firmware download, first as boot loader and then as RAM
 * loader, with faults that can be switched on. feed() cuts incoming bytes into frames, finds a
 * handler by stage and first byte, runs it under the lock and passes the reply to the sink after
 * unlocking. Delayed bytes wait in later_ until poll() finds them due, so a front end has to keep
 * calling it. The pseudo-terminal peer and the serial device both set their sink first and then
 * call lineOpened(), which starts a session.
 */
#include "sim/bootcode.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "key_list.h"
#include "sim/peers.h"

namespace zym::sim {
namespace {

constexpr uint8_t kData = 0x02;
constexpr uint8_t kGo = 0x05;
constexpr uint8_t kEnd = 0x01;
constexpr uint8_t kModuleId = 0x04;
constexpr uint8_t kAccepted = 0x00;
constexpr uint8_t kMoreTime = 0xFE;

// Slot of a stage in the two-element arrays of stats_.
int index(BootStage s) { return s == BootStage::BootLoader ? 0 : 1; }

// A frame is good when its bytes, checksum included, add up to 0 modulo 256: 05 00 03 F8 gives 5 +
// 3 + 248 = 256, which is 0.
bool sumIsZero(const std::vector<uint8_t>& frame) {
  uint8_t sum = 0;
  for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
  return sum == 0;
}

// High byte first: 05 01 02 F8 carries the count 258. The caller must pass at least three bytes,
// which the fixed length of four ensures.
uint16_t countOf(const std::vector<uint8_t>& frame) { return static_cast<uint16_t>(frame[1] << 8 | frame[2]); }

}  // namespace

BootCode::BootCode(BootCodeOptions options) : options_(options), stage_(options.startIn) { installCommands(); }

void BootCode::installCommands() {
  // A length of 0 means that the count byte has not arrived yet. The 7 covers the command byte,
  // the count, four address bytes and the checksum, so 16 data bytes make a frame of 23.
  const auto dataLength = [](std::span<const uint8_t> head) -> size_t { return head.size() < 2 ? 0 : 7u + head[1]; };
  const auto fixed4 = [](std::span<const uint8_t>) -> size_t { return 4; };
  // Data packets are taken in both stages, the other commands in one. A GO_TO_RAMLOADER that
  // arrives in the RAM loader therefore has no entry and its bytes are looked up one by one.
  for (BootStage s : {BootStage::BootLoader, BootStage::RamLoader})
    commands_[{s, kData}] = {dataLength, [this](const Frame& f, std::vector<uint8_t>& r) { dataPacket(f, r); }};
  commands_[{BootStage::BootLoader, kGo}] = {fixed4,
                                             [this](const Frame& f, std::vector<uint8_t>& r) { goToRamLoader(f, r); }};
  commands_[{BootStage::BootLoader, kModuleId}] = {[](std::span<const uint8_t>) -> size_t { return 1; },
                                                   [this](const Frame&, std::vector<uint8_t>& r) { moduleIdRequest(r); }};
  commands_[{BootStage::RamLoader, kEnd}] = {fixed4,
                                             [this](const Frame& f, std::vector<uint8_t>& r) { endPacket(f, r); }};
}

void BootCode::setModuleIds(uint16_t moduleType, uint16_t networkId, uint16_t hwFuncId) {
  std::lock_guard lock(mutex_);
  moduleIds_[0] = moduleType;
  moduleIds_[1] = networkId;
  moduleIds_[2] = hwFuncId;
}

// The module-id reply; the boot loader then announces itself again with its
// sync byte, as after the line opened, so a loader started next finds it.
void BootCode::moduleIdRequest(std::vector<uint8_t>& reply) {
  // The ids go out high byte first, followed by the negated sum, so the reply adds up to 0. With
  // 0x0102 as the sole non-zero id the sum is 3 and the checksum 0xFD.
  uint8_t sum = 0;
  for (uint16_t id : moduleIds_) {
    for (uint8_t b : {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)}) {
      reply.push_back(b);
      sum = static_cast<uint8_t>(sum + b);
    }
  }
  reply.push_back(static_cast<uint8_t>(-sum));
  if (options_.sendSync) {
    reply.push_back(options_.syncByte);
    if (options_.strayAfterSync) reply.push_back(*options_.strayAfterSync);
  }
}

// Applies from the next frame on, except startIn, which takes effect at the next lineOpened().
// Packet counters run on, so an option such as nakAt still counts from the start of the session.
void BootCode::setOptions(const BootCodeOptions& options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

BootCodeOptions BootCode::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void BootCode::setSink(Sink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

// Replaces the built-in command for that stage and byte, if there is one. The handler will run
// with the lock held, so it must use sendLaterFromCommand() and not sendLater(), which takes the
// lock.
void BootCode::setCommand(BootStage stage, uint8_t first, Command command) {
  std::lock_guard lock(mutex_);
  commands_[{stage, first}] = std::move(command);
}

void BootCode::lineOpened() {
  std::vector<uint8_t> reply;
  Sink sink;
  {
    std::lock_guard lock(mutex_);
    // A new session drops a half-received frame and the session's counters. Memory, recorded
    // frames and the totals stay until clear().
    stage_ = options_.startIn;
    pending_.clear();
    stats_.seen[0] = stats_.seen[1] = 0;
    stats_.session[0] = stats_.session[1] = 0;
    if (stage_ == BootStage::BootLoader && options_.sendSync) {
      reply.push_back(options_.syncByte);
      if (options_.strayAfterSync) reply.push_back(*options_.strayAfterSync);
    }
    // The sink is copied under the lock and called after it, so a slow write does not block other
    // callers.
    sink = sink_;
  }
  if (!reply.empty() && sink) sink(reply);
}

// Runs with the lock held; replies are collected and sent after it.
void BootCode::dataPacket(const Frame& frame, std::vector<uint8_t>& reply) {
  const int s = index(stage_);
  // Counts from 1 and includes damaged packets and repeats, so an option left at 0 matches no
  // packet. If packet 2 of 3 is damaged and sent again, seen is 4 while session is 3.
  const unsigned n = ++stats_.seen[s];
  const bool good = sumIsZero(frame);
  if (!good) ++stats_.bad;
  if (stage_ == BootStage::RamLoader) {
    // The RAM loader never answers; a damaged packet is only counted.
    if (!good) return;
  } else {
    // Returns before the data is stored, so a packet left unanswered is not taken. Its repeat has
    // the next number and gets a normal answer.
    if (n == options_.silentAt) return;
    if (!good || n == options_.nakAt) {
      reply.push_back(options_.nakByte);
      return;
    }
    std::vector<uint8_t> answer;
    // The more-time bytes stand before the accept byte and belong to the same answer, so a late
    // answer delays them together.
    if (n == options_.moreTimeAt) answer.insert(answer.end(), options_.moreTimeCount, kMoreTime);
    answer.push_back(kAccepted);
    if (n == options_.lateAt) trailFromCommand(std::move(answer), options_.lateMs);
    else reply.insert(reply.end(), answer.begin(), answer.end());
    if (n == options_.duplicateAt) trailFromCommand({kAccepted}, options_.afterMs);
    if (n == options_.strayAfter) trailFromCommand({0x00}, options_.afterMs);
  }
  // The address is sent high byte first: 00 01 20 00 is 0x00012000.
  const uint32_t address =
      static_cast<uint32_t>(frame[2]) << 24 | static_cast<uint32_t>(frame[3]) << 16 | frame[4] << 8 | frame[5];
  // Kept by address, so a packet sent twice overwrites the same bytes instead of adding to them.
  for (size_t i = 0; i < frame[1]; ++i) stats_.memory[s][address + static_cast<uint32_t>(i)] = frame[6 + i];
  ++stats_.packets[s];
  ++stats_.session[s];
}

void BootCode::goToRamLoader(const Frame& frame, std::vector<uint8_t>& reply) {
  // Recorded even when the frame is damaged or the count is wrong.
  stats_.go = countOf(frame);
  // A count that differs from the packets taken means packets went missing.
  const bool good = sumIsZero(frame) && *stats_.go == static_cast<uint16_t>(stats_.session[0]);
  if (!good) ++stats_.bad;
  // Without an answer the stage stays at the boot loader, and a repeated command is judged afresh.
  if (options_.silentGo) return;
  if (!good || options_.nakGo) {
    reply.push_back(options_.nakByte);
    return;
  }
  reply.insert(reply.end(), options_.goMoreTime, kMoreTime);
  reply.push_back(kAccepted);
  // From here on, bytes left over in the same feed() are looked up as RAM-loader commands. The
  // hook comes after the accept byte is in the reply, so whatever it appends follows that byte.
  stage_ = BootStage::RamLoader;
  if (stageDone_) stageDone_(BootStage::BootLoader, reply);
  if (options_.strayAfterGo) trailFromCommand({*options_.strayAfterGo}, options_.afterMs);
}

void BootCode::endPacket(const Frame& frame, std::vector<uint8_t>& reply) {
  stats_.end = countOf(frame);
  // Compared with the packets seen, not those accepted: the RAM loader never answers, so the
  // sender cannot know of a damaged packet or repeat it. With 5 sent and 1 damaged, a count of 5
  // still matches, and bad holds the damaged one. The hook runs just for a good end packet.
  if (!sumIsZero(frame) || *stats_.end != static_cast<uint16_t>(stats_.seen[1])) ++stats_.bad;
  else if (stageDone_) stageDone_(BootStage::RamLoader, reply);
  if (options_.strayAfterEnd) reply.push_back(*options_.strayAfterEnd);
  // The end packet closes one RAM-loader download; the next file on the same
  // line counts its packets afresh.
  stats_.seen[1] = stats_.session[1] = 0;
}

// Takes bytes in pieces of any size: one call may complete several frames or none, and an
// unfinished frame stays in pending_ for the next call.
void BootCode::feed(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> reply;
  Sink sink;
  {
    std::lock_guard lock(mutex_);
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    size_t used = 0;
    while (used < pending_.size()) {
      auto it = commands_.find({stage_, pending_[used]});
      if (it == commands_.end()) {
        // A byte that starts no command in this stage is dropped alone, so the search picks up
        // again at the very next byte.
        ++stats_.stray;
        ++used;
        continue;
      }
      const std::span<const uint8_t> head(pending_.data() + used, pending_.size() - used);
      const size_t length = it->second.frameLength(head);
      // The frame is incomplete. used still points at its first byte, so the erase below keeps it
      // whole.
      if (length == 0 || length > head.size()) break;
      Frame frame(head.begin(), head.begin() + static_cast<long>(length));
      used += length;
      // Recorded before the handler judges it, so damaged frames are in the list too.
      stats_.frames.push_back(frame);
      // In order: while bytes owed earlier are still to go, this reply and
      // whatever trails it queue behind them.
      const bool held = lastHeld().has_value();
      std::vector<uint8_t> answer;
      it->second.handle(frame, answer);
      const auto now = std::chrono::steady_clock::now();
      if (held) hold(std::move(answer), now);
      else reply.insert(reply.end(), answer.begin(), answer.end());
      // What the handler asked to send after its answer. Without delay and with nothing held it
      // joins the reply; otherwise it queues. If the answer is 500 ms late and its copy has no
      // delay, the copy is held for 500 ms as well and goes out behind it.
      for (auto& [bytes, delay] : trail_) {
        if (delay.count() == 0 && !lastHeld()) reply.insert(reply.end(), bytes.begin(), bytes.end());
        else hold(std::move(bytes), now + delay);
      }
      trail_.clear();
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(used));
    sink = sink_;
  }
  // Wakes waitEndPacket(), after the lock is released so that the waiter can take it at once.
  changed_.notify_all();
  if (!reply.empty() && sink) sink(reply);
}

BootStage BootCode::stage() const {
  std::lock_guard lock(mutex_);
  return stage_;
}

std::map<uint32_t, uint8_t> BootCode::memory(BootStage stage) const {
  std::lock_guard lock(mutex_);
  return stats_.memory[index(stage)];
}

std::vector<BootCode::Frame> BootCode::frames() const {
  std::lock_guard lock(mutex_);
  return stats_.frames;
}

// Accepted packets over all sessions since the last clear().
unsigned BootCode::dataPackets(BootStage stage) const {
  std::lock_guard lock(mutex_);
  return stats_.packets[index(stage)];
}

std::optional<uint16_t> BootCode::goCount() const {
  std::lock_guard lock(mutex_);
  return stats_.go;
}

std::optional<uint16_t> BootCode::endCount() const {
  std::lock_guard lock(mutex_);
  return stats_.end;
}

unsigned BootCode::badFrames() const {
  std::lock_guard lock(mutex_);
  return stats_.bad;
}

unsigned BootCode::strayBytes() const {
  std::lock_guard lock(mutex_);
  return stats_.stray;
}

// Any end packet satisfies this, a damaged one included, and one received earlier makes it return
// at once. Call clear() first to wait for a new one.
bool BootCode::waitEndPacket(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return stats_.end.has_value(); });
}

// Also zeroes the session's counters, so a GO_TO_RAMLOADER or end packet for a download under way
// would no longer match. Stage, options and delayed bytes stay.
void BootCode::clear() {
  std::lock_guard lock(mutex_);
  stats_ = Stats{};
  pending_.clear();
}

void BootCode::setStageDone(std::function<void(BootStage, std::vector<uint8_t>&)> hook) {
  std::lock_guard lock(mutex_);
  stageDone_ = std::move(hook);
}

void BootCode::sendLater(std::vector<uint8_t> bytes, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  sendLaterFromCommand(std::move(bytes), delay);
}

// Marked as not holding: replies to later frames do not wait behind these bytes and may overtake
// them.
void BootCode::sendLaterFromCommand(std::vector<uint8_t> bytes, std::chrono::milliseconds delay) {
  later_.push_back(Later{std::chrono::steady_clock::now() + delay, std::move(bytes), false});
}

// Collected here and placed by feed() once the handler is done, because their place depends on the
// handler's own answer.
void BootCode::trailFromCommand(std::vector<uint8_t> bytes, std::chrono::milliseconds delay) {
  trail_.emplace_back(std::move(bytes), delay);
}

// Latest due time among the entries that hold back later replies, or nothing if there are none.
std::optional<std::chrono::steady_clock::time_point> BootCode::lastHeld() const {
  std::optional<std::chrono::steady_clock::time_point> last;
  for (const Later& l : later_)
    if (l.holds && (!last || l.due > *last)) last = l.due;
  return last;
}

void BootCode::hold(std::vector<uint8_t> bytes, std::chrono::steady_clock::time_point due) {
  // A handler that stays silent leaves an empty answer, which must not become an entry that later
  // replies wait for.
  if (bytes.empty()) return;
  // Never before what is already held: it goes out in the same poll, behind.
  if (const auto last = lastHeld(); last && *last > due) due = *last;
  later_.push_back(Later{due, std::move(bytes), true});
}

void BootCode::poll() {
  std::vector<uint8_t> out;
  Sink sink;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Goes through the entries in the order they were added, not by due time. Since hold() gives
    // no entry an earlier time than those held before it, held replies leave in the right order.
    for (auto it = later_.begin(); it != later_.end();) {
      if (it->due <= now) {
        out.insert(out.end(), it->bytes.begin(), it->bytes.end());
        it = later_.erase(it);
      } else {
        ++it;
      }
    }
    sink = sink_;
  }
  if (!out.empty() && sink) sink(out);
}

std::chrono::milliseconds BootCode::pollWait(std::chrono::milliseconds most) const {
  std::lock_guard lock(mutex_);
  using std::chrono::milliseconds;
  const auto now = std::chrono::steady_clock::now();
  // Shrinks towards the nearest due time, and overdue bytes give 0. Rounding up matters: with 0.4
  // ms left, 0 would make the caller spin until the time came, while 1 ms lets it sleep. most must
  // not be negative.
  milliseconds wait = most;
  for (const Later& l : later_)
    wait = std::clamp(std::chrono::ceil<milliseconds>(l.due - now), milliseconds(0), wait);
  return wait;
}

// ---- pseudo-terminal front end ----

bool BootCodePeer::start(std::string_view comName, std::string* error) {
  // The terminal has to be open before the sink is set, because the sink captures its descriptor
  // by value.
  if (!pty_.open(error)) return false;
  const int fd = pty_.masterFd();
  code_.setSink([fd](std::span<const uint8_t> bytes) {
    FdChannel channel(fd, nullptr);
    channel.write(bytes, std::chrono::milliseconds(2000));
  });
  // The sync byte goes out before the port is opened and waits in its input,
  // as a loader that has been waiting since reset.
  code_.lineOpened();
  // One thread does both the reading and the sending of delayed bytes. poll() runs after a timeout
  // as well as after data, and the short sleep on other errors keeps a failing read from spinning.
  const bool started = pty_.start(
      [this](PtyPeer::Context& ctx) {
        std::vector<uint8_t> buf(4096);
        while (!ctx.stop.requested()) {
          // Idle, it sleeps until a byte comes or held bytes fall due.
          IoResult r = ctx.channel.readSome(buf, code_.pollWait(std::chrono::seconds(1)));
          if (r.count > 0) code_.feed(std::span<const uint8_t>(buf.data(), r.count));
          else if (!r.ok() && r.error != ETIMEDOUT) ctx.stop.sleepFor(std::chrono::milliseconds(10));
          code_.poll();
        }
      },
      error);
  // With an empty name the terminal runs but is not mapped to a COM name.
  return started && (comName.empty() || pty_.mapTo(comName, error));
}

// ---- remote-server front end ----

BootCodeSerialDevice::BootCodeSerialDevice(BootCodeOptions options) : code_(options) {
  code_.setSink([this](std::span<const uint8_t> bytes) { queue(bytes); });
}

bool BootCodeSerialDevice::open(uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
  // The order matters: bytes of the last session are dropped before lineOpened() queues the new
  // sync byte, which would otherwise be lost with them.
  clearQueued();
  QueuedSerialDevice::open(baud, dataBits, parity, stopBits);
  code_.lineOpened();
  return true;
}

size_t BootCodeSerialDevice::write(std::span<const uint8_t> data, std::chrono::milliseconds) {
  // The reply is queued before the write returns, so all the data is taken at once and the timeout
  // has no use.
  code_.feed(data);
  return data.size();
}

size_t BootCodeSerialDevice::inAmount() {
  // Bytes the boot code sends by itself after a delay come out when asked.
  code_.poll();
  return QueuedSerialDevice::inAmount();
}

// ---- options text and zymsim ----

bool parseBootCodeOptions(std::string_view text, BootCodeOptions& o, std::string* error) {
  // Keys are applied as they are read, so after an error o may already hold the ones before it.
  return parseKeyList(text, error, [&o](const ListKey& k) {
    unsigned long number = 0;
    if (!k.flag) {
      try {
        size_t used = 0;
        // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so 010 is 8. An
        // empty or oversized value throws and is caught, and the check on used refuses text such
        // as 12x.
        number = std::stoul(k.value, &used, 0);
        if (used != k.value.size()) return KeyVerdict::NoNumber;
      } catch (...) {
        return KeyVerdict::NoNumber;
      }
    }
    const bool flag = k.flag;
    // Fails for a key given without a value and for numbers above 255, leaving the option
    // unchanged.
    auto byteValue = [&](uint8_t& into) {
      if (flag || number > 0xFF) return false;
      into = static_cast<uint8_t>(number);
      return true;
    };
    auto countValue = [&](unsigned& into) {
      if (flag || number > 0xFFFFFF) return false;
      into = static_cast<unsigned>(number);
      return true;
    };
    const std::string& key = k.key;
    bool ok = true;
    // A key that needs a value or must not have one is matched in that form: ram=1 falls through
    // the whole chain and ends as unknown.
    if (key == "ram" && flag) o.startIn = BootStage::RamLoader;
    else if (key == "no-sync" && flag) o.sendSync = false;
    else if (key == "sync") ok = byteValue(o.syncByte);
    else if (key == "nak-at") ok = countValue(o.nakAt);
    else if (key == "nak-byte") ok = byteValue(o.nakByte);
    else if (key == "silent-at") ok = countValue(o.silentAt);
    else if (key == "more-time-at") ok = countValue(o.moreTimeAt);
    else if (key == "more-time") ok = countValue(o.moreTimeCount);
    else if (key == "go-more-time") ok = countValue(o.goMoreTime);
    else if (key == "nak-go" && flag) o.nakGo = true;
    else if (key == "silent-go" && flag) o.silentGo = true;
    else if (key == "stray") ok = byteValue(o.strayAfterSync.emplace());
    else if (key == "stray-go") ok = byteValue(o.strayAfterGo.emplace());
    else if (key == "stray-end") ok = byteValue(o.strayAfterEnd.emplace());
    else if (key == "dup-at") ok = countValue(o.duplicateAt);
    else if (key == "stray-after") ok = countValue(o.strayAfter);
    else if (key == "after-ms") {
      unsigned ms = 0;
      ok = countValue(ms);
      o.afterMs = std::chrono::milliseconds(ms);
    }
    else if (key == "late-at") ok = countValue(o.lateAt);
    else if (key == "late-ms") {
      unsigned ms = 0;
      ok = countValue(ms);
      o.lateMs = std::chrono::milliseconds(ms);
    } else ok = false;
    // A number out of range is reported in the same way as a key that does not exist.
    return ok ? KeyVerdict::Taken : KeyVerdict::Unknown;
  });
}

namespace {

// zymsim boot-code COMn [options]: prints each frame it takes.
int runBootCode(const std::vector<std::string>& args) {
  // The name has to begin with COM. Wrong arguments return 2, a failed start returns 1.
  if (args.empty() || args[0].rfind("COM", 0) != 0 || args.size() > 2) {
    std::fprintf(stderr, "boot-code: give a COMn name and at most one list of keys\n");
    return 2;
  }
  BootCodeOptions options;
  std::string error;
  if (args.size() == 2 && !parseBootCodeOptions(args[1], options, &error)) {
    std::fprintf(stderr, "boot-code: %s\n", error.c_str());
    return 2;
  }
  BootCodePeer peer(options);
  if (!peer.start(args[0], &error)) {
    std::fprintf(stderr, "boot-code: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s -> %s\n", args[0].c_str(), peer.slavePath().c_str());
  printMappedHive(args[0]);
  std::fflush(stdout);
  // frames() returns the whole list at each pass, so shown marks how many are already printed.
  // This works because nothing here calls clear().
  size_t shown = 0;
  while (!stopRequested()) {
    const auto frames = peer.code().frames();
    for (; shown < frames.size(); ++shown) {
      const auto& f = frames[shown];
      // Data frames have at least 7 bytes and the counted ones 4. A module-id request is a single
      // byte and prints nothing.
      if (f[0] == kData && f.size() >= 7)
        std::printf("data %u bytes at 0x%02X%02X%02X%02X\n", f[1], f[2], f[3], f[4], f[5]);
      else if (f.size() >= 3)
        std::printf("%s, count %u\n", f[0] == kGo ? "GO_TO_RAMLOADER" : "end packet", f[1] << 8 | f[2]);
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return 0;
}

// Built at program start, with the command's name, help text and function. The keys in the text
// have to be kept in step with those tested in parseBootCodeOptions().
const PeerRegistrar kBootCode(
    {"boot-code",
     "COMn [KEYS]  serial boot loader and RAM loader; KEYS: ram, no-sync, sync=N, nak-at=N, nak-byte=N, "
     "silent-at=N, more-time-at=N, more-time=N, go-more-time=N, nak-go, silent-go; line faults: stray=N (a "
     "byte after the sync byte), stray-go=N (after an accepted GO_TO_RAMLOADER), stray-end=N (after an end "
     "packet), dup-at=N (data packet N answered twice), stray-after=N (a stray 0x00 after data packet N's answer), "
     "after-ms=MS (the copy of dup-at and the bytes of stray-after and stray-go go out MS after the answer they "
     "follow), late-at=N and late-ms=MS (answered MS late); the loader answers in order: a reply waits behind "
     "whatever is still to go before it",
     runBootCode});

}  // namespace
}  // namespace zym::sim
