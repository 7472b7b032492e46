// The report of the chosen module to the program that started ipwarden with
// SOCKETCOMM: one UDP datagram to a port on 127.0.0.1.
#pragma once

#include <cstdint>
#include <string>

namespace ipwarden {

// "<SELECTED_IP>ip</SELECTED_IP>\n<SELECTED_MAC>mac</SELECTED_MAC>", no NUL.
std::string reportText(const std::string& ip, const std::string& mac);
// Sends the text from any free local port; false when no socket could be
// made or the send failed.
bool sendReport(uint16_t port, const std::string& ip, const std::string& mac);

}  // namespace ipwarden
