// The part of the module access library the S-family plug-in calls: the
// eleven VRS_ functions it binds. The protocol code talks to this interface
// only, so tests put a fake module behind it and the plug-in binds vrsapi.so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dynlib.h"
#include "zym/vrs.h"

namespace vrsflash {

// Time-outs of the module access calls, in milliseconds.
inline constexpr uint16_t kMailTimeoutMs = 10000;
inline constexpr uint16_t kModuleInfoTimeoutMs = 1000;
inline constexpr uint16_t kResetTimeoutMs = 5000;
// Tries of the verified register accesses of the checksum mail.
inline constexpr uint16_t kRegisterTries = 3;

class ModuleAccess {
 public:
  virtual ~ModuleAccess() = default;
  virtual VrsResult SelectPath(uint32_t pathId, VrsHandle** handle) = 0;
  virtual VrsResult UserSelectPath(uint32_t* pathId, VrsHandle** handle) = 0;
  virtual VrsResult DestroyPath(VrsHandle* h) = 0;
  virtual VrsResult SendMail(VrsHandle* h, Mail* mail, uint16_t timeoutMs) = 0;
  virtual VrsResult ReceiveMail(VrsHandle* h, Mail* mail, uint16_t timeoutMs) = 0;
  virtual VrsResult ParallelVerifyRead(VrsHandle* h, uint16_t address, uint8_t* buffer, uint16_t length,
                                       uint16_t tries) = 0;
  virtual VrsResult ParallelWrite(VrsHandle* h, uint16_t address, const uint8_t* buffer, uint16_t length) = 0;
  virtual VrsResult ParallelVerifyWrite(VrsHandle* h, uint16_t address, const uint8_t* buffer, uint16_t length,
                                        uint16_t tries) = 0;
  virtual VrsResult Reset(VrsHandle* h, uint8_t kind, uint16_t timeoutMs) = 0;
  virtual VrsResult ModuleInfo(VrsHandle* h, VrsModuleInfo* info, uint16_t timeoutMs) = 0;
};

// vrsapi.so (or a library with the same exports) bound by file path.
class BoundModuleAccess : public ModuleAccess {
 public:
  enum class BindError { None, LoadFailed, FunctionMissing };

  // Loads the library and fetches, in the order the plug-in always has, all
  // eleven functions (VRS_ParallelRead too, which it never calls).
  static std::unique_ptr<BoundModuleAccess> bind(const std::string& libraryPath, BindError* error,
                                                 std::string* detail = nullptr);

  VrsResult SelectPath(uint32_t pathId, VrsHandle** handle) override;
  VrsResult UserSelectPath(uint32_t* pathId, VrsHandle** handle) override;
  VrsResult DestroyPath(VrsHandle* h) override;
  VrsResult SendMail(VrsHandle* h, Mail* mail, uint16_t timeoutMs) override;
  VrsResult ReceiveMail(VrsHandle* h, Mail* mail, uint16_t timeoutMs) override;
  VrsResult ParallelVerifyRead(VrsHandle* h, uint16_t address, uint8_t* buffer, uint16_t length,
                               uint16_t tries) override;
  VrsResult ParallelWrite(VrsHandle* h, uint16_t address, const uint8_t* buffer, uint16_t length) override;
  VrsResult ParallelVerifyWrite(VrsHandle* h, uint16_t address, const uint8_t* buffer, uint16_t length,
                                uint16_t tries) override;
  VrsResult Reset(VrsHandle* h, uint8_t kind, uint16_t timeoutMs) override;
  VrsResult ModuleInfo(VrsHandle* h, VrsModuleInfo* info, uint16_t timeoutMs) override;

  const std::string& path() const { return library_.path(); }

 private:
  BoundModuleAccess() = default;

  zym::dynlib::Library library_;
  VRS_DestroyPathFn destroyPath_ = nullptr;
  VRS_ModuleInfoFn moduleInfo_ = nullptr;
  VRS_ParallelReadFn parallelRead_ = nullptr;
  VRS_ParallelVerifyWriteFn parallelVerifyWrite_ = nullptr;
  VRS_ParallelVerifyReadFn parallelVerifyRead_ = nullptr;
  VRS_ParallelWriteFn parallelWrite_ = nullptr;
  VRS_MailFn receiveMail_ = nullptr;
  VRS_SelectPathFn selectPath_ = nullptr;
  VRS_MailFn sendMail_ = nullptr;
  VRS_ResetFn reset_ = nullptr;
  VRS_UserSelectPathFn userSelectPath_ = nullptr;
};

}  // namespace vrsflash
