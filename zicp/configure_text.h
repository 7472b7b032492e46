// Building the configure text that names one module by its MAC and carries
// its new settings.
#pragma once

#include <optional>
#include <string>

#include "zym/zicp.h"

namespace zym::zicp {

enum class ConfigureRefusal {
  None,
  TextFieldUnterminated,  // a text field without a NUL inside its width
  TextFieldCharacter,     // ';' or a character outside printable ASCII
  PieceTooLong,           // a piece beyond 99 characters
  TextTooLong,            // the whole text beyond 399 characters
};

// The text without its NUL, or nullopt with the reason: a request that the
// wire cannot carry as given is refused, never cut.
std::optional<std::string> buildConfigureText(const ConfigureRequest& request, ConfigureRefusal* why = nullptr);

// Overwrites a buffer that held a password, in a way the compiler keeps.
void wipe(void* data, size_t size);
void wipe(std::string& text);

}  // namespace zym::zicp
