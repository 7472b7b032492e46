// The direct route: the download tool drives an S-family module itself over
// a serial path of the router ("Velmor-S Serial" in the interface list),
// one mail per 290-byte frame, without a plug-in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "direct_frame.h"
#include "image_window.h"
#include "mail_builder.h"
#include "platform/dynlib.h"
#include "router_table.h"
#include "serial_channel.h"
#include "support/s0header.h"
#include "support/s19.h"

namespace trelvo {

// What the route needs of the main window.
class RouteHost {
 public:
  virtual ~RouteHost() = default;
  virtual void Pump() = 0;
  virtual void ShowStatus(const std::string& text) = 0;
  virtual void StepProgress() = 0;
  // Clears the listing and shows these lines.
  virtual void ShowListing(std::vector<std::string> lines) = 0;
  // Start off, both check displays empty, the title without a file.
  virtual void RefuseFile() = 0;
  virtual void ShowTitle(const std::string& path) = 0;
  virtual void ShowChecks(uint16_t crc, uint16_t checksum) = 0;
  // Progress bar: step 1, this maximum, position 0.
  virtual void SetProgressRange(int maximum) = 0;
  // Start on, the download at once with AutoStart, the recent files.
  virtual void AcceptFile(const std::string& path) = 0;
};

class DirectRoute {
 public:
  static constexpr uint32_t kBaud = 38400;

  DirectRoute() = default;
  ~DirectRoute() { Free(); }
  DirectRoute(const DirectRoute&) = delete;
  DirectRoute& operator=(const DirectRoute&) = delete;

  // Binds the router library at path by its twelve functions; false after
  // the failure message.
  bool Bind(const std::string& path);
  // Closes a held path and frees the library.
  void Free();
  bool bound() const { return lib_.has_value(); }

  // Firmware load on this route: 0 loaded, 1 refused (after a message).
  int LoadSerialFirmwareFile(const std::string& path, RouteHost& host);

  // The pieces of Start: counters and state for a new download; the path
  // (false after a message: no download); the download loop; the close.
  void PrepareStart(bool firmwareMode);
  bool OpenDownloadPath(int32_t& pathType, uint32_t pathId, RouteHost& host);
  void SerialDownload(RouteHost& host, uint32_t eraseDelayMs);
  void ClosePath();
  bool pathHeld() const { return path_ != nullptr; }

  // Path dialog of this route; the selected path stays held until the next
  // Start. Returns the router's result.
  int32_t ChangePath(int32_t& pathType, uint32_t& pathId, RouteHost& host);

  // --- observation ---
  const ImageWindow& window() const { return window_; }
  const zym::S19* image() const { return image_.get(); }
  const MBM* builder() const { return mbm_.get(); }
  uint16_t crcErrors() const { return rx_.crcErrors(); }
  // Good frames of this download that answered another mail than the one
  // waiting for its answer.
  unsigned staleReplies() const { return staleReplies_; }
  int32_t downloadState() const { return state_; }

 private:
  bool Send(const Mail& mail, uint64_t giveUpAtMs);
  void DropWaiting(uint64_t untilMs);
  bool AnswersMailSent(const MailHeader& reply) const;
  void EraseWait(RouteHost& host, uint32_t eraseDelayMs);

  std::optional<zym::dynlib::Library> lib_;
  RouterTable api_;
  TpPath* path_ = nullptr;
  std::unique_ptr<zym::S19> image_;
  zym::S0Header header_;
  ImageWindow window_;
  std::unique_ptr<MBM> mbm_;
  std::unique_ptr<SER> ser_;
  FrameAssembler rx_;
  int32_t state_ = kPrepare1;
  MailHeader sent_{};  // header of the mail waiting for its answer
  unsigned staleReplies_ = 0;
};

}  // namespace trelvo
