#include "boot_dialogue.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "xmodem_send.h"

namespace zym::vrx {
namespace {

constexpr int kDialoguePasses = 2000;
constexpr int kMenuAfterTransferPasses = 5000;

// A text split over two reads is not found: each read is searched alone.
bool contains(const std::vector<uint8_t>& bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

void sleepMs(uint32_t ms) { zym::clock().sleepMs(ms); }

// After the monitor has been told to download: send the file and wait for
// the menu it shows when the transfer is done.
int transferBootFile(SerialLine& line, const std::string& bootFile) {
  sleepMs(500);
  line.DiscardInput();
  std::vector<uint8_t> after;
  if (XmodemSendFile(line, bootFile, &after) != XmodemDone) return kStepFailed;
  if (contains(after, kMonitorMenu)) return kStateAfterTransfer;
  for (int pass = 0; pass < kMenuAfterTransferPasses; ++pass) {
    std::vector<uint8_t> bytes = line.ReadPending();
    if (line.Vanished()) return kStepFailed;
    if (contains(bytes, kMonitorMenu)) return kStateAfterTransfer;
    sleepMs(1);
  }
  return kStepFailed;
}

}  // namespace

int BootMonitorMenuStep(SerialLine& line, const std::string& bootFile) {
  line.BeginStep();
  for (int pass = 0; pass < kDialoguePasses; ++pass) {
    std::vector<uint8_t> bytes = line.ReadPending();
    if (line.Vanished()) return kStepFailed;
    if (!bytes.empty()) {
      if (contains(bytes, kMonitorMenu)) {
        line.WriteText("d");
        sleepMs(150);
        line.WriteText("y");
        return transferBootFile(line, bootFile);
      }
      if (contains(bytes, kMonitorStartup) || contains(bytes, kMonitorPrompt)) {
        // Into the start-up options, answering "no" to both questions, which
        // leaves the monitor at its prompt.
        line.WriteText("\x1b");
        sleepMs(150);
        line.WriteText("n");
        sleepMs(150);
        line.WriteText("n");
        return kStatePrompt;
      }
      sleepMs(100);
    }
    sleepMs(1);
  }
  return kStepFailed;
}

int BootMonitorPromptStep(SerialLine& line, const std::string& bootFile) {
  line.BeginStep();
  for (int pass = 0; pass < kDialoguePasses; ++pass) {
    std::vector<uint8_t> bytes = line.ReadPending();
    if (line.Vanished()) return kStepFailed;
    if (contains(bytes, kMonitorPrompt)) {
      line.WriteText("fwdownload\r\n");
      sleepMs(150);
      line.WriteText("y");
      return transferBootFile(line, bootFile);
    }
    if (!bytes.empty()) sleepMs(100);
    sleepMs(1);
  }
  return kStepFailed;
}

}  // namespace zym::vrx
