/*
 * Parses the XML of a package description and copies what it holds into records of plain text, so
 * nothing in the result refers to the parsed document. Versions are gathered item by item, then
 * the module and network names. Ids and dates are passed on as they stand, without a check or
 * conversion.
 */
#include "description.h"

#include <pugixml.hpp>

namespace zym::pkgstore {

std::string_view fileNameOf(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\:");
  // A path ending in a separator gives an empty name; "a/b.cab" gives "b.cab" and "C:x.cab" gives
  // "x.cab".
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::optional<Description> readDescription(std::string_view xml, std::string_view packageName,
                                           const std::function<void()>& afterItem) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto)) return std::nullopt;
  Description out;
  const pugi::xml_node root = doc.document_element();
  // importPackage counts an empty description as loaded, unlike nullopt.
  if (std::string_view(root.name()) != "FIRMWARE_PACKAGE") return out;

  for (pugi::xml_node item : root.children("PackageItem")) {
    for (pugi::xml_node info : item.children("PackageInformation")) {
      VersionRecord v;
      v.PACKAGE = std::string(packageName);
      v.NAME = info.attribute("NAME").value();
      v.VERSION = info.attribute("VERSION").value();
      v.RELEASE_DATE = info.attribute("RELEASE_DATE").value();
      v.RELEASE_NOTE = info.attribute("RELEASE_NOTE").value();
      // The ids belong to the item, so two PackageInformation elements in one item give two
      // records with the same ids.
      v.MODULE_ID = item.attribute("MODULE_ID").value();
      v.NETWORK_ID = item.attribute("NETWORK_ID").value();
      v.HARDWARE_FUNC_ID = item.attribute("HARDWARE_FUNC_ID").value();
      for (pugi::xml_node file : info.children("FirmwareFile")) {
        v.files.push_back(FirmwareFileRecord{file.attribute("FILE").value(), file.attribute("MODULE_DLL").value(),
                                             file.attribute("MODULE_OPTIONS").value(),
                                             file.attribute("FILE_DLL").value(),
                                             file.attribute("FILE_OPTIONS").value()});
      }
      out.versions.push_back(std::move(v));
    }
    if (afterItem) afterItem();
  }
  // pugixml gives a null node for a missing element, and its children are an empty range.
  for (pugi::xml_node m : root.child("MODULE_ID_DESCRIPTION").children("ModuleIdItem"))
    out.moduleNames.push_back(NameEntry{m.attribute("MODULE_ID").value(), m.attribute("MODULE_NAME").value()});
  for (pugi::xml_node n : root.child("NETWORK_ID_DESCRIPTION").children("NetworkIdItem"))
    out.networkNames.push_back(NameEntry{n.attribute("NETWORK_ID").value(), n.attribute("NETWORK_NAME").value()});
  return out;
}

}  // namespace zym::pkgstore
