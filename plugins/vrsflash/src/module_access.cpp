/*
 * Binds the eleven VRS_ functions of a shared library by name and forwards the ModuleAccess calls
 * to them through the stored pointers. Outside code gets an object only from bind, and only when
 * every function was found, so the forwarding methods call their pointers without a null test.
 * Arguments and results pass through unchanged. The object owns the library, so the pointers are
 * usable only while it lives.
 */
#include "module_access.h"

namespace vrsflash {

std::unique_ptr<BoundModuleAccess> BoundModuleAccess::bind(const std::string& libraryPath, BindError* error,
                                                           std::string* detail) {
  std::string why;
  auto lib = zym::dynlib::Library::load(libraryPath, &why);
  if (!lib) {
    if (error) *error = BindError::LoadFailed;
    if (detail) *detail = why;
    return nullptr;
  }
  // std::make_unique can't reach the private constructor; a plain new inside this member can.
  std::unique_ptr<BoundModuleAccess> b(new BoundModuleAccess);
  b->library_ = std::move(*lib);
  bool complete = true;
  // decltype(slot) yields the function type of the slot passed in, so one lambda serves slots of
  // different types. After the first miss the later calls return at once, which leaves why as that
  // lookup set it.
  auto fetch = [&](auto& slot, const char* name) {
    if (!complete) return;
    slot = b->library_.function<std::remove_reference_t<decltype(slot)>>(name, &why);
    if (!slot) complete = false;
  };
  // All eleven are required; the order is the one the plug-in always used.
  fetch(b->destroyPath_, "VRS_DestroyPath");
  fetch(b->moduleInfo_, "VRS_ModuleInfo");
  fetch(b->parallelRead_, "VRS_ParallelRead");
  fetch(b->parallelVerifyWrite_, "VRS_ParallelVerifyWrite");
  fetch(b->parallelVerifyRead_, "VRS_ParallelVerifyRead");
  fetch(b->parallelWrite_, "VRS_ParallelWrite");
  fetch(b->receiveMail_, "VRS_ReceiveMail");
  fetch(b->selectPath_, "VRS_SelectPath");
  fetch(b->sendMail_, "VRS_SendMail");
  fetch(b->reset_, "VRS_Reset");
  fetch(b->userSelectPath_, "VRS_UserSelectPath");
  if (!complete) {
    if (error) *error = BindError::FunctionMissing;
    if (detail) *detail = why;
    return nullptr;  // the library is freed with b
  }
  // On success detail is left as the caller passed it; only the two failure exits write it.
  if (error) *error = BindError::None;
  return b;
}

VrsResult BoundModuleAccess::SelectPath(uint32_t pathId, VrsHandle** handle) { return selectPath_(pathId, handle); }
VrsResult BoundModuleAccess::UserSelectPath(uint32_t* pathId, VrsHandle** handle) {
  return userSelectPath_(pathId, handle);
}
VrsResult BoundModuleAccess::DestroyPath(VrsHandle* h) { return destroyPath_(h); }
VrsResult BoundModuleAccess::SendMail(VrsHandle* h, Mail* mail, uint16_t timeoutMs) {
  return sendMail_(h, mail, timeoutMs);
}
VrsResult BoundModuleAccess::ReceiveMail(VrsHandle* h, Mail* mail, uint16_t timeoutMs) {
  return receiveMail_(h, mail, timeoutMs);
}
VrsResult BoundModuleAccess::ParallelVerifyRead(VrsHandle* h, uint16_t address, uint8_t* buffer, uint16_t length,
                                                uint16_t tries) {
  return parallelVerifyRead_(h, address, buffer, length, tries);
}
VrsResult BoundModuleAccess::ParallelWrite(VrsHandle* h, uint16_t address, const uint8_t* buffer, uint16_t length) {
  return parallelWrite_(h, address, buffer, length);
}
VrsResult BoundModuleAccess::ParallelVerifyWrite(VrsHandle* h, uint16_t address, const uint8_t* buffer,
                                                 uint16_t length, uint16_t tries) {
  return parallelVerifyWrite_(h, address, buffer, length, tries);
}
VrsResult BoundModuleAccess::Reset(VrsHandle* h, uint8_t kind, uint16_t timeoutMs) { return reset_(h, kind, timeoutMs); }
VrsResult BoundModuleAccess::ModuleInfo(VrsHandle* h, VrsModuleInfo* info, uint16_t timeoutMs) {
  return moduleInfo_(h, info, timeoutMs);
}

}  // namespace vrsflash
