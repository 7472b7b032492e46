// A fake VRS_ layer for the protocol tests: logs every mail the plug-in
// sends (through VRS_SendMail or written straight into the mailbox) and
// answers from a small policy.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "module_access.h"
#include "platform/clock.h"

namespace vrsflash::test {

struct LoggedMail {
  Mail mail{};
  bool direct = false;            // written into the mailbox by the plug-in itself
  std::vector<uint8_t> raw;       // the mailbox bytes of a direct write
};

class FakeModuleAccess : public ModuleAccess {
 public:
  FakeModuleAccess() {
    handle_.MailToModule = 0xC00;
    handle_.MailFromModule = 0xD20;
    handle_.AppRegister = 0xFFE;
    handle_.ModuleRegister = 0xFFF;
    handle_.PathType = 2;
  }

  // --- policy ---
  // Result of the n-th SendMail / ReceiveMail with a time-out (from 0); 0 otherwise.
  std::function<VrsResult(size_t index)> sendResult;
  std::function<VrsResult(size_t index)> receiveResult;
  // Reply to a request; default: the request with bits 14 and 15 cleared.
  std::function<Mail(const Mail& request)> reply;
  // Mails the module sends unasked; polls with time-out 0 take them.
  std::deque<Mail> stray;
  VrsResult resetResult = 0;
  VrsModuleInfo info{24, 0x0101, 0x0005, 0, 0, 0x0203, 0, 0, 0, 0, {}};
  bool mailboxNeverEmpties = false;
  int selectFailures = 0;  // SelectPath fails this many times first

  // --- observation ---
  std::vector<LoggedMail> log;
  std::vector<uint8_t> resets;
  int selects = 0;
  int destroys = 0;
  int strayTaken = 0;
  int moduleInfoCalls = 0;

  VrsHandle* handle() { return &handle_; }

  VrsResult SelectPath(uint32_t, VrsHandle** h) override {
    ++selects;
    if (selectFailures > 0) {
      --selectFailures;
      *h = nullptr;
      return 11;
    }
    *h = &handle_;
    return 0;
  }
  VrsResult UserSelectPath(uint32_t* id, VrsHandle** h) override {
    *id = 42;
    *h = &handle_;
    return 0;
  }
  VrsResult DestroyPath(VrsHandle*) override {
    ++destroys;
    return 0;
  }
  VrsResult SendMail(VrsHandle*, Mail* mail, uint16_t) override {
    const size_t n = sends_++;
    if (sendResult) {
      if (VrsResult r = sendResult(n)) return r;
    }
    log.push_back({*mail, false, {}});
    pending_ = *mail;
    return 0;
  }
  VrsResult ReceiveMail(VrsHandle*, Mail* mail, uint16_t timeoutMs) override {
    if (timeoutMs == 0) {
      if (stray.empty()) return 4097;
      *mail = stray.front();
      stray.pop_front();
      ++strayTaken;
      return 0;
    }
    const size_t n = receives_++;
    if (receiveResult) {
      if (VrsResult r = receiveResult(n)) return r;
    }
    if (!pending_) return 4097;
    *mail = reply ? reply(*pending_) : defaultReply(*pending_);
    pending_.reset();
    return 0;
  }
  VrsResult ParallelVerifyRead(VrsHandle*, uint16_t address, uint8_t* buffer, uint16_t length, uint16_t) override {
    for (uint16_t i = 0; i < length; ++i) buffer[i] = reg(static_cast<uint16_t>(address + i));
    return 0;
  }
  VrsResult ParallelWrite(VrsHandle*, uint16_t address, const uint8_t* buffer, uint16_t length) override {
    if (address == handle_.MailToModule) mailbox_.assign(buffer, buffer + length);
    return 0;
  }
  VrsResult ParallelVerifyWrite(VrsHandle*, uint16_t address, const uint8_t* buffer, uint16_t length, uint16_t) override {
    if (address == handle_.AppRegister && length == 1) {
      const bool toggled = ((buffer[0] ^ app_) & 0x80) != 0;
      app_ = buffer[0];
      if (toggled) takeDirectMail();
    }
    return 0;
  }
  VrsResult Reset(VrsHandle*, uint8_t kind, uint16_t) override {
    resets.push_back(kind);
    return resetResult;
  }
  VrsResult ModuleInfo(VrsHandle*, VrsModuleInfo* out, uint16_t) override {
    ++moduleInfoCalls;
    const uint16_t size = out->Size;
    *out = info;
    out->Size = size;
    return 0;
  }

  static Mail defaultReply(const Mail& request) {
    Mail r = request;
    r.Header.MsgInfo = static_cast<uint16_t>(request.Header.MsgInfo & 0x3FFF);
    return r;
  }

  // Block mails of the log (Command 2 under 0x4004).
  std::vector<Mail> blocks() const {
    std::vector<Mail> out;
    for (const auto& l : log)
      if (l.mail.Header.MsgInfo == 0x4004 && l.mail.Header.Command == 2) out.push_back(l.mail);
    return out;
  }

 private:
  uint8_t reg(uint16_t address) const {
    if (address == handle_.AppRegister) return app_;
    if (address == handle_.ModuleRegister) return mailboxNeverEmpties ? static_cast<uint8_t>(module_ ^ 0x80) : module_;
    return 0;
  }
  void takeDirectMail() {
    LoggedMail l;
    l.direct = true;
    l.raw = mailbox_;
    uint16_t words[16];
    for (size_t i = 0; i < 16 && 2 * i + 1 < mailbox_.size(); ++i)
      words[i] = static_cast<uint16_t>(mailbox_[2 * i] << 8 | mailbox_[2 * i + 1]);
    std::memcpy(&l.mail.Header, words, sizeof words);
    if (mailbox_.size() > 32) std::memcpy(l.mail.Data, mailbox_.data() + 32, std::min<size_t>(mailbox_.size() - 32, 256));
    log.push_back(l);
    module_ ^= 0x80;  // taken
    pending_ = l.mail;
  }

  VrsHandle handle_{};
  size_t sends_ = 0;
  size_t receives_ = 0;
  std::optional<Mail> pending_;
  std::vector<uint8_t> mailbox_;
  uint8_t app_ = 0;
  uint8_t module_ = 0;
};

}  // namespace vrsflash::test
