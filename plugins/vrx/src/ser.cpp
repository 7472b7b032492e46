#include "ser.h"

#include "platform/clock.h"
#include "platform/ui.h"

namespace zym::vrx {
namespace {
// A 133-byte block takes 23 ms at 57600 baud; a write that cannot be queued
// within this time means the line is stuck.
constexpr Millis kWriteTimeout{5000};
// How long DiscardInput lets written bytes leave before it drops the input.
constexpr int kDrainWaitMs = 200;
}  // namespace

serial::Settings SerSettings() {
  serial::Settings s;
  s.baud = 57600;
  s.dataBits = 8;
  s.parity = serial::Parity::None;
  s.stopBits = serial::StopBits::One;
  s.dtr = false;
  s.rts = false;
  return s;
}

SER::SER(std::string_view portName, bool& ok) {
  std::lock_guard guard(lock_);
  port_ = serial::Port::open(portName, SerSettings(), &openError_);
  if (!port_) {
    ok = false;
    return;
  }
  port_->purge();
  ok = true;
}

SER::~SER() = default;

bool SER::Vanished() const {
  std::lock_guard guard(lock_);
  return vanished_;
}

void SER::BeginStep() {
  std::lock_guard guard(lock_);
  reportedThisStep_ = false;
}

void SER::noteFailure(const serial::Error& error) {
  {
    std::lock_guard guard(lock_);
    if (error.kind == serial::ErrorKind::Vanished) vanished_ = true;
  }
  ReportError(error);
}

void SER::ReportError(const serial::Error& error) {
  {
    std::lock_guard guard(lock_);
    if (reportedThisStep_) return;
    reportedThisStep_ = true;
  }
  // No lock across the box: showing it pumps the host's events.
  ui::messageBox("Programfel COM", error.message, ui::Buttons::Ok, ui::Icon::Error);
}

std::vector<uint8_t> SER::ReadPending() {
  std::vector<uint8_t> bytes;
  serial::Error failure;
  {
    std::lock_guard guard(lock_);
    if (!port_ || vanished_) return bytes;
    const size_t queued = port_->inQueue();
    // A device that went away shows nothing queued; the read below tells.
    bytes.resize(queued > 0 ? queued : 1);
    IoResult r = port_->readQueued(bytes);
    bytes.resize(r.count);
    if (r.ok()) return bytes;
    failure = port_->lastError();
  }
  noteFailure(failure);
  return bytes;
}

void SER::WriteBytes(std::span<const uint8_t> bytes) {
  serial::Error failure;
  {
    std::lock_guard guard(lock_);
    if (!port_ || vanished_) return;
    IoResult r = port_->write(bytes, kWriteTimeout);
    if (r.ok() && r.count == bytes.size()) return;
    failure = port_->lastError();
    if (failure.message.empty()) failure = {serial::ErrorKind::Io, r.error, r.text};
  }
  noteFailure(failure);
}

void SER::DiscardInput() {
  // Let what was written leave the port before the queues are flushed, so
  // only input is lost.
  for (int i = 0; i < kDrainWaitMs; ++i) {
    {
      std::lock_guard guard(lock_);
      if (!port_ || vanished_ || port_->outQueue() == 0) break;
    }
    zym::clock().sleepMs(1);
  }
  std::lock_guard guard(lock_);
  if (port_ && !vanished_) port_->purge();
}

}  // namespace zym::vrx
