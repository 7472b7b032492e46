// Telling a received ZICP datagram apart by the beginning of its text.
#pragma once

#include <string_view>

namespace zym::zicp {

enum class DatagramKind {
  Reconfigured,          // "Reconfigured:"
  InvalidPassword,       // "Invalid Password:"
  InvalidConfiguration,  // "Invalid Configuration:"
  ModuleScan,            // a scan request: our own echo or another host's
  Configure,             // a configure request: our own echo or another host's
  ModuleAnswer,          // anything else: a module's answer to a scan
};

// text: the datagram's text (up to its first NUL). Case-blind.
DatagramKind classifyDatagram(std::string_view text);

}  // namespace zym::zicp
