// "sflash-serial": an S-family module that takes firmware through mails on a
// pseudo-terminal, in the 290-byte frames of the download tool's direct route
// or in the length-framed mail frames, for trials and the demo; and the line
// of such a module in the 290-byte frames with faults on its answers.
#include "sim/faults.h"
#include "sim/sflash_serial.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "sim/peers.h"

namespace zym::sim {
namespace {

constexpr Millis kLineSlice{20};
constexpr Millis kPeerSlice{200};
constexpr Millis kReplyWriteTimeout{2000};
// Frames go out one by one, as a module sends them.
constexpr Millis kBetweenFrames{30};
constexpr uint8_t kStrayByte = 0x00;

// A module echoes the request's MsgInfo with its bits 14 and 15 cleared (or
// bit 15 set for a refusal), so keys and answers are compared without them.
bool hits(const std::set<MailKey>& keys, const MailHeader& h) {
  // Stored keys may carry bits 14 and 15, so a set lookup won't do. Key 4004:3:0 hits an answer
  // with MsgInfo 0x0004 or 0x8004, Command 3 and any frame number.
  for (const auto& [info, command, frame] : keys)
    if ((info & 0x3FFF) == (h.MsgInfo & 0x3FFF) && command == h.Command && (frame == 0 || frame == h.FrameNumber))
      return true;
  return false;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

MailHeader answerHeader(const std::vector<uint8_t>& frame) {
  MailHeader h{};
  // A frame too short for a header yields all zeros, which a key for a real MsgInfo or Command
  // doesn't match.
  if (frame.size() < 16) return h;
  h.MsgId = be16(&frame[0]);
  h.MsgInfo = be16(&frame[2]);
  h.Command = be16(&frame[4]);
  h.DataSize = be16(&frame[6]);
  h.FrameCount = be16(&frame[8]);
  h.FrameNumber = be16(&frame[10]);
  h.OffsetHigh = be16(&frame[12]);
  h.OffsetLow = be16(&frame[14]);
  return h;
}

// Cuts the text at its colons: "4004:3:0" gives "4004" in base 16, then "3" from the rest "3:0",
// then all that is left, "0". key is written only when all three parts are good.
bool parseKey(std::string_view text, MailKey& key) {
  unsigned long parts[3] = {};
  const int bases[3] = {16, 10, 10};
  for (int i = 0; i < 3; ++i) {
    const size_t colon = i < 2 ? text.find(':') : text.size();
    if (colon == std::string_view::npos) return false;
    const std::string_view part = text.substr(0, colon);
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i], bases[i]);
    // from_chars stops at the first character it can't use, so the end is compared too: "3x"
    // fails, and so does a fourth part as in "0:1". The upper limit keeps the casts below from
    // cutting bits.
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() || parts[i] > 0xFFFF) return false;
    text = i < 2 ? text.substr(colon + 1) : std::string_view{};
  }
  key = MailKey{static_cast<uint16_t>(parts[0]), static_cast<uint16_t>(parts[1]), static_cast<uint16_t>(parts[2])};
  return true;
}

}  // namespace

const char* sflashLineFaultKeysHelp() {
  return "  duplicate=KEY     the answer goes out twice, the copy ahead of the answer to the next mail\n"
         "  late=KEY          the answer is held back (see late-ms and late-until)\n"
         "  late-ms=N         held answers go out N ms after their mail\n"
         "  late-until=KEY    held answers go out ahead of the answer to this mail\n"
         "  stray-before=KEY  one byte 0x00 just ahead of the answer\n"
         "  stray-after=KEY   one byte 0x00 right after the answer\n"
         "  refuse=KEY        the mail is refused (bit 15 of MsgInfo)\n"
         "  silent=KEY        the mail is taken and never answered\n"
         "  KEY: MsgInfo in hex, Command, FrameNumber (0: any), e.g. 4004:3:0 for the checksum mail\n";
}

// The lambda returns an empty string for a good item, else the reason. Items are applied as they
// are met, so after an error line and module may hold the earlier ones.
bool parseSFlashLineFaults(std::string_view spec, SFlashLineFaults& line, SFlashFaults& module, std::string* error) {
  return walkFaultItems(
      spec,
      [&](const FaultItem& item) -> std::string {
        if (!item.hasValue) return "expected key=value";
        const std::string_view name = item.key;
        if (name == "late-ms") {
          std::string why;
          const auto n = numberArgument(std::string(item.value), 1, 3600000, "late-ms", &why);
          if (!n) return why;
          line.lateBy = Millis(*n);
          return {};
        }
        static const std::set<std::string_view> keyed = {"duplicate",    "late",   "late-until", "stray-before",
                                                          "stray-after", "refuse", "silent"};
        // The name is checked before the value, so a misspelt key is reported as such even when
        // its value is bad too.
        if (!keyed.count(name)) return "unknown key";
        MailKey key;
        if (!parseKey(item.value, key)) return "expected MsgInfo(hex):Command:FrameNumber, e.g. 4004:3:0";
        if (name == "duplicate") {
          line.duplicate.insert(key);
        } else if (name == "late") {
          line.late.insert(key);
        } else if (name == "late-until") {
          // One key is kept, so the last late-until wins; the keys held in sets add up.
          line.lateUntil = key;
        } else if (name == "stray-before") {
          line.strayBefore.insert(key);
        } else if (name == "stray-after") {
          line.strayAfter.insert(key);
        } else if (name == "refuse") {
          // Refusals and silences go to the module, which then skips the mail's work. The other
          // keys change how a finished answer travels.
          module.refuse.insert(key);
        } else {
          module.silent.insert(key);
        }
        return {};
      },
      error);
}

SFlashLine::SFlashLine(MailHandler handler)
    : handler_(std::move(handler)),
      serial_(SerialMailFormat::Frame290, [this](const Mail& m) {
        {
          // The lock covers just the note and is dropped before the handler runs, so a handler may
          // call methods such as held() that take it.
          std::lock_guard lock(mutex_);
          heard_.push_back(m.Header);
        }
        // With no handler the mail itself goes back as the answer.
        return handler_ ? handler_(m) : std::optional<Mail>(m);
      }) {}

// The loop uses the other members through this, so it has to end before they are destroyed.
SFlashLine::~SFlashLine() { pty_.stop(); }

void SFlashLine::setFaults(const SFlashLineFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

bool SFlashLine::startPty(std::string_view comName, std::string* error) {
  if (!pty_.start([this](PtyPeer::Context& ctx) { serveLine(ctx); }, error)) return false;
  return comName.empty() || pty_.mapTo(comName, error);
}

void SFlashLine::stopPty() { pty_.stop(); }

// Raises a flag and waits until serveLine has written the held answers and lowered it. With
// nothing held it still takes one pass. After a timeout the flag stays up, so a later pass still
// releases them.
bool SFlashLine::releaseLate(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  releaseAll_ = true;
  return released_.wait_for(lock, timeout, [this] { return !releaseAll_; });
}

// Each pass reads, lets the handler answer, picks under the lock what goes out, and writes after
// unlocking. The order is copies of earlier answers, then held answers that are released, then new
// answers.
void SFlashLine::serveLine(PtyPeer::Context& ctx) {
  std::vector<uint8_t> buf(1024);
  while (!ctx.stop.requested()) {
    // The short wait also sets how soon a due answer or a release is noticed on a quiet line.
    const IoResult r = ctx.channel.readSome(buf, kLineSlice);
    // A failed read without bytes is tried again after a slice, not in a tight loop; a stop during
    // that sleep ends it.
    if (!r.ok() && r.count == 0 && !ctx.stop.sleepFor(kLineSlice)) break;
    // The module's answers to what was heard (the handler notes each mail).
    std::vector<std::vector<uint8_t>> replies;
    // Must run before the lock below is taken, since the handler wrapped around serial_ locks
    // mutex_ to fill heard_.
    if (r.count) replies = serial_.hear(std::span<const uint8_t>(buf.data(), r.count));
    std::vector<std::vector<uint8_t>> out;
    bool releasing;
    {
      std::lock_guard lock(mutex_);
      const auto now = SteadyClock::now();
      // The flag is read once per pass. A release asked for after this point waits for the next
      // pass and is not lowered by this one.
      releasing = releaseAll_;
      bool untilHeard = false;
      // Compared with the mails heard, not with the answers, so it works even when that mail gets
      // no answer.
      if (faults_.lateUntil)
        for (const MailHeader& h : heard_) untilHeard = untilHeard || hits({*faults_.lateUntil}, h);
      // Copies of earlier answers go out ahead of the answer to a new mail.
      if (!heard_.empty()) {
        // Done before this pass adds its own copies, so a copy waits for a later mail than the one
        // its original answered.
        for (auto& d : duplicates_) out.push_back(std::move(d));
        duplicatesSent_ += static_cast<unsigned>(duplicates_.size());
        duplicates_.clear();
      }
      heard_.clear();
      // Runs before new answers are held, so a mail that matches both late and late-until doesn't
      // release its own answer. With late=4004:2:0 and late-until=4004:3:0, the block answers go
      // out just ahead of the checksum's.
      for (auto it = held_.begin(); it != held_.end();) {
        if (releasing || untilHeard || (it->due && now >= *it->due)) {
          out.push_back(std::move(it->frame));
          ++lateSent_;
          it = held_.erase(it);
        } else {
          ++it;
        }
      }
      for (auto& reply : replies) {
        // Read before the reply is moved away or gets a byte in front, which would shift every
        // field.
        const MailHeader h = answerHeader(reply);
        if (hits(faults_.late, h)) {
          Held held{std::move(reply), std::nullopt};
          // With no delay set there is no due time, and the answer waits for late-until or
          // releaseLate().
          if (faults_.lateBy.count() > 0) held.due = now + faults_.lateBy;
          held_.push_back(std::move(held));
          // A held answer skips the duplicate and stray faults below.
          continue;
        }
        // The copy is taken before stray bytes are added, so it goes out without them.
        if (hits(faults_.duplicate, h)) duplicates_.push_back(reply);
        if (hits(faults_.strayBefore, h)) {
          reply.insert(reply.begin(), kStrayByte);
          ++straysSent_;
        }
        if (hits(faults_.strayAfter, h)) {
          reply.push_back(kStrayByte);
          ++straysSent_;
        }
        out.push_back(std::move(reply));
      }
    }
    // Written without the lock, since pauses and write timeouts would keep callers waiting.
    write(ctx, out);
    if (releasing) {
      std::lock_guard lock(mutex_);
      // Lowered after the write, so releaseLate() doesn't return true before the frames were
      // handed to the channel.
      releaseAll_ = false;
      released_.notify_all();
    }
  }
}

void SFlashLine::write(PtyPeer::Context& ctx, const std::vector<std::vector<uint8_t>>& frames) {
  size_t piece;
  Millis pause;
  {
    std::lock_guard lock(mutex_);
    // Read once per call: a change made while frames go out applies from the next pass.
    piece = faults_.replyPiece;
    pause = faults_.piecePause;
  }
  for (size_t i = 0; i < frames.size() && !ctx.stop.requested(); ++i) {
    if (i > 0 && !ctx.stop.sleepFor(kBetweenFrames)) return;
    const auto& frame = frames[i];
    // Zero means whole frames. With 100, a 290-byte frame goes out as 100, 100 and 90 bytes, with
    // the pause after each.
    const size_t step = piece ? piece : frame.size();
    for (size_t at = 0; at < frame.size() && !ctx.stop.requested(); at += step) {
      const size_t n = std::min(step, frame.size() - at);
      ctx.channel.write(std::span<const uint8_t>(frame.data() + at, n), kReplyWriteTimeout);
      if (piece && pause.count() > 0) ctx.stop.sleepFor(pause);
    }
  }
}

// The answers waiting right now; the counters below are running totals and don't fall when the
// queues empty.
unsigned SFlashLine::held() const {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(held_.size());
}
unsigned SFlashLine::duplicatesSent() const {
  std::lock_guard lock(mutex_);
  return duplicatesSent_;
}
unsigned SFlashLine::lateSent() const {
  std::lock_guard lock(mutex_);
  return lateSent_;
}
unsigned SFlashLine::straysSent() const {
  std::lock_guard lock(mutex_);
  return straysSent_;
}

namespace {

// Returns 2 for bad arguments, 1 when the pty can't be started or mapped, and 0 after a stop.
int runPeer(const std::vector<std::string>& args) {
  std::string comName;
  SerialMailFormat format = SerialMailFormat::Frame290;
  SModuleSerialFaults faults;
  SFlashLineFaults lineFaults;
  SFlashFaults moduleFaults;
  bool lineFaultsGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option given last without its value fails this test and ends up as an unexpected
    // argument; the other options work alike.
    if (a == "--format" && i + 1 < args.size()) {
      const std::string f = args[++i];
      if (f == "frame290") {
        format = SerialMailFormat::Frame290;
      } else if (f == "mail") {
        format = SerialMailFormat::MailFrame;
      } else {
        std::fprintf(stderr, "sflash-serial: unknown format \"%s\" (frame290 or mail)\n", f.c_str());
        return 2;
      }
    } else if (a == "--corrupt-reply" && i + 1 < args.size()) {
      // Repeated options add up. Text that isn't a number is read as 0.
      faults.corruptReply.insert(static_cast<unsigned>(std::strtoul(args[++i].c_str(), nullptr, 10)));
    } else if (a == "--silent-request" && i + 1 < args.size()) {
      faults.silentRequest.insert(static_cast<unsigned>(std::strtoul(args[++i].c_str(), nullptr, 10)));
    } else if (a == "--faults" && i + 1 < args.size()) {
      std::string error;
      if (!parseSModuleSerialFaults(args[++i], faults, &error)) {
        std::fprintf(stderr, "sflash-serial: %s\n", error.c_str());
        return 2;
      }
    } else if (a == "--reply-piece" && i + 1 < args.size()) {
      faults.replyPiece = std::strtoul(args[++i].c_str(), nullptr, 10);
      // Set in both records because --format may still follow; the plain mail line uses the first
      // one.
      lineFaults.replyPiece = faults.replyPiece;
    } else if (a == "--line-faults" && i + 1 < args.size()) {
      std::string why;
      if (!parseSFlashLineFaults(args[++i], lineFaults, moduleFaults, &why)) {
        std::fprintf(stderr, "sflash-serial: %s\n", why.c_str());
        return 2;
      }
      lineFaultsGiven = true;
    } else if (comName.empty() && a.rfind("COM", 0) == 0) {
      comName = a;
    } else {
      std::fprintf(stderr, "sflash-serial: unexpected argument \"%s\"\n", a.c_str());
      return 2;
    }
  }
  // Checked after the loop so that the two options may come in either order.
  if (lineFaultsGiven && format != SerialMailFormat::Frame290) {
    std::fprintf(stderr, "sflash-serial: --line-faults needs --format frame290\n");
    return 2;
  }
  // Declared before the lines so that it is destroyed after them: their handler refers to it.
  SFlashModule flash;
  flash.setFaults(moduleFaults);
  // No mailbox pointer is passed, so the checksum record is read from the mail's own data.
  auto handler = [&flash](const Mail& m) { return flash.handle(m); };
  // The 290-byte frames go through the faulting line; the mail frames keep
  // the plain one.
  std::optional<SFlashLine> line;
  // Only the chosen line is built, and pty points into it, so it must stay in place until the end.
  std::optional<SModuleSerial> mailLine;
  PtyPeer* pty;
  bool started;
  std::string error;
  if (format == SerialMailFormat::Frame290) {
    line.emplace(handler);
    line->serial().setFaults(faults);
    // The faults are set before the start so that the very first mail meets them.
    line->setFaults(lineFaults);
    started = line->startPty(comName, &error);
    pty = &line->pty();
  } else {
    mailLine.emplace(format, handler);
    mailLine->setFaults(faults);
    started = mailLine->startPty(comName, &error);
    pty = &mailLine->pty();
  }
  if (!started) {
    std::fprintf(stderr, "sflash-serial: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", pty->slavePath().c_str());
  if (!comName.empty()) {
    std::printf("%s -> %s\n", comName.c_str(), pty->slavePath().c_str());
    printMappedHive(comName);
  }
  std::fflush(stdout);
  // One line per download: each checksum mail ends one.
  unsigned seen = 0;
  while (!stopRequested() && pty->running()) {
    std::this_thread::sleep_for(kPeerSlice);
    // Numbers are compared, not verdicts, so an equal result prints again. Of several checksums
    // within one slice, the last is shown.
    if (auto c = flash.lastChecksum(); c && c->number != seen) {
      seen = c->number;
      std::printf("sflash-serial: %s\n", verdictText(*c).c_str());
      std::fflush(stdout);
    }
  }
  pty->stop();
  return 0;
}

std::string usage() {
  // The fault keys go under the peer's line in zymsim's list of peers.
  const std::string indent(19, ' ');
  std::string text =
      "[COMn] [--format frame290|mail] [--corrupt-reply N] [--silent-request N] [--reply-piece BYTES] "
      "[--faults SPEC] [--line-faults SPEC]  S-family module taking firmware mails on a pseudo-terminal; prints its path and "
      "maps COMn to it\n" +
      indent + "--line-faults SPEC (frame290 only): comma-separated key=value items:\n";
  const std::string keys = sflashLineFaultKeysHelp();
  // Indents the help line by line. Each piece keeps its newline, so the search goes on right after
  // it.
  for (size_t at = 0; at < keys.size();) {
    const size_t end = keys.find('\n', at);
    text += indent + keys.substr(at, end - at + 1);
    at = end == std::string::npos ? keys.size() : end + 1;
  }
  // Relies on the key help ending in a newline; otherwise a letter would be lost.
  text.pop_back();  // zymsim ends the line itself
  return text;
}

// Registers during static initialisation, before main. usage() builds its text from literals and
// so doesn't depend on other globals being ready.
PeerRegistrar g_registrar({"sflash-serial", usage(), runPeer});

}  // namespace
}  // namespace zym::sim
