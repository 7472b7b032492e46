// Helpers shared by the socket sources.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/net.h"

namespace zym::net::detail {

using SteadyClock = std::chrono::steady_clock;

std::string endpointText(uint32_t address, uint16_t port);

// Fills *error (when given) and returns false.
bool fail(SocketError* error, int err, std::string message);
// "<what>: <strerror(err)>"
std::string causeText(const std::string& what, int err);

// The loopback guard's refusal, in words.
std::string guardText(uint32_t address);

bool setNonBlocking(int fd);

}  // namespace zym::net::detail
