/*
 * Registers serial boot frames (identification, the START_FW_DL text, a brand query, a RAM loader
 * confirmation) as commands on a BootCode object. A handler locks mutex_, logs an event and
 * appends its answer through reply(), which applies the configured faults. Sync and ready bytes go
 * out later, through the BootCode object's delayed sends. The command-line runner takes keys for
 * both layers, then polls the event log and the received frames to print progress until it is told
 * to stop.
 */
#include "sim/serial_boot_code.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "key_list.h"
#include "sim/peers.h"

namespace zym::sim {
namespace {

constexpr char kStartFwDl[] = "START_FW_DL";

// Appends the two's complement of the byte sum, so that the bytes with their check add up to 0
// modulo 256: 01 02 03 sum to 06 and get FA.
void appendCheck(std::vector<uint8_t>& bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  bytes.push_back(static_cast<uint8_t>(-sum));
}

// Three 16-bit ids, high byte first, then the check byte: 0x0102, 0x0003, 0x0004 become 01 02 00
// 03 00 04 F6.
std::vector<uint8_t> idReply(const SerialBootIds& ids) {
  std::vector<uint8_t> r{static_cast<uint8_t>(ids.moduleType >> 8), static_cast<uint8_t>(ids.moduleType),
                         static_cast<uint8_t>(ids.networkType >> 8), static_cast<uint8_t>(ids.networkType),
                         static_cast<uint8_t>(ids.hwFuncId >> 8), static_cast<uint8_t>(ids.hwFuncId)};
  appendCheck(r);
  return r;
}

BootCode::Command fixed(size_t n, std::function<void(const BootCode::Frame&, std::vector<uint8_t>&)> handle) {
  return {[n](std::span<const uint8_t>) { return n; }, std::move(handle)};
}

}  // namespace

// running_ reads options_, not the parameter, which has been moved from by then; this needs
// options_ to be declared before running_ in the class.
SerialBootCode::SerialBootCode(BootCode& code, SerialBootOptions options)
    : code_(code), options_(std::move(options)), running_(options_.alreadyRunning) {
  BootCodeOptions loader = code_.options();
  loader.sendSync = false;  // the sync byte follows the module-id reply instead
  code_.setOptions(loader);
  syncByte_ = loader.syncByte;
  strayAfterSync_ = loader.strayAfterSync;

  for (BootStage stage : {BootStage::BootLoader, BootStage::RamLoader}) {
    code_.setCommand(stage, 0x04, fixed(1, [this, stage](const BootCode::Frame&, std::vector<uint8_t>& out) {
      std::lock_guard lock(mutex_);
      events_.push_back("identify");
      // The event is logged first, so a request left unanswered still shows in events(). Returning
      // here also holds back the sync byte.
      if (!running_ || options_.silentIds) return;
      const bool second = stage == BootStage::RamLoader && options_.ramLoaderIds;
      std::vector<uint8_t> r = idReply(second ? *options_.ramLoaderIds : options_.ids);
      // One more than the right check makes the sum 1 instead of 0. The extra bytes follow the
      // check byte and are not covered by it.
      if (options_.badIdCheck) r.back() = static_cast<uint8_t>(r.back() + 1);
      r.insert(r.end(), options_.extraBytes.begin(), options_.extraBytes.end());
      reply(out, std::move(r));
      // The sync byte is scheduled even when replyFaults swallowed the ids, since reply() reports
      // nothing back.
      if (stage == BootStage::BootLoader) {
        std::vector<uint8_t> sync{syncByte_};
        if (strayAfterSync_) sync.push_back(*strayAfterSync_);
        code_.sendLaterFromCommand(std::move(sync), options_.syncDelay);
      }
    }));
    code_.setCommand(stage, 'S', fixed(std::strlen(kStartFwDl), [this](const BootCode::Frame& f, std::vector<uint8_t>& out) {
      std::lock_guard lock(mutex_);
      if (std::memcmp(f.data(), kStartFwDl, f.size()) != 0) return;
      events_.push_back("start");
      // A device that is not running yet resets after a few wake-up texts.
      if (!running_ && ++starts_ >= options_.startsBeforeReset) running_ = true;
      // With startsBeforeReset at 3, two texts end here unanswered and the third gets the version;
      // 0 and 1 both answer the first.
      if (!running_) return;
      std::vector<uint8_t> r(options_.version, options_.version + 3);
      appendCheck(r);
      reply(out, std::move(r));
    }));
    code_.setCommand(stage, 0x09, fixed(5, [this](const BootCode::Frame& f, std::vector<uint8_t>& out) {
      std::lock_guard lock(mutex_);
      // The frame sums to 0x100, so it carries its own valid check; a frame that differs in any
      // byte is ignored without an event.
      if (f != BootCode::Frame{0x09, 0x04, 0x00, 0x04, 0xEF}) return;
      events_.push_back("brand");
      // The brand goes low byte first, unlike the ids: 0x0102 is sent as 02 01.
      std::vector<uint8_t> r{options_.brandStatus, static_cast<uint8_t>(options_.brand),
                             static_cast<uint8_t>(options_.brand >> 8), 0, 0};
      appendCheck(r);
      reply(out, std::move(r));
    }));
  }
  // In the boot loader 0x05 is its own GO_TO_RAMLOADER; once the RAM loader
  // runs, 05 00 00 FB asks it to confirm that it does.
  code_.setCommand(BootStage::RamLoader, 0x05, fixed(4, [this](const BootCode::Frame& f, std::vector<uint8_t>& out) {
    std::lock_guard lock(mutex_);
    if (f != BootCode::Frame{0x05, 0x00, 0x00, 0xFB}) return;
    events_.push_back("ram-loader");
    reply(out, {options_.ramLoaderAnswer});
  }));
  code_.setStageDone([this](BootStage, std::vector<uint8_t>&) {
    std::lock_guard lock(mutex_);
    // Compares for equality so that one download alone triggers the ready byte: with
    // readyAfterDownload at 2, the first and the third pass silently. 0 turns it off, as the count
    // is already 1 at the first comparison.
    if (++downloadsEnded_ != options_.readyAfterDownload) return;
    events_.push_back("ready");
    // The stage that starts next says it is ready once it runs, a moment
    // after the answer that ended the download.
    code_.trailFromCommand({0xAA}, options_.readyDelay);
  });
}

// Callers hold mutex_, which guards options_.replyFaults here. When the faults say not to send,
// out stays as it was.
void SerialBootCode::reply(std::vector<uint8_t>& out, std::vector<uint8_t> bytes) {
  if (!applyFaults(options_.replyFaults, bytes).send) return;
  out.insert(out.end(), bytes.begin(), bytes.end());
}

bool SerialBootCode::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::vector<std::string> SerialBootCode::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// Fields are set as the items are read, so on failure the items before the bad one have taken
// effect. A repeated extra adds a byte; other repeated values replace the earlier one.
bool parseSerialBootOptions(std::string_view text, SerialBootOptions& o, std::string* error) {
  // Base 0 lets the prefix choose: 16, 0x10 and 020 are equal. Trailing characters fail the length
  // test, and the exceptions of stoul for no digits or overflow become false.
  auto number = [](const std::string& v, unsigned long max, unsigned long& out) {
    try {
      size_t used = 0;
      out = std::stoul(v, &used, 0);
      return used == v.size() && out <= max;
    } catch (...) {
      return false;
    }
  };
  // For 1/2/3 the slashes are at 1 and 3. A further slash stays in the last part, which then fails
  // as a number. ids is assigned after all three parts pass.
  auto idsValue = [&](const std::string& v, SerialBootIds& ids) {
    unsigned long a = 0, b = 0, c = 0;
    size_t s1 = v.find('/'), s2 = s1 == std::string::npos ? s1 : v.find('/', s1 + 1);
    if (s2 == std::string::npos) return false;
    if (!number(v.substr(0, s1), 0xFFFF, a) || !number(v.substr(s1 + 1, s2 - s1 - 1), 0xFFFF, b) ||
        !number(v.substr(s2 + 1), 0xFFFF, c))
      return false;
    ids = {static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c)};
    return true;
  };
  return parseKeyList(text, error, [&](const ListKey& k) {
    const std::string& key = k.key;
    const std::string& value = k.value;
    const bool flag = k.flag;
    unsigned long n = 0;
    bool ok = true;
    if (key == "running" && flag) o.alreadyRunning = true;
    else if (key == "ram-refuse" && flag) o.ramLoaderAnswer = 1;
    else if (key == "ready" && !flag && number(value, 1000000, n)) o.readyAfterDownload = static_cast<unsigned>(n);
    else if (key == "silent-ids" && flag) o.silentIds = true;
    else if (key == "bad-id-check" && flag) o.badIdCheck = true;
    else if (key == "starts" && !flag && number(value, 1000000, n)) o.startsBeforeReset = static_cast<unsigned>(n);
    else if (key == "brand" && !flag && number(value, 0xFFFF, n)) o.brand = static_cast<uint16_t>(n);
    else if (key == "brand-status" && !flag && number(value, 0xFF, n)) o.brandStatus = static_cast<uint8_t>(n);
    else if (key == "extra" && !flag && number(value, 0xFF, n)) o.extraBytes.push_back(static_cast<uint8_t>(n));
    else if (key == "silent-at" && !flag && number(value, 1000000, n)) o.replyFaults.dropAt = static_cast<unsigned>(n);
    else if (key == "corrupt-at" && !flag && number(value, 1000000, n)) o.replyFaults.corruptAt = static_cast<unsigned>(n);
    else if (key == "ids" && !flag) ok = idsValue(value, o.ids);
    else if (key == "ram-ids" && !flag) ok = idsValue(value, o.ramLoaderIds.emplace());
    else ok = false;
    // A bad value ends here like an unknown name, so starts=x is reported as unknown or malformed
    // and NoNumber is not used.
    return ok ? KeyVerdict::Taken : KeyVerdict::Unknown;
  });
}

namespace {

// The RAM loader's end packet: 01, a 16-bit count, a check byte.
bool isEndPacket(const BootCode::Frame& f) { return f.size() == 4 && f[0] == 0x01; }

// zymsim serial-boot-code COMn [KEYS]: the boot code with its serial boot
// frames; prints what it was asked.
int runSerialBootCode(const std::vector<std::string>& args) {
  if (args.empty() || args[0].rfind("COM", 0) != 0 || args.size() > 2) {
    std::fprintf(stderr, "serial-boot-code: give a COMn name and at most one list of keys\n");
    return 2;
  }
  SerialBootOptions options;
  BootCodeOptions loader;
  std::string error;
  // Each key is one of the serial boot frames' or, failing that, one of the
  // boot loader's and RAM loader's (their answers and line faults).
  const bool parsed = args.size() < 2 || parseKeyList(args[1], &error, [&](const ListKey& k) {
    if (parseSerialBootOptions(k.item, options)) return KeyVerdict::Taken;
    return parseBootCodeOptions(k.item, loader) ? KeyVerdict::Taken : KeyVerdict::Unknown;
  });
  if (!parsed) {
    std::fprintf(stderr, "serial-boot-code: %s\n", error.c_str());
    return 2;
  }
  // The frames are registered before start(), so the first byte from the line already finds them,
  // and the loader's own sync is off by then.
  BootCodePeer peer(loader);
  SerialBootCode serial(peer.code(), options);
  if (!peer.start(args[0], &error)) {
    std::fprintf(stderr, "serial-boot-code: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s -> %s\n", args[0].c_str(), peer.slavePath().c_str());
  printMappedHive(args[0]);
  std::fflush(stdout);
  size_t shown = 0, ends = 0;
  while (!stopRequested()) {
    const auto events = serial.events();
    for (; shown < events.size(); ++shown) std::printf("%s\n", events[shown].c_str());
    // Each end packet closes one file's download into the RAM loader.
    size_t n = 0;
    for (const auto& f : peer.code().frames())
      if (isEndPacket(f)) ++n;
    // All frames are counted afresh each pass; several end packets within one pause give one line
    // with the new total.
    if (n != ends) {
      ends = n;
      std::printf("serial-boot-code: end packet %zu: the boot loader holds %zu bytes, the RAM loader %zu bytes\n", ends,
                  peer.code().memory(BootStage::BootLoader).size(), peer.code().memory(BootStage::RamLoader).size());
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return 0;
}

const PeerRegistrar kSerialBootCode(
    {"serial-boot-code",
     "COMn [KEYS]  boot code with serial boot frames; KEYS: running, starts=N, ids=M/N/H, ram-ids=M/N/H, "
     "brand=N, brand-status=N, ram-refuse, ready=N, extra=N, silent-ids, bad-id-check, silent-at=N, corrupt-at=N, "
     "and the boot-code keys",
     runSerialBootCode});

}  // namespace
}  // namespace zym::sim
