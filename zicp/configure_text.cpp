/*
 * Turns a configure request into one text of ';'-ended pieces. The text fields are checked first,
 * so a refused field returns before any piece is built. The pieces are then appended in a fixed
 * order, and the length limits are judged once at the end, where a text that is too long is wiped
 * before the refusal. A text that is returned still holds the passwords, so wiping it falls to the
 * caller.
 */
#include "configure_text.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace zym::zicp {
namespace {

// A text field as the wire may carry it: NUL-terminated inside its width,
// printable ASCII only, and no ';', which would end the piece early and let
// the rest of the field pass as further settings.
std::optional<std::string_view> checkedField(const char* field, size_t width, ConfigureRefusal* why) {
  const void* nul = std::memchr(field, 0, width);
  if (!nul) {
    *why = ConfigureRefusal::TextFieldUnterminated;
    return std::nullopt;
  }
  std::string_view text(field, static_cast<size_t>(static_cast<const char*>(nul) - field));
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c < 0x20 || c > 0x7E || c == ';') {
      *why = ConfigureRefusal::TextFieldCharacter;
      return std::nullopt;
    }
  }
  return text;
}

std::string quad(uint32_t a) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu, a & 0xFFu);
  return buf;
}

}  // namespace

std::optional<std::string> buildConfigureText(const ConfigureRequest& request, ConfigureRefusal* why) {
  ConfigureRefusal local = ConfigureRefusal::None;
  if (!why) why = &local;
  *why = ConfigureRefusal::None;

  auto password = checkedField(request.Password, sizeof request.Password, why);
  if (!password) return std::nullopt;
  std::optional<std::string_view> newPassword;
  // With any other value NewPassword is not even checked, so its bytes cannot cause a refusal.
  if (request.ChangePassword == 1) {
    newPassword = checkedField(request.NewPassword, sizeof request.NewPassword, why);
    if (!newPassword) return std::nullopt;
  }
  auto hostName = checkedField(request.HostName, sizeof request.HostName, why);
  if (!hostName) return std::nullopt;

  std::string text;
  text.reserve(1024);  // room for any request, so no copy of a password is left behind
  bool tooLong = false;
  auto piece = [&](std::string_view head, std::string_view value) {
    // The 1 counts the ';': "HN = " with "renamed" makes 5 + 7 + 1 = 13.
    if (head.size() + value.size() + 1 > ZICP_MAX_PIECE) tooLong = true;
    text.append(head).append(value).push_back(';');
  };

  char mac[32];
  std::snprintf(mac, sizeof mac, "%02X-%02X-%02X-%02X-%02X-%02X", request.Mac[0], request.Mac[1], request.Mac[2],
                request.Mac[3], request.Mac[4], request.Mac[5]);
  piece("Configure: ", mac);
  if (!password->empty()) piece("Password: ", *password);
  if (newPassword) piece("New Password = ", *newPassword);
  // All ones means the setting is left out, here and for the other addresses.
  if (request.Ip != 0xFFFFFFFFu) piece("IP = ", quad(request.Ip));
  if (request.SubnetMask != 0xFFFFFFFFu) piece("SN = ", quad(request.SubnetMask));
  if (request.Gateway != 0xFFFFFFFFu) piece("GW = ", quad(request.Gateway));
  if (request.Dhcp == 0) piece("DHCP = ", "OFF");
  if (request.Dhcp == 1) piece("DHCP = ", "ON");
  // Sent even when empty, as "HN = ;".
  piece("HN = ", *hostName);
  if (request.Dns1 != 0xFFFFFFFFu) piece("DNS1 = ", quad(request.Dns1));
  if (request.Dns2 != 0xFFFFFFFFu) piece("DNS2 = ", quad(request.Dns2));

  if (tooLong || text.size() > ZICP_MAX_CONFIGURE_TEXT) {
    *why = tooLong ? ConfigureRefusal::PieceTooLong : ConfigureRefusal::TextTooLong;
    wipe(text);
    return std::nullopt;
  }
  return text;
}

void wipe(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
}

void wipe(std::string& text) {
  // Must come before clear(), which sets the size to 0 and would leave nothing to overwrite.
  wipe(text.data(), text.size());
  text.clear();
}

}  // namespace zym::zicp
