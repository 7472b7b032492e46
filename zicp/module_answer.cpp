#include "module_answer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "wire_text.h"

namespace zym::zicp {
namespace {

// Reads up to count numbers: the first at pos, each later one right after the
// first '.' that follows the beginning of the number before it. Numbers that
// have no '.' to start from are not read (nullopt).
template <size_t N>
std::array<std::optional<int32_t>, N> readDotted(std::string_view text, size_t pos) {
  std::array<std::optional<int32_t>, N> out{};
  size_t start = pos;
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) {
      size_t dot = text.find('.', start);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    out[i] = readDecimal(text.substr(start));
  }
  return out;
}

// A dotted quad: octets that cannot be read keep their 0xFF.
uint32_t readQuad(std::string_view text, size_t pos) {
  auto parts = readDotted<4>(text, pos);
  uint32_t value = 0xFFFFFFFFu;
  for (size_t i = 0; i < 4; ++i) {
    if (!parts[i]) break;
    const unsigned shift = 24 - 8 * static_cast<unsigned>(i);
    value = (value & ~(0xFFu << shift)) | ((static_cast<uint32_t>(*parts[i]) & 0xFFu) << shift);
  }
  return value;
}

// Six '-'-separated "%x" numbers; stops at the first that cannot be read.
// Returns how many were read.
size_t readMac(std::string_view text, size_t pos, uint8_t* mac) {
  for (size_t i = 0; i < 6; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '-') return i;
      ++pos;
    }
    auto n = readHex(text, pos);
    if (!n) return i;
    mac[i] = static_cast<uint8_t>(n->value & 0xFFu);
    pos = n->end;
  }
  return 6;
}

// Text up to the next ';' (or the end), cut to width-1 characters, with its NUL.
template <size_t W>
void readText(std::string_view text, size_t pos, char (&field)[W]) {
  std::string_view value = text.substr(pos);
  value = value.substr(0, value.find(';'));
  const size_t n = std::min(value.size(), W - 1);
  std::memcpy(field, value.data(), n);
  field[n] = '\0';
}

uint8_t readOnOff(std::string_view value) {
  if (startsWithNoCase(value, "off")) return 0;
  if (startsWithNoCase(value, "on")) return 1;
  return 0xFF;
}

}  // namespace

ModuleRecord blankModuleRecord() {
  ModuleRecord r;
  std::memset(&r, 0xFF, sizeof r);
  r.ProtocolPresent = r.FbTypePresent = r.ModuleVersionPresent = r.MacPresent = r.IpPresent = 0;
  r.SubnetMaskPresent = r.GatewayPresent = r.DhcpPresent = r.PasswordProtectedPresent = 0;
  r.HostNamePresent = r.Dns1Present = r.Dns2Present = 0;
  return r;
}

ModuleRecord parseModuleAnswer(std::string_view text) {
  ModuleRecord r = blankModuleRecord();
  // Each key is looked up from the start of the text; its first occurrence wins.
  auto value = [&](std::string_view key) -> std::optional<size_t> {
    size_t at = findNoCase(text, key);
    if (at == std::string_view::npos) return std::nullopt;
    return at + key.size();
  };
  if (auto p = value("protocol version = ")) {
    auto v = readDotted<2>(text, *p);
    if (v[0]) r.ProtocolMajor = static_cast<uint8_t>(*v[0]);
    if (v[1]) r.ProtocolMinor = static_cast<uint8_t>(*v[1]);
    r.ProtocolPresent = 1;
  }
  if (auto p = value("fb type = ")) {
    readText(text, *p, r.FbType);
    r.FbTypePresent = 1;
  }
  if (auto p = value("module version = ")) {
    auto v = readDotted<3>(text, *p);
    if (v[0]) r.ModuleMajor = static_cast<uint8_t>(*v[0]);
    if (v[1]) r.ModuleMinor = static_cast<uint8_t>(*v[1]);
    if (v[2]) r.ModuleBuild = static_cast<uint16_t>(*v[2]);
    r.ModuleVersionPresent = 1;
  }
  // A MAC counts only whole: one cut short, filled up with 0xFF, would name
  // another module, and a configure sent to it would reach the wrong one.
  if (auto p = value("mac = ")) {
    if (readMac(text, *p, r.Mac) == 6) r.MacPresent = 1;
    else std::memset(r.Mac, 0xFF, sizeof r.Mac);
  }
  if (auto p = value("ip = ")) {
    r.Ip = readQuad(text, *p);
    r.IpPresent = 1;
  }
  if (auto p = value("sn = ")) {
    r.SubnetMask = readQuad(text, *p);
    r.SubnetMaskPresent = 1;
  }
  if (auto p = value("gw = ")) {
    r.Gateway = readQuad(text, *p);
    r.GatewayPresent = 1;
  }
  if (auto p = value("dhcp = ")) {
    r.Dhcp = readOnOff(text.substr(*p));
    r.DhcpPresent = 1;
  }
  if (auto p = value("pswd = ")) {
    r.PasswordProtected = readOnOff(text.substr(*p));
    r.PasswordProtectedPresent = 1;
  }
  if (auto p = value("hn = ")) {
    readText(text, *p, r.HostName);
    r.HostNamePresent = 1;
  }
  if (auto p = value("dns1 = ")) {
    r.Dns1 = readQuad(text, *p);
    r.Dns1Present = 1;
  }
  if (auto p = value("dns2 = ")) {
    r.Dns2 = readQuad(text, *p);
    r.Dns2Present = 1;
  }
  return r;
}

bool holdsAnAnswerField(const ModuleRecord& r) {
  for (uint8_t present : {r.ProtocolPresent, r.FbTypePresent, r.ModuleVersionPresent, r.MacPresent, r.IpPresent,
                          r.SubnetMaskPresent, r.GatewayPresent, r.DhcpPresent, r.PasswordProtectedPresent,
                          r.HostNamePresent, r.Dns1Present, r.Dns2Present})
    if (present) return true;
  return false;
}

std::array<uint8_t, 6> readInvalidPasswordMac(std::string_view text) {
  std::array<uint8_t, 6> mac;
  mac.fill(0xFF);
  static constexpr std::string_view kLead = "Invalid Password: ";
  size_t at = findNoCase(text, kLead);
  if (at != std::string_view::npos) readMac(text, at + kLead.size(), mac.data());
  return mac;
}

}  // namespace zym::zicp
