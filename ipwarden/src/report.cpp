/*
 * Wraps the chosen address and MAC in tags and sends them as one datagram; true means it was
 * handed to the system, not that a program received it.
 */
#include "report.h"

#include <span>

#include "platform/net.h"

namespace ipwarden {

std::string reportText(const std::string& ip, const std::string& mac) {
  return "<SELECTED_IP>" + ip + "</SELECTED_IP>\n<SELECTED_MAC>" + mac + "</SELECTED_MAC>";
}

bool sendReport(uint16_t port, const std::string& ip, const std::string& mac) {
  constexpr uint32_t kLoopback = 0x7F000001u;
  zym::net::UdpSocket socket;
  if (!socket.open(0, 0, {})) return false;
  const std::string text = reportText(ip, mac);
  return socket.sendTo(kLoopback, port,
                       std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace ipwarden
