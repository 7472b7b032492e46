/*
 * Sorts a text by trying a fixed table of prefixes from top to bottom, ignoring case.
 */
#include "datagram_kind.h"

#include "wire_text.h"

namespace zym::zicp {

DatagramKind classifyDatagram(std::string_view text) {
  // Order matters only in that the first match decides.
  static constexpr struct {
    std::string_view prefix;
    DatagramKind kind;
  } kPrefixes[] = {
      {"Reconfigured:", DatagramKind::Reconfigured},
      {"Invalid Password:", DatagramKind::InvalidPassword},
      {"Invalid Configuration:", DatagramKind::InvalidConfiguration},
      {"Module Scan", DatagramKind::ModuleScan},
      {"Configure:", DatagramKind::Configure},
  };
  for (const auto& p : kPrefixes)
    if (startsWithNoCase(text, p.prefix)) return p.kind;
  // Stray text such as "hello" ends here too, so this kind alone does not prove that a module
  // answered.
  return DatagramKind::ModuleAnswer;
}

}  // namespace zym::zicp
