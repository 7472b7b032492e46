#include "carrier_download.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ui.h"

namespace zym::vrx {
namespace {

using ui::Answer;
using ui::Buttons;
using ui::Icon;

constexpr const char* kUnableToDownload = "Unable to download firmware.";
constexpr const char* kNoSerialPath = "Unable to download firmware, serial path not available.";
constexpr const char* kPathTooLong = "File path too long to handle.";
constexpr const char* kTransferOk = "Transfer OK  ";
constexpr const char* kConnectVersion1 = "Connect with version 1?";
constexpr size_t kMaxStatusText = 259;
constexpr size_t kMaxArgumentLength = 255;
constexpr int kConnectTries = 2;
constexpr int kTries = 8;
// Walks from the root into a file's folders: the first, and one more after
// an answer that left the gateway's current folder unknown.
constexpr int kFolderWalks = 2;

std::string fileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> ConfigFolderNames(std::string_view options) {
  std::vector<std::string> names;
  const size_t first = options.find('\\');
  if (first == std::string_view::npos) return names;
  std::string collected;
  for (size_t i = first + 1; i < options.size() && options[i] != ' '; ++i) {
    if (options[i] == '\\') {
      names.push_back(std::move(collected));
      collected.clear();
    } else {
      collected += options[i];
    }
  }
  return names;
}

void CarrierDownload::status(const CarrierLink& link, const std::string& text) const {
  if (link.status) link.status(text.c_str());
}

int32_t CarrierDownload::moveTo(int32_t next) {
  state_ = next;
  ui::processMessages();
  return next;
}

int32_t CarrierDownload::fail(const char* text) {
  state_ = kCarrierConnect;
  ui::messageBox("Error", text, Buttons::Ok, Icon::Error);
  return kCarrierFailed;
}

bool CarrierDownload::NegotiateSerial(const CarrierLink& link, int tries) {
  for (int i = 0; i < tries; ++i) {
    const int32_t r = link.krqcom->SerialNegotiation(kProtocol, link.portName.c_str(), kFlags);
    if (r == 0) {
      ui::processMessages();
      return true;
    }
    debug::output("vrx: KRQCOM_SerialNegotiation on " + link.portName + " answered " + std::to_string(r));
    // Busy: the gateway is there but occupied; give it a moment.
    if (r == 1) clock().sleepMs(kBusyPauseMs);
    ui::processMessages();
  }
  state_ = kCarrierConnect;
  return false;
}

bool CarrierDownload::ProbeOrNegotiate(const CarrierLink& link) {
  bool renewed = false;
  return probe(link, &renewed);
}

// *renewed: the probe got no answer and a new session was negotiated.
bool CarrierDownload::probe(const CarrierLink& link, bool* renewed) {
  *renewed = false;
  if (link.krqcom->JavaVersion(gatewayVersion_.data()) == 0) return true;
  *renewed = true;
  return NegotiateSerial(link, kTries);
}

int32_t CarrierDownload::Step(const CarrierLink& link) {
  const CarrierPackage* pkg = link.package;
  // Without a loaded package or KRQCOM there is nothing a state could do.
  if (!link.krqcom || !pkg || !pkg->accepted || !pkg->bootFile || !pkg->applFile || !pkg->selectedVersion)
    return fail(kUnableToDownload);

  switch (state_) {
    case kCarrierConnect: return stepConnect(link);

    case kCarrierMonitorMenu:
    case kCarrierMonitorPrompt: {
      if (!link.monitor || !link.monitor->IsOpen()) return fail(kUnableToDownload);
      const int next = state_ == kCarrierMonitorMenu ? link.monitor->MenuStep(pkg->bootFile->file)
                                                     : link.monitor->PromptStep(pkg->bootFile->file);
      if (next == kCarrierAppl) {
        // KRQCOM takes the port over from here.
        link.monitor->Release();
        return moveTo(kCarrierAppl);
      }
      if (next == kCarrierMonitorPrompt && state_ == kCarrierMonitorMenu) return moveTo(kCarrierMonitorPrompt);
      return fail(kUnableToDownload);
    }

    case kCarrierBoot:
      status(link, "Downloading bootloader");
      currentFile_ = pkg->bootFile->file;
      if (!ProbeOrNegotiate(link) || link.krqcom->FwDownload(currentFile_.c_str()) != 0)
        return fail(kUnableToDownload);
      return moveTo(kCarrierAppl);

    case kCarrierAppl:
      status(link, "Downloading application software");
      if (!ProbeOrNegotiate(link)) return fail(kUnableToDownload);
      currentFile_ = pkg->applFile->file;
      if (link.krqcom->FwDownload(currentFile_.c_str()) != 0) return fail(kUnableToDownload);
      return moveTo(kCarrierCheckConnect);

    case kCarrierCheckConnect:
      if (!NegotiateSerial(link, kTries) || link.krqcom->JavaVersion(gatewayVersion_.data()) != 0)
        return fail(kUnableToDownload);
      return moveTo(kCarrierCheckVersion);

    case kCarrierCheckVersion:
      // The gateway must now run the version the engineer chose.
      if (!std::equal(pkg->expectedVersion.begin(), pkg->expectedVersion.end(), gatewayVersion_.begin() + 3))
        return fail(kUnableToDownload);
      return moveTo(kCarrierFormat);

    case kCarrierFormat:
      status(link, "Formatting file system");
      if (!ProbeOrNegotiate(link)) return fail(kUnableToDownload);
      if (link.krqcom->Format() != 0 && link.krqcom->Format() != 0) return fail(kUnableToDownload);
      return moveTo(kCarrierFileSystem);

    case kCarrierFileSystem:
      status(link, "Downloading file system to the gateway");
      return stepFileSystem(link);

    case kCarrierReboot:
      status(link, "Rebooting gateway");
      if (!ProbeOrNegotiate(link)) return fail(kUnableToDownload);
      NegotiateSerial(link, kTries);
      if (link.krqcom->Reboot() != 0) link.krqcom->Reboot();
      rebootWaits_ = 0;
      return moveTo(kCarrierRebootWait);

    case kCarrierRebootWait:
      // The gateway restarts meanwhile; the host's messages wait too.
      if (rebootWaits_ < kRebootWaits) {
        ++rebootWaits_;
        clock().sleepMs(kRebootWaitMs);
        return kCarrierRebootWait;
      }
      state_ = kCarrierReconnect;
      return kCarrierReconnect;

    case kCarrierReconnect:
      if (!NegotiateSerial(link, kTries)) return fail(kUnableToDownload);
      if (link.krqcom->VRVersion(gatewayVersion_.data()) != 0 &&
          link.krqcom->VRVersion(gatewayVersion_.data()) != 0)
        return fail(kUnableToDownload);
      return moveTo(kCarrierComplete);

    case kCarrierComplete:
      status(link, "Download complete");
      state_ = kCarrierConnect;
      ui::messageBox(kTransferOk, kTransferOk, Buttons::Ok, Icon::Information);
      return kCarrierDone;

    default: break;
  }
  return fail(kUnableToDownload);
}

int32_t CarrierDownload::stepConnect(const CarrierLink& link) {
  status(link, "Trying to connect to Velmor Xvane");
  if (NegotiateSerial(link, kConnectTries)) {
    if (link.krqcom->JavaVersion(gatewayVersion_.data()) != 0) return fail(kUnableToDownload);
    return moveTo(kCarrierBoot);
  }
  // The firmware does not answer: perhaps a boot monitor too old for
  // KRQCOM. Its port must be free before the plain port opens it.
  currentFile_ = link.package->bootFile->file;
  link.krqcom->Disconnect();
  if (!link.monitor || !link.monitor->Open(link.portName)) return fail(kNoSerialPath);
  // A wrong "yes" sends a boot loader into a gateway that may not want it,
  // so the question defaults to "no".
  if (ui::messageBox(kConnectVersion1, kConnectVersion1, Buttons::YesNo, Icon::Question, Answer::No) !=
      Answer::Yes) {
    link.monitor->Release();
    return fail(kUnableToDownload);
  }
  link.monitor->DiscardInput();
  ui::messageBox("Waiting for bootup", "Press OK and reboot the gateway.", Buttons::Ok, Icon::None);
  return moveTo(kCarrierMonitorMenu);
}

int32_t CarrierDownload::stepFileSystem(const CarrierLink& link) {
  for (const PackageFileEntry& entry : link.package->selectedVersion->files) {
    if (entry.moduleOptions.find("CONFIG") == std::string::npos) continue;
    currentFile_ = entry.file;
    const std::string name = fileNamePart(currentFile_);
    status(link, ("Downloading file: " + name).substr(0, kMaxStatusText));
    if (entry.moduleOptions.find('\\') != std::string::npos) {
      // The walk ends with the probe for the file, so that a new session
      // opened there cannot send the file into another folder.
      switch (walkFolders(link, ConfigFolderNames(entry.moduleOptions))) {
        case FolderWalk::Entered: break;
        case FolderWalk::TooLong: return fail(kPathTooLong);
        case FolderWalk::Lost:
        case FolderWalk::Failed: return fail(kUnableToDownload);
      }
    } else if (!ProbeOrNegotiate(link)) {
      return fail(kUnableToDownload);
    }
    if (link.krqcom->YModem(currentFile_.c_str(), name.c_str()) != 0 &&
        link.krqcom->YModem(currentFile_.c_str(), name.c_str()) != 0)
      return fail(kUnableToDownload);
    if (link.krqcom->ChangeDir("\\", 2) != 0) return fail(kUnableToDownload);
  }
  return moveTo(kCarrierReboot);
}

// From the root into dirs, making a folder the gateway said is not there,
// then the probe for the file that follows. Each step must leave the
// gateway's current folder known: a change of folder or a new folder whose
// answer did not come (lost, late or never heard) may or may not have
// happened, and a probe that had to open a new session may have left the
// gateway anywhere. From an unknown place the next folder would be made or
// entered in the wrong one, so the walk stops at once and starts again from
// the root; a second walk that loses its place too fails. A folder is made
// only after the gateway refused to go into it.
CarrierDownload::FolderWalk CarrierDownload::walkFolders(const CarrierLink& link,
                                                         const std::vector<std::string>& dirs) {
  for (int walk = 0; walk < kFolderWalks; ++walk) {
    if (walk > 0) {
      debug::output("vrx: the gateway's current folder is unknown; back to the root");
      bool renewed = false;
      if (!probe(link, &renewed) || link.krqcom->ChangeDir("\\", 2) != 0) return FolderWalk::Failed;
    }
    const FolderWalk w = walkOnce(link, dirs);
    if (w != FolderWalk::Lost) return w;
  }
  return FolderWalk::Failed;
}

// One walk from where the gateway stands into dirs; Lost as soon as a step
// leaves the place unknown, with nothing sent after it.
CarrierDownload::FolderWalk CarrierDownload::walkOnce(const CarrierLink& link, const std::vector<std::string>& dirs) {
  bool renewed = false;
  for (const std::string& dir : dirs) {
    if (!probe(link, &renewed)) return FolderWalk::Failed;
    if (renewed) return FolderWalk::Lost;
    // The name goes with its terminating zero, which the length counts.
    if (dir.size() > kMaxFolderName || dir.size() + 1 > kMaxArgumentLength) return FolderWalk::TooLong;
    const auto len = static_cast<uint8_t>(dir.size() + 1);
    const int32_t entered = link.krqcom->ChangeDir(dir.c_str(), len);
    if (entered == 0) continue;
    if (entered != Krqcom::kRefused) return FolderWalk::Lost;
    const int32_t made = link.krqcom->MkDir(dir.c_str(), len);
    // A refused folder is an answer: the name cannot be made there.
    if (made == Krqcom::kRefused) return FolderWalk::Failed;
    if (made != 0) return FolderWalk::Lost;
    const int32_t enteredNew = link.krqcom->ChangeDir(dir.c_str(), len);
    if (enteredNew == Krqcom::kRefused) return FolderWalk::Failed;
    if (enteredNew != 0) return FolderWalk::Lost;
  }
  if (!probe(link, &renewed)) return FolderWalk::Failed;
  return renewed ? FolderWalk::Lost : FolderWalk::Entered;
}

}  // namespace zym::vrx
