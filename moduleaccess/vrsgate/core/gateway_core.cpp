/*
 * Turns a router path selection into an open handle, carries calls over that handle to the module,
 * and takes the handle down again. Selection stores path type, slot and time-out in the handle;
 * openPath then adds GatewayLinkOpen and ProviderKnown, and the Gateway methods read these on each
 * call to pick their route. destroyPath closes what openPath opened and frees the handle, so it
 * must be the last call on it. The default slot and time-out and the minimum time-out are shared
 * by all handles through libraryState() and are accessed here under its mutex.
 */
#include "gateway_core.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "config_form.h"
#include "fast_paths.h"
#include "gateway_port.h"
#include "library_state.h"
#include "path_settings.h"
#include "router_port.h"

namespace zym::vrsgate {
namespace {

constexpr uint16_t kDpramOpenSize = VRS_DPRAM_SIZE;
constexpr uint8_t kSerialDataBits = 8;
// Packed lengths on the wire, as the parsers below index them: the information is seven 16-bit
// words, one 32-bit value and one byte (14 + 4 + 1 = 19), the status two words, six raw bytes and
// one byte (4 + 6 + 1 = 11). The sizes on the next line are what the caller finds in Size
// afterwards, not wire lengths.
constexpr size_t kModuleInfoBytes = 19, kModuleStatusBytes = 11;
constexpr uint16_t kModuleInfoSizeOut = 24, kModuleStatusSizeOut = 14;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// High word first: 12 34 56 78 gives 0x12345678. The high half is widened before the shift,
// because a uint16_t would be promoted to a signed int and could shift into its sign bit.
uint32_t be32(const uint8_t* p) { return uint32_t{be16(p)} << 16 | be16(p + 2); }
void putBe16(std::vector<uint8_t>& v, uint16_t value) {
  v.push_back(static_cast<uint8_t>(value >> 8));
  v.push_back(static_cast<uint8_t>(value));
}

// A null buffer is accepted only together with a length of zero. Both the router and the gateway
// route rely on this check, made before either is called.
bool rawAccessFits(uint16_t address, const void* buffer, uint16_t length) {
  return (buffer || !length) && dpram::DpramEngine::insideWindow(address, length);
}

// selectHandle stores the handle in *out before the path is open, so a later failure has to clear
// that pointer along with the delete.
void freeHandle(GatewayHandle* h, GatewayHandle** out) {
  delete h;
  *out = nullptr;
}

// The open that the path type calls for, then the fast paths and the layout.
VrsResult openPath(const RouterApi& api, GatewayHandle* h, GatewayHandle** out, Clock& clock) {
  VrsHandle& b = h->Base;
  VrsResult r;
  if (b.PathType == PATH_TYPE_SERIAL) {
    forgetLink(*h);  // a new line owes nothing, whoever had this address before
    r = api.SerialOpen(b.Path, kSerialBaud, kSerialDataBits, 0, 0);
    if (r == VRS_OK) {
      GatewayLink link(api, *h, clock);
      // The slot comes before the open command: selectSlot replaces GatewayTimeout by the
      // gateway's own value, and each command frame is stamped with a multiple of it.
      r = link.selectSlot();
      if (r == VRS_OK) r = link.command(kOpenLink, {}, {});
      if (r == VRS_OK) {
        // Set only after the gateway accepted both steps. Gateway::command refuses to send without
        // it, and destroyPath sends a close command only when it is set.
        h->GatewayLinkOpen = 1;
      } else {
        // The serial line did open, so it is closed here; the shared failure exit below only
        // destroys the path and the handle.
        api.SerialClose(b.Path);
        forgetLink(*h);
      }
    }
  } else {
    r = api.ParallelOpen(b.Path, kDpramOpenSize);
  }
  // After this exit h is deleted and *out is null, so the callers return the result at once and
  // touch neither.
  if (r != VRS_OK) {
    api.DestroyPath(b.Path);
    freeHandle(h, out);
    return r;
  }
  b.FastPaths = VrsFastPaths{};
  // The router table may lack this entry. A missing entry or a failing call does not fail the
  // open: ProviderKnown stays unset and the calls run through the memory engine instead.
  if (api.GetProviderHandleAndPath && api.GetProviderHandleAndPath(b.Path, &b.ProviderModule, &b.ProviderPath) == 0) {
    access::bindFastPaths(api, b);
    h->ProviderKnown = 1;
  }
  dpram::setOpenState(b);
  return VRS_OK;
}

// Allocates the handle, runs the router's selection and, on failure, leaves
// nothing behind.
template <class Select>
VrsResult selectHandle(const RouterApi& api, GatewayHandle** out, Select select) {
  // The nothrow form turns exhausted memory into a result code instead of an exception.
  auto* h = new (std::nothrow) GatewayHandle{};
  if (!h) return PR_MEMORY;
  *out = h;
  VrsResult r = select(*h);
  if (r != VRS_OK) {
    // A failed selection may or may not have stored a path, so only one that is there is
    // destroyed.
    if (h->Base.Path) api.DestroyPath(h->Base.Path);
    freeHandle(h, out);
  }
  return r;
}

}  // namespace

VrsResult selectPath(const RouterApi& api, uint32_t pathId, GatewayHandle** out, Clock& clock) {
  VrsResult r = selectHandle(api, out, [&](GatewayHandle& h) {
    LibraryState& s = libraryState();
    {
      // The lock ends with this block, so the router is not called while the library mutex is
      // held.
      std::lock_guard lock(s.mutex);
      h.GatewaySlot = s.defaults.slot;
      h.GatewayTimeout = s.defaults.timeout;
    }
    h.Base.PathType = PATH_TYPE_SERIAL;
    return api.SelectPath(&h.Base.PathType, pathId, &h.Base.Path);
  });
  if (r != VRS_OK) return r;
  GatewayHandle* h = *out;
  if (h->Base.PathType == PATH_TYPE_SERIAL) {
    // A default time-out of zero means that the defaults do not apply: slot and time-out are then
    // both taken from the path's stored configuration, even if the default slot is not zero.
    if (h->GatewayTimeout == 0) {
      const SlotSettings settings = settingsOf(readConfigBlock(pathId));
      h->GatewaySlot = settings.slot;
      h->GatewayTimeout = settings.timeout;
    }
    LibraryState& s = libraryState();
    std::lock_guard lock(s.mutex);
    // The minimum can only raise the value: with a minimum of 5, a time-out of 2 becomes 5 and one
    // of 8 stays 8. It is what selectSlot asks for; the gateway's reply then decides.
    h->GatewayTimeout = std::max(h->GatewayTimeout, s.minTimeout);
  } else {
    // Every type other than serial is stored as parallel, so later code needs to test for serial
    // only.
    h->Base.PathType = PATH_TYPE_PARALLEL;
  }
  return openPath(api, h, out, clock);
}

VrsResult userSelectPath(const RouterApi& api, uint32_t* pathId, GatewayHandle** out, Clock& clock) {
  VrsResult r = selectHandle(api, out, [&](GatewayHandle& h) {
    h.Base.PathType = -1;  // any path type
    return api.UserSelectPath(&h.Base.PathType, pathId, &h.Base.Path);
  });
  if (r != VRS_OK) return r;
  GatewayHandle* h = *out;
  if (h->Base.PathType == PATH_TYPE_SERIAL) {
    // pathId is read only now, after the router's selection succeeded. The block is kept because
    // writeConfigBlock below takes it together with the new settings.
    const ConfigBlock block = readConfigBlock(*pathId);
    const SlotSettings stored = settingsOf(block);
    h->GatewaySlot = stored.slot;
    h->GatewayTimeout = stored.timeout;
    TConfigForm form;
    form.FormShow(h->GatewaySlot, h->GatewayTimeout);
    // No lock is held while the dialog runs: it pumps messages.
    if (ui::showDialog(form, configFormView(), TConfigForm::mrCancel) == TConfigForm::mrOk) {
      // OK makes the entries the defaults for later selectPath calls as well. Cancel does not
      // abort the selection: the stored slot and time-out stay in the handle and the open goes
      // ahead with them.
      h->GatewaySlot = static_cast<uint16_t>(form.Slot);
      h->GatewayTimeout = static_cast<uint16_t>(form.Timeout);
      LibraryState& s = libraryState();
      std::lock_guard lock(s.mutex);
      s.defaults = GatewayDefaults{h->GatewaySlot, h->GatewayTimeout};
    }
    // Runs after OK and Cancel alike, and before the open, so the settings are kept even when the
    // open then fails.
    writeConfigBlock(*pathId, block, SlotSettings{h->GatewaySlot, h->GatewayTimeout});
  } else {
    h->Base.PathType = PATH_TYPE_PARALLEL;
  }
  return openPath(api, h, out, clock);
}

VrsResult destroyPath(const RouterApi& api, GatewayHandle* h, Clock& clock) {
  if (!h) return VRS_NOT_OPEN;
  VrsHandle& b = h->Base;
  // Close failures do not stop the destruction.
  if (b.PathType == PATH_TYPE_SERIAL) {
    // The close command needs the line, so it goes out before SerialClose.
    if (h->GatewayLinkOpen) GatewayLink(api, *h, clock).command(kCloseLink, {}, {});
    api.SerialClose(b.Path);
    h->GatewayLinkOpen = 0;
    forgetLink(*h);
  } else {
    api.ParallelClose(b.Path);
  }
  // This is the only result the caller sees. The handle is freed even when it reports a failure,
  // so the call cannot be repeated with the same handle.
  VrsResult r = api.DestroyPath(b.Path);
  delete h;
  return r;
}

VrsResult setMinTimeout(uint16_t seconds) {
  LibraryState& s = libraryState();
  std::lock_guard lock(s.mutex);
  // Takes effect at the next selectPath; handles already open keep their time-out.
  s.minTimeout = seconds;
  return VRS_OK;
}

// ---- calls on an open handle ----

template <class Fn>
VrsResult Gateway::withEngine(Fn fn) {
  // Port and engine live for this one call, so fn must not keep a reference to the engine. What
  // has to last between calls is held in h_.Base.
  if (serial()) {
    GatewayPort port(api_, h_, clock_);
    dpram::DpramEngine engine(h_.Base, port, kRegisterTries, clock_, dpram::MailRule::GatewayMails);
    return fn(engine);
  }
  access::RouterPort port(api_, h_.Base.Path);
  dpram::DpramEngine engine(h_.Base, port, kRegisterTries, clock_, dpram::MailRule::GatewayMails);
  return fn(engine);
}

VrsResult Gateway::command(uint8_t command, uint16_t parameter, std::span<const uint8_t> data,
                           const PayloadTaker& take) {
  // Callers without a check of their own depend on this one. Those that also test a length or a
  // Size repeat it first, so that a closed link is reported before a bad parameter.
  if (!h_.GatewayLinkOpen) return VRS_NOT_OPEN;
  const uint8_t param[2] = {static_cast<uint8_t>(parameter >> 8), static_cast<uint8_t>(parameter)};
  return link_.command(command, param, data, take);
}

VrsResult Gateway::pathName(const char** name) {
  if (!name) return VRS_BAD_PARAMETER;
  return api_.PathName(h_.Base.Path, name);
}

VrsResult Gateway::providerCommand(PscBlock* block) {
  if (!block) return VRS_BAD_PARAMETER;
  if (!serial()) return api_.ProviderSpecificCommand(h_.Base.Path, block);
  return GatewayPort(api_, h_, clock_).providerCommand(block);
}

// The four raw calls ignore ProviderKnown: they use neither high-level commands nor fast paths,
// just the gateway's memory commands or the router's parallel operations.
VrsResult Gateway::parallelRead(uint16_t address, uint8_t* buffer, uint16_t length) {
  if (!rawAccessFits(address, buffer, length)) return VRS_BAD_PARAMETER;
  if (serial()) return GatewayPort(api_, h_, clock_).read(address, buffer, length);
  return api_.ParallelRead(h_.Base.Path, address, buffer, length);
}

VrsResult Gateway::parallelWrite(uint16_t address, const uint8_t* buffer, uint16_t length) {
  if (!rawAccessFits(address, buffer, length)) return VRS_BAD_PARAMETER;
  if (serial()) return GatewayPort(api_, h_, clock_).write(address, buffer, length);
  return api_.ParallelWrite(h_.Base.Path, address, buffer, length);
}

VrsResult Gateway::parallelVerifyRead(uint16_t address, uint8_t* buffer, uint16_t length, uint16_t tries) {
  if (!rawAccessFits(address, buffer, length)) return VRS_BAD_PARAMETER;
  if (serial()) return GatewayPort(api_, h_, clock_).verifyRead(address, buffer, length, tries);
  return api_.ParallelVerifyRead(h_.Base.Path, address, buffer, length, tries);
}

VrsResult Gateway::parallelVerifyWrite(uint16_t address, const uint8_t* buffer, uint16_t length, uint16_t tries) {
  if (!rawAccessFits(address, buffer, length)) return VRS_BAD_PARAMETER;
  if (serial()) return GatewayPort(api_, h_, clock_).verifyWrite(address, buffer, length, tries);
  return api_.ParallelVerifyWrite(h_.Base.Path, address, buffer, length, tries);
}

namespace {

uint8_t readCommandOf(dpram::Area area) {
  switch (area) {
    case dpram::Area::Control: return kReadControlArea;
    case dpram::Area::Fieldbus: return kReadFieldbusArea;
    case dpram::Area::In: return kReadInArea;
    case dpram::Area::Out: return kReadOutArea;
  }
  return 0;
}

// The Out area is written by the module only.
uint8_t writeCommandOf(dpram::Area area) {
  // Zero means that no command exists. writeArea tests for it and sends such a write through the
  // engine, even on a serial path with a known provider.
  switch (area) {
    case dpram::Area::Control: return kWriteControlArea;
    case dpram::Area::Fieldbus: return kWriteFieldbusArea;
    case dpram::Area::In: return kWriteInArea;
    case dpram::Area::Out: return 0;
  }
  return 0;
}

VRS_ReadAreaFn readFast(const VrsFastPaths& f, dpram::Area area) {
  switch (area) {
    case dpram::Area::Control: return f.ReadControlArea;
    case dpram::Area::Fieldbus: return f.ReadFieldbusArea;
    case dpram::Area::In: return f.ReadInArea;
    case dpram::Area::Out: return f.ReadOutArea;
  }
  return nullptr;
}

// A null entry, whether unbound or for the Out area, makes the caller fall through to the engine.
VRS_WriteAreaFn writeFast(const VrsFastPaths& f, dpram::Area area) {
  switch (area) {
    case dpram::Area::Control: return f.WriteControlArea;
    case dpram::Area::Fieldbus: return f.WriteFieldbusArea;
    case dpram::Area::In: return f.WriteInArea;
    case dpram::Area::Out: return nullptr;
  }
  return nullptr;
}

}  // namespace

VrsResult Gateway::readArea(dpram::Area area, uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs) {
  if (!buffer && length) return VRS_BAD_PARAMETER;
  if (highLevel()) {
    if (!h_.GatewayLinkOpen) return VRS_NOT_OPEN;
    // The longest reply is 600 bytes; 10 of them are header and CRC, which leaves 590 for data.
    if (length > kAreaReadMax) return VRS_BAD_PARAMETER;
    std::vector<uint8_t> data;
    // The length has to come first: the link reads the first two data bytes as the payload size to
    // expect and drops replies of another size. A read of 300 bytes with 1000 ms sends 01 2C 03
    // E8.
    putBe16(data, length);
    putBe16(data, timeoutMs);
    // The callback runs while the link holds the library mutex, and the payload points into the
    // shared reply buffer. It must therefore copy what it needs and call nothing that takes that
    // mutex; the same goes for the other callbacks below.
    return command(readCommandOf(area), offset, data, [&](std::span<const uint8_t> payload) {
      if (payload.size() < length) return VRS_PROTOCOL_ERROR;
      // With a length of zero the buffer may be null, which memcpy does not allow even for no
      // bytes.
      if (length) std::memcpy(buffer, payload.data(), length);
      return VRS_OK;
    });
  }
  if (auto f = fast(readFast(h_.Base.FastPaths, area)))
    return f(providerPath(), offset, buffer, length, timeoutMs);
  return withEngine([&](dpram::DpramEngine& e) { return e.readArea(area, offset, buffer, length, timeoutMs); });
}

VrsResult Gateway::writeArea(dpram::Area area, uint16_t offset, const uint8_t* buffer, uint16_t length,
                             uint16_t timeoutMs) {
  if (!buffer && length) return VRS_BAD_PARAMETER;
  if (highLevel() && writeCommandOf(area)) {
    if (!h_.GatewayLinkOpen) return VRS_NOT_OPEN;
    if (length > kAreaWriteMax) return VRS_BAD_PARAMETER;
    std::vector<uint8_t> data;
    putBe16(data, length);
    putBe16(data, timeoutMs);
    data.insert(data.end(), buffer, buffer + length);
    return command(writeCommandOf(area), offset, data);
  }
  if (auto f = fast(writeFast(h_.Base.FastPaths, area)))
    return f(providerPath(), offset, buffer, length, timeoutMs);
  return withEngine([&](dpram::DpramEngine& e) { return e.writeArea(area, offset, buffer, length, timeoutMs); });
}

VrsResult Gateway::requestArea(uint8_t areaMask, uint16_t timeoutMs) {
  // Here the time-out is the command's parameter and the mask its data byte, whereas the area
  // transfers put the offset in the parameter and the time-out in the data.
  if (highLevel()) return command(kRequestArea, timeoutMs, std::span<const uint8_t>(&areaMask, 1));
  if (auto f = fast(h_.Base.FastPaths.RequestArea)) return f(providerPath(), areaMask, timeoutMs);
  return withEngine([&](dpram::DpramEngine& e) { return e.requestArea(areaMask, timeoutMs); });
}

VrsResult Gateway::releaseArea(uint8_t areaMask, uint16_t timeoutMs) {
  if (highLevel()) return command(kReleaseArea, timeoutMs, std::span<const uint8_t>(&areaMask, 1));
  if (auto f = fast(h_.Base.FastPaths.ReleaseArea)) return f(providerPath(), areaMask, timeoutMs);
  return withEngine([&](dpram::DpramEngine& e) { return e.releaseArea(areaMask, timeoutMs); });
}

VrsResult Gateway::sendMail(Mail* mail, uint16_t timeoutMs) {
  if (!mail) return VRS_BAD_PARAMETER;
  if (highLevel()) {
    std::vector<uint8_t> data(dpram::kMailHeaderSize);
    dpram::headerToWire(mail->Header, data.data());
    // DataSize comes from the caller; the limit keeps the copy inside mail->Data.
    const uint16_t n = std::min(mail->Header.DataSize, dpram::kMailDataMax);
    data.insert(data.end(), mail->Data, mail->Data + n);
    return command(kSendMail, timeoutMs, data);
  }
  if (auto f = fast(h_.Base.FastPaths.SendMail)) return f(providerPath(), mail, timeoutMs);
  return withEngine([&](dpram::DpramEngine& e) { return e.sendMail(mail, timeoutMs); });
}

VrsResult Gateway::receiveMail(Mail* mail, uint16_t timeoutMs) {
  if (!mail) return VRS_BAD_PARAMETER;
  if (highLevel()) {
    return command(kReceiveMail, timeoutMs, {}, [&](std::span<const uint8_t> payload) {
      // A mail's length varies, so the link passes on any payload size and the checks are made
      // here: first that a whole header came, then that the data it announces follows. The
      // caller's mail is written only after both.
      if (payload.size() < dpram::kMailHeaderSize) return VRS_PROTOCOL_ERROR;
      MailHeader header;
      dpram::headerFromWire(payload.data(), &header);
      const uint16_t n = std::min(header.DataSize, dpram::kMailDataMax);
      if (payload.size() < size_t{dpram::kMailHeaderSize} + n) return VRS_PROTOCOL_ERROR;
      mail->Header = header;
      std::memcpy(mail->Data, payload.data() + dpram::kMailHeaderSize, n);
      return VRS_OK;
    });
  }
  if (auto f = fast(h_.Base.FastPaths.ReceiveMail)) return f(providerPath(), mail, timeoutMs);
  return withEngine([&](dpram::DpramEngine& e) { return e.receiveMail(mail, timeoutMs); });
}

VrsResult Gateway::moduleInfo(VrsModuleInfo* info, uint16_t timeoutMs) {
  if (!info) return VRS_BAD_PARAMETER;
  if (highLevel()) {
    if (!h_.GatewayLinkOpen) return VRS_NOT_OPEN;
    // Size works both ways: on entry it must show that the caller's record is large enough, and on
    // success it is overwritten with the size reported back.
    if (info->Size < VRS_MODULE_INFO_MIN_SIZE) return VRS_BAD_PARAMETER;
    return command(kModuleInfo, timeoutMs, {}, [&](std::span<const uint8_t> p) {
      if (p.size() < kModuleInfoBytes) return VRS_PROTOCOL_ERROR;
      info->Size = kModuleInfoSizeOut;
      info->ModuleType = be16(&p[0]);
      info->FieldbusType = be16(&p[2]);
      info->ControlWord10 = be16(&p[4]);
      info->ControlLong6 = be32(&p[6]);
      info->BootloaderVersion = be16(&p[10]);
      info->ControlWord2 = be16(&p[12]);
      info->ControlWord4 = be16(&p[14]);
      info->ControlWord14 = be16(&p[16]);
      info->ControlByte25 = p[18];
      return VRS_OK;
    });
  }
  if (auto f = fast(h_.Base.FastPaths.ModuleInfo)) return f(providerPath(), info, timeoutMs);
  return withEngine([&](dpram::DpramEngine& e) { return e.moduleInfo(info, timeoutMs); });
}

VrsResult Gateway::moduleStatus(VrsModuleStatus* status, uint16_t timeoutMs) {
  if (!status) return VRS_BAD_PARAMETER;
  if (highLevel()) {
    if (!h_.GatewayLinkOpen) return VRS_NOT_OPEN;
    if (status->Size < VRS_MODULE_STATUS_MIN_SIZE) return VRS_BAD_PARAMETER;
    return command(kModuleStatus, timeoutMs, {}, [&](std::span<const uint8_t> p) {
      if (p.size() < kModuleStatusBytes) return VRS_PROTOCOL_ERROR;
      status->Size = kModuleStatusSizeOut;
      status->ControlWord20 = be16(&p[0]);
      // These six bytes are copied in wire order; only the words around them are converted.
      std::memcpy(status->ControlBytes26, &p[2], 6);
      status->ControlWord34 = be16(&p[8]);
      status->ControlAreaFlag = p[10];
      return VRS_OK;
    });
  }
  if (auto f = fast(h_.Base.FastPaths.ModuleStatus)) return f(providerPath(), status, timeoutMs);
  return withEngine([&](dpram::DpramEngine& e) { return e.moduleStatus(status, timeoutMs); });
}

VrsResult Gateway::reset(uint8_t kind, uint16_t timeoutMs) {
  if (highLevel()) return command(kReset, timeoutMs, std::span<const uint8_t>(&kind, 1));
  if (auto f = fast(h_.Base.FastPaths.Reset)) return f(providerPath(), kind, timeoutMs);
  return withEngine([&](dpram::DpramEngine& e) { return e.reset(kind, timeoutMs); });
}

VrsResult Gateway::setDpramSize(uint16_t size) {
  // Through the gateway the module's layout is the gateway's business: the
  // handle's addresses stay.
  if (highLevel()) return command(kSetDpramSize, size, {});
  if (auto f = fast(h_.Base.FastPaths.SetDpramSize)) {
    // Unlike the other calls, this one does not end when the fast path succeeds: the engine then
    // runs with the same size on this handle's Base. If the provider refuses, the engine is not
    // run.
    VrsResult r = f(providerPath(), size);
    if (r != VRS_OK) return r;
  }
  return withEngine([&](dpram::DpramEngine& e) { return e.setDpramSize(size); });
}

VrsResult Gateway::setApplicationLed(uint8_t led, uint8_t state) {
  // The LED has neither a gateway command nor a fast path here, so every path type goes through
  // the engine.
  return withEngine([&](dpram::DpramEngine& e) { return e.setApplicationLed(led, state); });
}

}  // namespace zym::vrsgate
