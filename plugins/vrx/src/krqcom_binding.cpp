/*
 * Loads the KRQCOM library and resolves its C functions into one object, which keeps the library
 * handle beside the pointers into it. The overrides call through those pointers without a null
 * check; that holds because BindKrqcom returns an object only after every fetch has succeeded. A
 * library that cannot be loaded is told to the debug output, a missing function to the status
 * callback, and both give nullptr.
 */
#include "krqcom_binding.h"

#include "platform/files.h"
#include "platform/dynlib.h"
#include "zym/krqcom.h"

namespace zym::vrx {
namespace {

constexpr const char* kLibraryName = "KRQCOM.dll";
// The overrides pass results on unconverted, so the refusal code must be the same number on both
// sides; a difference stops the build.
static_assert(Krqcom::kRefused == KRQCOM_REFUSED);

class BoundKrqcom : public Krqcom {
 public:
  dynlib::Library lib;
  KRQCOM_SerialNegotiationFn serialNegotiation = nullptr;
  KRQCOM_FormatFn format = nullptr;
  KRQCOM_RebootFn reboot = nullptr;
  KRQCOM_HwTestFn hwTest = nullptr;
  KRQCOM_JavaVersionFn javaVersion = nullptr;
  KRQCOM_VRVersionFn vrVersion = nullptr;
  KRQCOM_AppStatusFn appStatus = nullptr;
  KRQCOM_YModemFn yModem = nullptr;
  KRQCOM_FwDownloadFn fwDownload = nullptr;
  KRQCOM_SerialFn serial = nullptr;
  KRQCOM_MkDirFn mkDir = nullptr;
  KRQCOM_ChangeDirFn changeDir = nullptr;
  KRQCOM_DisconnectFn disconnect = nullptr;

  int32_t SerialNegotiation(uint8_t protocol, const char* port, uint8_t flags) override {
    return serialNegotiation(protocol, port, flags);
  }
  int32_t Format() override { return format(); }
  int32_t Reboot() override { return reboot(); }
  int32_t JavaVersion(uint8_t* version) override { return javaVersion(version); }
  int32_t VRVersion(uint8_t* version) override { return vrVersion(version); }
  int32_t YModem(const char* path, const char* name) override { return yModem(path, name); }
  int32_t FwDownload(const char* path) override { return fwDownload(path); }
  int32_t MkDir(const char* name, uint8_t length) override { return mkDir(name, length); }
  int32_t ChangeDir(const char* name, uint8_t length) override { return changeDir(name, length); }
  int32_t Disconnect() override { return disconnect(); }
};

}  // namespace

std::unique_ptr<Krqcom> BindKrqcom(const std::string& folder, FwdlStatusCallback status) {
  std::string why;
  // The folder is put in front as it stands, so it must end with a separator or be empty.
  auto lib = dynlib::Library::load(folder + dynlib::mapLibraryName(kLibraryName), &why);
  if (!lib) lib = dynlib::Library::load(kLibraryName, &why);
  if (!lib) {
    debug::output("vrx: " + why);
    return nullptr;
  }
  auto k = std::make_unique<BoundKrqcom>();
  // The handle moves in before the first fetch; when one fails, destroying k gives the handle up
  // too.
  k->lib = std::move(*lib);
  bool ok = true;
  // The first missing entry point is named; its texts are the ones the
  // engineer has always seen, two of them with their short "i".
  auto fetch = [&](auto& fn, const char* name, const char* missingText) {
    // After the first failure the remaining calls return here, so status gets one text at most.
    if (!ok) return;
    // Since fn is a reference, decltype gives a reference type; stripping it leaves the pointer
    // type, such as KRQCOM_FormatFn for k->format.
    fn = k->lib.function<std::remove_reference_t<decltype(fn)>>(name);
    if (fn) return;
    ok = false;
    // For "KRQCOM_Format" and no text of its own this gives "Failed to load KRQCOM_Format() in
    // KRQCOM.dll".
    const std::string text = missingText ? std::string(missingText)
                                         : std::string("Failed to load ") + name + "() in KRQCOM.dll";
    // The text lives only until this returns, so a callback that keeps it has to copy it.
    if (status) status(text.c_str());
  };
  fetch(k->serialNegotiation, "KRQCOM_SerialNegotiation", nullptr);
  fetch(k->format, "KRQCOM_Format", nullptr);
  fetch(k->reboot, "KRQCOM_Reboot", nullptr);
  fetch(k->hwTest, "KRQCOM_HwTest", nullptr);
  fetch(k->javaVersion, "KRQCOM_JavaVersion", nullptr);
  fetch(k->vrVersion, "KRQCOM_VRVersion", "Failed to load KRQCOM_VRVersion() i KRQCOM.dll");
  fetch(k->appStatus, "KRQCOM_AppStatus", nullptr);
  fetch(k->yModem, "KRQCOM_YModem", "Failed to load KRQCOM_YModem() i KRQCOM.dll");
  fetch(k->fwDownload, "KRQCOM_FwDownload", nullptr);
  fetch(k->serial, "KRQCOM_Serial", nullptr);
  fetch(k->mkDir, "KRQCOM_MkDir", nullptr);
  fetch(k->changeDir, "KRQCOM_ChangeDir", nullptr);
  fetch(k->disconnect, "KRQCOM_Disconnect", nullptr);
  if (!ok) return nullptr;
  return k;
}

}  // namespace zym::vrx
