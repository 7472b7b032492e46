// A received ZICP datagram: its kind, a module answer, the MAC of an
// "Invalid Password:" text; and a configure request record from raw bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "configure_text.h"
#include "datagram_kind.h"
#include "module_answer.h"
#include "wire_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zym::zicp;
  // The library reads at most 1500 bytes of a datagram.
  if (size > ZICP_MAX_DATAGRAM) size = ZICP_MAX_DATAGRAM;
  std::string_view text = datagramText(data, size);
  (void)classifyDatagram(text);
  ModuleRecord r = parseModuleAnswer(text);
  // A present text field always ends inside its width.
  if (r.FbTypePresent && !std::memchr(r.FbType, 0, sizeof r.FbType)) std::abort();
  if (r.HostNamePresent && !std::memchr(r.HostName, 0, sizeof r.HostName)) std::abort();
  (void)readInvalidPasswordMac(text);

  if (size >= sizeof(ConfigureRequest)) {
    ConfigureRequest request;
    std::memcpy(&request, data, sizeof request);
    auto built = buildConfigureText(request);
    if (built && built->size() > ZICP_MAX_CONFIGURE_TEXT) std::abort();
  }
  return 0;
}
