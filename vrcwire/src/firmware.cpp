// The three firmware requests: the C-family download (0x10-0x12, then the
// mailbox flash protocol in mail telegrams), the same followed by the
// configuration image, and the S-family download through the C module
// (0x13-0x18 and a reset).
#include "firmware.h"

#include <fstream>

#include "firmware_load.h"
#include "mbm.h"
#include "platform/clock.h"
#include "requests.h"

namespace zym::vrcwire {
namespace {

// Carries firmware from a file to a module over one of two routes, each of which loads the file,
// opens a progress window, runs the transfer and closes the window. downloadToCModule asks for the
// flash loader with up to three telegrams, then hands over to MailboxPhase, which has one mail
// outstanding at a time. downloadToVrs drives VrsDownload through an erase phase and then a
// download phase, in that order, with the position kept in the record's step field. The timed
// pauses look at stopRequested so that closing the library can end them, and the outcome is a
// small state number with 0 for success.
constexpr uint32_t kAnswerTimeoutMs = 5000;
constexpr uint32_t kLastAnswerTimeoutMs = 15000;
constexpr uint32_t kPollPauseMs = 1;
// Counts error answers in a row: five lead to a resend, the sixth ends the phase.
constexpr int kErrorAnswersAllowed = 5;
constexpr int kLoaderWaitSteps = 100;  // 10 s in steps of 100 ms
constexpr int kSettleSteps = 50;       // 5 s before the configuration image
constexpr uint32_t kStepMs = 100;
constexpr uint32_t kOneSecondMs = 1000;

bool canOpen(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

int16_t refuseUnopenable(Library& lib) {
  lib.workerBox("Error", "The file can\u00b4t be open!", ui::Icon::Error);
  return 6;
}

// Waits steps x stepMs, stepping the progress window each time; false when
// the library is being closed.
bool progressWait(Library& lib, const std::shared_ptr<CONFIG>& config, int steps, uint32_t stepMs) {
  for (int i = 0; i < steps; ++i) {
    if (lib.stopRequested) return false;
    Library::sleepMs(stepMs);
    lib.postProgressStep(config);
  }
  return !lib.stopRequested;
}

// Waits ms in short slices; false when the library is being closed.
bool stoppableWait(Library& lib, uint32_t ms) {
  // A wait of 250 ms sleeps 100, 100 and 50, so a stop is noticed after one slice at the latest.
  while (ms > 0) {
    if (lib.stopRequested) return false;
    const uint32_t slice = ms < kStepMs ? ms : kStepMs;
    Library::sleepMs(slice);
    ms -= slice;
  }
  return !lib.stopRequested;
}

// A deadline with a latch: once expired() has returned true it stays true until start() or
// clear(). It must be started before use, since the initial deadline of 0 counts as passed.
class AnswerTimer {
 public:
  void start(uint32_t ms) {
    deadline_ = clock().nowMs() + ms;
    expired_ = false;
  }
  bool expired() {
    if (!expired_ && clock().nowMs() >= deadline_) expired_ = true;
    return expired_;
  }
  // Drops the latch but keeps the deadline, so a deadline already passed reports expired again
  // unless start() follows.
  void clear() { expired_ = false; }

 private:
  uint64_t deadline_ = 0;
  bool expired_ = false;
};

// ------------------------------------------------------- mailbox phase ----

class MailboxPhase {
 public:
  MailboxPhase(Library& lib, const TFwDlForm& record, MBM& mbm, const std::shared_ptr<CONFIG>& config)
      : lib_(lib), record_(record), mbm_(mbm), config_(config) {}

  // Sends the first mail, then loops: poll, check the answer, advance, build, send. eraseFirst
  // picks the step to begin with; the other start leaves the erase steps out. Returns true only
  // when advance() reaches kDone.
  bool run(bool eraseFirst) {
    errorCount_ = 0;
    skipNextWait_ = false;
    mbm_.resetMismatches();
    currentBlock_ = record_.start;
    step_ = eraseFirst ? kErase1 : kProgramStart;

    timer_.start(kAnswerTimeoutMs);
    if (!send(*mbm_.BuildMail(step_, nullptr))) return false;
    for (;;) {
      bool answered = false;
      switch (lib_.pollMail(receiver_)) {
        case Library::MailPoll::Answer: answered = true; break;
        // A garbled frame is counted but not answered with a resend; the loop keeps waiting on the
        // same deadline.
        case Library::MailPoll::CrcMismatch: mbm_.countMismatch(); break;
        case Library::MailPoll::NoPort: return false;
        case Library::MailPoll::Nothing: break;
      }
      if (!answered && !timer_.expired() && !skipNextWait_) {
        Library::sleepMs(kPollPauseMs);
        continue;
      }
      // Checked before the answer is looked at, so an answer picked up after the deadline still
      // ends the phase as failed.
      if (timer_.expired()) return false;
      // A stop is no success: the flash holds a partial image.
      if (lib_.stopRequested) return false;

      auto& buffer = receiver_.buffer();
      // The mail must be decoded before the next line clears the header bytes in the receiver's
      // buffer.
      Mail answer = decodeMail(std::span<const uint8_t, kMailSize>(buffer.data(), kMailSize));
      std::fill(buffer.begin(), buffer.begin() + sizeof(MailHeader), uint8_t{0});
      // A module's answer repeats the MsgId and Command of the mail it
      // answers; one that names another mail (sent twice, or late) answers
      // an earlier mail and is dropped. Each frame counts once.
      if (answered && !answers(answer)) {
        // The timer is not restarted here, so a stream of stale answers cannot stretch the wait
        // for the right one.
        if (!skipNextWait_) continue;
        // After the erase wait only the erase's own answer is examined.
        answer = Mail{};
      } else if (!answered) {
        // Reached only with skipNextWait_ set, as the check above keeps polling otherwise. The
        // blank mail takes the answer's place and the loop goes on without one.
        answer = Mail{};
      }
      skipNextWait_ = false;
      lib_.trace("FWDL: Retrigger timer");
      timer_.start(kAnswerTimeoutMs);
      lib_.trace("FWDL: Fix mail header");
      lib_.trace("FWDL: MailboxMessage Rx");

      // Either of the top two bits marks an error answer: 0x4000 and 0x8000 both match, 0x3FFF
      // does not. The step stays where it is and the mail goes out again.
      if (answer.Header.MsgInfo & 0xC000) {
        if (++errorCount_ > kErrorAnswersAllowed) {
          lib_.workerBox("InHeader value", std::to_string(answer.Header.MsgInfo), ui::Icon::Error);
          return false;
        }
        if (!send(mbm_.mail())) return false;
        continue;
      }
      lib_.trace("FWDL: Packet correct");
      // A good answer clears the count, so errors scattered over a long image do not add up to a
      // failure.
      errorCount_ = 0;
      advance();
      if (step_ == kDone) {
        if (mbm_.mismatches() != 0) lib_.tracef("FWDL: %u answers with a bad CRC", static_cast<unsigned>(mbm_.mismatches()));
        return true;
      }

      // An empty result means that this step or block needs no mail. The loop below moves past
      // such steps until there is something to send, because without a mail no answer would come
      // to drive the next pass.
      std::optional<Mail> next = build();
      while (!next) {
        lib_.trace("FWDL: Packet empty");
        errorCount_ = 0;
        advance();
        timer_.start(kAnswerTimeoutMs);
        next = build();
      }
      if (!send(*next)) return false;
      if (step_ == kErase3) {
        lib_.trace("FWDL: Erasing FLASH...");
        if (!progressWait(lib_, config_, kLoaderWaitSteps, kStepMs)) return false;
        // The 10 s wait outlasts the 5 s timer started before the mail went out. Without a restart
        // the next pass would find it expired and fail.
        timer_.clear();
        timer_.start(kAnswerTimeoutMs);
        // Lets the next pass go on even if no answer is queued. A matching answer that did arrive
        // during the wait is still checked for its error bits.
        skipNextWait_ = true;
      }
    }
  }

 private:
  // Only the data step carries image bytes. Their address comes from mbm_, which therefore decides
  // which block is next.
  std::optional<Mail> build() {
    if (step_ != kDataBlock) return mbm_.BuildMail(step_, nullptr);
    const auto bytes = imageBlock(record_.image->Image(), record_.image->LowestAddress(), mbm_.nextBlockAddress());
    return mbm_.BuildMail(step_, &bytes);
  }

  // The data step repeats until the frame number equals the block count; other steps move on by
  // one, so the step constants must stay consecutive and in sending order.
  void advance() {
    if (step_ == kDataBlock) {
      if (mbm_.frameNumber() == mbm_.blockCount()) {
        // After an answer, run() has already started the 5 s timer; this replaces it with 15 s for
        // the answer to the checksum mail.
        timer_.start(kLastAnswerTimeoutMs);
        step_ = kChecksum;
      } else {
        lib_.postProgressStep(config_);
        currentBlock_ += kBlockBytes;
      }
      return;
    }
    ++step_;
  }

  // What is waiting before a mail goes out answers an earlier one.
  bool send(const Mail& mail) {
    lib_.clearMailInput(receiver_);
    // Kept for answers(), which compares the next answer with the mail sent last.
    sent_ = mail.Header;
    return lib_.sendMail(mail);
  }

  bool answers(const Mail& answer) const {
    return answer.Header.MsgId == sent_.MsgId && answer.Header.Command == sent_.Command;
  }

  Library& lib_;
  // The record and mbm_ are held by reference and must outlive the phase; the record's image must
  // be loaded before run().
  const TFwDlForm& record_;
  MBM& mbm_;
  std::shared_ptr<CONFIG> config_;
  AnswerTimer timer_;
  MailFrameReceiver receiver_;
  MailHeader sent_{};
  int step_ = kErase1;
  int errorCount_ = 0;
  bool skipNextWait_ = false;
  uint32_t currentBlock_ = 0;
};

// ------------------------------------------------- C-family download ----

enum class Flavour { Firmware, DownloadAll };

// Judged by ReceiveTelegram's result alone; Other takes any code besides the three named ones.
enum class LoaderReply { Reply, Timeout, ComErr, Other };

// 0x10-0x12: one try (the receiver then gives up after 1 s) for the
// firmware request, three for firmware-and-image.
void sendLoaderTelegram(Library& lib, uint8_t command, Flavour flavour) {
  // One try limits the receiver to 10 ticks of 100 ms, so the 2 s first time-out is not reached
  // and nothing is resent. Three tries allow 30 ticks, with another copy after a silent second.
  if (flavour == Flavour::Firmware) lib.SendTelegram(command, {}, 1, 2);
  else lib.SendTelegram(command, {}, 3, 1);
}

LoaderReply askLoader(Library& lib, uint8_t command, Flavour flavour) {
  sendLoaderTelegram(lib, command, flavour);
  switch (lib.ReceiveTelegram()) {
    case kReceived: return LoaderReply::Reply;
    case kReceiveTimeout: return LoaderReply::Timeout;
    case kReceiveCommError: return LoaderReply::ComErr;
    default: return LoaderReply::Other;
  }
}

int16_t downloadToCModule(Library& lib, const std::string& path, Flavour flavour) {
  const bool all = flavour == Flavour::DownloadAll;
  if (!canOpen(path)) return refuseUnopenable(lib);
  TFwDlForm record;
  const int size = LoadFirmwareImage(lib, record, path);
  // Both -1 and 0 from the loader end here as state 6. The progress window is not open yet, so
  // there is nothing to close.
  if (size <= 0) return 6;
  MailImage mailImage{record.start, record.crcEnd, record.crc, blockCountOf(record.start, record.end)};
  MBM mbm(mailImage, globals().msgId);

  lib.discardInput();
  std::shared_ptr<CONFIG> config = lib.config();
  // The extra 100 matches the steps posted by one kLoaderWaitSteps wait. From here on the function
  // must not return early, or the window would stay open.
  lib.postProgressOpen(config, all ? "Download" : "Trelvo", size + (all ? 215 : 100));
  auto traceTry = [&](const char* line) {
    if (!all) lib.trace(line);
  };
  MailboxPhase phase(lib, record, mbm, config);

  int16_t final = 6;
  bool phaseOk = false;
  bool phaseRan = false;
  switch (askLoader(lib, 0x10, flavour)) {
    case LoaderReply::Timeout:
      // Silent: the module waits in its flash loader already.
      traceTry("Timeout 1st try");
      // The flash has not been erased on this path, so the mailbox phase begins with the erase
      // steps. A stop during the pause leaves phaseOk false.
      if (stoppableWait(lib, kOneSecondMs)) phaseOk = phase.run(true);
      phaseRan = true;
      final = phaseOk ? 0 : (all ? 3 : 2);
      break;
    case LoaderReply::ComErr:
      traceTry("ComErr 1st try");
      final = 3;
      break;
    case LoaderReply::Other:
      traceTry("Other 1st try");
      final = 6;
      break;
    case LoaderReply::Reply:
      switch (askLoader(lib, 0x11, flavour)) {
        case LoaderReply::Timeout: traceTry("Timeout 2nd try"); final = 2; break;
        case LoaderReply::ComErr: traceTry("ComErr 2nd try"); final = 3; break;
        case LoaderReply::Other: traceTry("Other 2nd try"); final = 6; break;
        case LoaderReply::Reply:
          // 0x12 starts the flash loader, which answers in mails only.
          sendLoaderTelegram(lib, 0x12, flavour);
          if (progressWait(lib, config, kLoaderWaitSteps, kStepMs)) phaseOk = phase.run(false);
          phaseRan = true;
          // The same failure has different states: 3 for firmware with configuration, 6 for
          // firmware alone, where the silent path above gives 2.
          final = phaseOk ? 0 : (all ? 3 : 6);
          break;
      }
      break;
  }
  if (all && phaseRan && phaseOk) {
    // The configuration image follows only a completed flash. Any failure of it, or a stop during
    // the 5 s pause, becomes state 3.
    if (progressWait(lib, config, kSettleSteps, kStepMs)) final = runConfigDownload(lib, config) == 0 ? 0 : 3;
    else final = 3;
  }
  lib.postProgressClose(config);
  return final;
}

// ------------------------------------------------- S-family download ----

enum class StepWait { Reply, CommError, Expired, Stopped };

// A step machine over record_.step: the erase phase uses 0 to 2, the download phase 3 to 6. The
// caller repeats a phase method until it returns false and then reads final().
class VrsDownload {
 public:
  VrsDownload(Library& lib, TFwDlVrsForm& record, const std::shared_ptr<CONFIG>& config)
      : lib_(lib), record_(record), config_(config) {}

  // One step per call; true while the phase goes on. final() then holds
  // the outcome.
  bool RunVrsErasePhase() {
    switch (record_.step) {
      case 0: {
        timer_.start(kStepTimeoutMs);
        // With one try the receiver gives up after about a second and does not resend, so the loop
        // below listens again for the same telegram until the 30 s timer ends.
        lib_.SendTelegram(0x13, {}, 1, 1, kStepTimeoutMs);
        int r = lib_.ReceiveTelegram();
        if (!stoppableWait(lib_, kOneSecondMs)) return stop();
        while (r == kReceiveTimeout) {
          lib_.trace("Timeout 1st try");
          if (timer_.expired()) return end(2, true);
          if (lib_.stopRequested) return stop();
          r = lib_.ReceiveTelegram();
        }
        if (r != kReceived) {
          lib_.trace("ComErr 1st try");
          return end(3);
        }
        if (!firstByteZero()) return end(-1);
        record_.step = 1;
        return true;
      }
      case 1: {
        // Answered once the bridge's flash is erased: the pauses and the
        // erase time are the module's to take.
        lib_.SendTelegram(0x14, {}, 1, 1, kErasePauses * kOneSecondMs + eraseTimeMs());
        for (int i = 0; i < kErasePauses; ++i) {
          if (!stoppableWait(lib_, kOneSecondMs)) return stop();
          lib_.postProgressStep(config_);
        }
        // Started after the 11 pauses, so the module gets the erase time on top of those 11 s.
        timer_.start(eraseTimeMs());
        for (;;) {
          if (lib_.stopRequested) return stop();
          const int r = lib_.ReceiveTelegram();
          if (r != kReceiveTimeout) break;
          lib_.trace("Timeout 1st try");
          if (timer_.expired()) return end(2, true);
        }
        record_.step = 2;
        return true;
      }
      default:
        // The download phase starts from step 3. Entered with a lower step, it would fall into its
        // default branch and report success without sending the image.
        record_.step = 3;
        final_ = 0;
        return false;
    }
  }

  bool RunVrsDownloadPhase() {
    switch (record_.step) {
      case 3: {
        const uint32_t first = record_.firstBlock, crcEnd = record_.crcEnd;
        // Twelve bytes, high byte first: block count (2), CRC (2), first block address (4), CRC
        // end (4). A count of 0x0123 goes out as 01 23.
        const std::vector<uint8_t> data{static_cast<uint8_t>(record_.blockCount >> 8),
                                        static_cast<uint8_t>(record_.blockCount),
                                        static_cast<uint8_t>(record_.crc >> 8),
                                        static_cast<uint8_t>(record_.crc),
                                        static_cast<uint8_t>(first >> 24),
                                        static_cast<uint8_t>(first >> 16),
                                        static_cast<uint8_t>(first >> 8),
                                        static_cast<uint8_t>(first),
                                        static_cast<uint8_t>(crcEnd >> 24),
                                        static_cast<uint8_t>(crcEnd >> 16),
                                        static_cast<uint8_t>(crcEnd >> 8),
                                        static_cast<uint8_t>(crcEnd)};
        return checkedStep(0x15, data, 4);
      }
      case 4: {
        const uint16_t count = record_.blockCount;
        // The counter is wider than count: a 16-bit one would wrap at 65535 and never pass the
        // limit.
        for (uint32_t n = 1; n <= count; ++n) {
          const auto block = imageBlock(record_.image->Image(), record_.image->LowestAddress(), record_.currentBlock);
          // Moves on before the empty check, so the address stays in step with n when a block is
          // skipped.
          record_.currentBlock += kBlockBytes;
          // The last two blocks are sent even when they are all 0xFF: with 10 blocks, n = 9 and n
          // = 10.
          const bool lastTwo = n + 1 >= count;
          const bool firstEmpty = !lastTwo && erased(block.data());
          const bool secondEmpty = !lastTwo && erased(block.data() + kHalf);
          // A block is left out only when both halves are 0xFF, the erased state. If one half
          // holds data both go out, since only the first telegram carries the block number.
          if (!firstEmpty || !secondEmpty) {
            std::vector<uint8_t> first{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
            first.insert(first.end(), block.begin(), block.begin() + kHalf);
            if (StepWait w = sendAndWait(0x16, first); w != StepWait::Reply) return failed(w);
            const std::vector<uint8_t> second(block.begin() + kHalf, block.end());
            if (StepWait w = sendAndWait(0x17, second); w != StepWait::Reply) return failed(w);
          }
          // Posted for skipped blocks too, so the steps add up to the block count the window was
          // opened with.
          lib_.postProgressStep(config_);
        }
        record_.step = 5;
        return true;
      }
      case 5: return checkedStep(0x18, {}, 6);
      default:
        lib_.SendTelegram(0x01, {}, 1, 1);
        // The result is ignored: 0x18 has already been confirmed, so a missing reply here does not
        // change the outcome.
        lib_.ReceiveTelegram();
        final_ = 0;
        return false;
    }
  }

  int16_t final() const { return final_; }

 private:
  static constexpr uint32_t kStepTimeoutMs = 30000;
  static constexpr int kErasePauses = 11;
  static constexpr size_t kHalf = 128;

  static bool erased(const uint8_t* half) {
    for (size_t i = 0; i < kHalf; ++i)
      if (half[i] != 0xFF) return false;
    return true;
  }

  static uint32_t eraseTimeMs() {
    // A setting of 0 selects the default of 100 s.
    const uint32_t s = globals().eraseTimerSeconds.load();
    return s == 0 ? 100000 : s * 1000;
  }

  // A reply without data bytes confirms nothing: it counts as a refusal.
  bool firstByteZero() {
    const ReplyRecord& r = lib_.reply();
    return r.length >= 1 && r.data[0] == 0;
  }

  // Returns false in every case, so that "return end(...)" also stops the caller's loop.
  bool end(int16_t state, bool expired = false) {
    if (expired) record_.stepTimerExpired = true;
    final_ = state;
    return false;
  }
  bool stop() { return end(6); }
  bool failed(StepWait w) {
    switch (w) {
      case StepWait::Expired: return end(2, true);
      case StepWait::CommError:
        lib_.trace("ComErr 1st try");
        return end(3);
      default: return stop();
    }
  }

  // Sends once and receives until something other than a time-out comes:
  // the module may take the whole step time to answer.
  StepWait sendAndWait(uint8_t command, const std::vector<uint8_t>& data) {
    timer_.start(kStepTimeoutMs);
    lib_.SendTelegram(command, data, 1, 1, kStepTimeoutMs);
    for (;;) {
      if (lib_.stopRequested) return StepWait::Stopped;
      const int r = lib_.ReceiveTelegram();
      if (r == kReceived) return StepWait::Reply;
      if (r != kReceiveTimeout) return StepWait::CommError;
      lib_.trace("Timeout 1st try");
      // Checked after the receive, so a reply that arrives in the last round is still taken.
      if (timer_.expired()) return StepWait::Expired;
    }
  }

  // Goes to the next step only if a reply came and its first data byte is 0; a refusal ends the
  // phase with -1.
  bool checkedStep(uint8_t command, const std::vector<uint8_t>& data, int next) {
    if (StepWait w = sendAndWait(command, data); w != StepWait::Reply) return failed(w);
    if (!firstByteZero()) return end(-1);
    record_.step = next;
    return true;
  }

  Library& lib_;
  TFwDlVrsForm& record_;
  std::shared_ptr<CONFIG> config_;
  AnswerTimer timer_;
  int16_t final_ = 6;
};

int16_t downloadToVrs(Library& lib, const std::string& path) {
  if (!canOpen(path)) return refuseUnopenable(lib);
  TFwDlVrsForm record;
  const int count = LoadVrsFirmwareImage(lib, record, path);
  if (count <= 0) return 6;
  std::shared_ptr<CONFIG> config = lib.config();
  // Holds a reference to the record, so it is created after loading and reads the step and block
  // fields set there.
  VrsDownload download(lib, record, config);

  lib.postProgressOpen(config, "Erasing Flash", 10);
  while (download.RunVrsErasePhase()) {
  }
  lib.postProgressClose(config);
  int16_t final = download.final();
  // Any other state means that the erase did not finish, and no image data is sent.
  if (final == 0) {
    // The state word stays 1 (busy) across both phases.
    lib.postProgressOpen(config, "Trelvo", record.blockCount);
    while (download.RunVrsDownloadPhase()) {
    }
    lib.postProgressClose(config);
    final = download.final();
    if (record.stepTimerExpired) final = 2;
  }
  return final;
}

// Wrapping the whole body means that its many early returns all pass through postBusy(false).
int16_t withBusyCursor(Library& lib, const std::function<int16_t()>& body) {
  lib.postBusy(true);
  const int16_t final = body();
  lib.postBusy(false);
  return final;
}

}  // namespace

int16_t runFirmwareDownload(Library& lib, const std::string& path) {
  // Capturing by reference works because withBusyCursor runs the body before it returns.
  return withBusyCursor(lib, [&] { return downloadToCModule(lib, path, Flavour::Firmware); });
}

int16_t runFirmwareDownloadToVrs(Library& lib, const std::string& path) {
  return withBusyCursor(lib, [&] { return downloadToVrs(lib, path); });
}

int16_t runDownloadAll(Library& lib, const std::string& path) {
  return withBusyCursor(lib, [&] { return downloadToCModule(lib, path, Flavour::DownloadAll); });
}

}  // namespace zym::vrcwire
