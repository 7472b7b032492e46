/*
 * Answers each configuration mail with its own header and no data, unless a fault picks it by
 * number to be refused or left unanswered, and logs it first either way.
 */
#include "sim/config_mails.h"

namespace zym::sim {

void ConfigMails::attach(SModule& module) {
  module.setMailHandler([this](const Mail& m) { return handle(m); });
}

std::optional<Mail> ConfigMails::handle(const Mail& request) {
  std::lock_guard lock(mutex_);
  mails_.push_back(request);
  // Counts from 1, this mail included. clear() starts the numbering again, so the same faults can
  // strike anew.
  const unsigned number = static_cast<unsigned>(mails_.size());
  if (faults_.silent.count(number)) return std::nullopt;
  Mail m{};
  m.Header = request.Header;
  m.Header.DataSize = 0;
  // Bits 14 and 15 are cleared before a refusal sets one: 0x4006 becomes 0x0006, or 0x8006 with
  // Bit15.
  m.Header.MsgInfo = static_cast<uint16_t>(request.Header.MsgInfo & 0x3FFF);
  if (auto it = faults_.refuse.find(number); it != faults_.refuse.end()) {
    switch (it->second) {
      case ConfigRefusal::Bit15: m.Header.MsgInfo |= 0x8000; break;
      case ConfigRefusal::Bit14: m.Header.MsgInfo |= 0x4000; break;
      case ConfigRefusal::Info0F01: m.Header.MsgInfo = 0x0F01; break;
    }
  }
  return m;
}

void ConfigMails::setFaults(const ConfigMailsFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

std::vector<Mail> ConfigMails::mails() const {
  std::lock_guard lock(mutex_);
  return mails_;
}

void ConfigMails::clear() {
  std::lock_guard lock(mutex_);
  mails_.clear();
}

}  // namespace zym::sim
