// Package descriptions come from outside: every byte string must load or be
// refused by the serial-boot plug-ins' XML reader without reading or writing
// out of bounds, and whatever loads must survive the lookups they make.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zcf/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zym::zcf::xml::Document doc;
  if (!doc.parse(std::span(data, size))) return 0;
  const auto* root = doc.root();
  if (const auto* pkg = root->find(u"FIRMWARE_PACKAGE")) {
    size_t i = 0;
    while (const auto* item = pkg->nextChild(i, u"PackageItem")) {
      item->attribute(u"MODULE_ID");
      size_t j = 0;
      while (const auto* info = item->nextChild(j, nullptr)) info->attribute(u"VERSION");
    }
  }
  root->find(u"FIRMWARE_PACKAGE.NETWORK_ID_DESCRIPTION");
  return 0;
}
