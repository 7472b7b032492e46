#include "ser.h"

#include "platform/clock.h"
#include "platform/line_time.h"
#include "telegram.h"

namespace zym::vrcwire {
namespace {

constexpr uint32_t kBaud = 38400;
// A write has the line time of its bytes (10 bits each) and a margin for
// a busy driver; a line that takes no bytes in that time counts as failed.
constexpr Millis kWriteMargin{1000};

Millis writeDeadline(size_t bytes) { return kWriteMargin + Millis(lineTimeMs(bytes, kBaud)); }

}  // namespace

std::unique_ptr<SER> SER::open(const std::string& name, std::string* error) {
  serial::Settings s;
  s.baud = kBaud;
  s.dataBits = 8;
  s.parity = serial::Parity::None;
  s.stopBits = serial::StopBits::One;
  s.dtr = false;
  s.rts = false;
  serial::Error e;
  auto port = serial::Port::open(name, s, &e);
  if (!port) {
    if (error) *error = e.message;
    return nullptr;
  }
  port->purge();
  return std::unique_ptr<SER>(new SER(std::move(port)));
}

std::vector<uint8_t> SER::Read(bool* vanished) {
  if (vanished) *vanished = false;
  const size_t queued = port_->inQueue();
  std::vector<uint8_t> bytes(queued == 0 ? 1 : queued);
  // A device that has gone reports it only on a read, so even an empty
  // queue is read once.
  IoResult r = port_->readQueued(bytes);
  if (!r.ok() && vanished && port_->lastError().kind == serial::ErrorKind::Vanished) *vanished = true;
  bytes.resize(r.count);
  return bytes;
}

SER::WriteResult SER::Write(std::span<const uint8_t> bytes) {
  IoResult r = port_->write(bytes, writeDeadline(bytes.size()));
  if (r.ok() && r.count == bytes.size()) return WriteResult::Ok;
  return port_->lastError().kind == serial::ErrorKind::Vanished ? WriteResult::Vanished : WriteResult::Failed;
}

SER::WriteResult SER::SendMail(const Mail& mail) {
  const auto frame = buildMailTelegram(mail);
  clock().sleepMs(2);
  return Write(frame);
}

}  // namespace zym::vrcwire
