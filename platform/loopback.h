#pragma once
// Which addresses are loopback addresses. Pure, so that both builds test the
// rule that the Windows build applies to the system's tables of listening
// sockets (net.h).

#include <cstdint>
#include <span>

namespace tovamere::platform {

// True for an IPv4 address of 127.0.0.0/8 (four bytes), or for ::1 or an
// IPv4-mapped ::ffff:127.0.0.0/104 (sixteen bytes), in network byte order.
// The wildcard addresses are no loopback addresses.
bool isLoopbackAddress(std::span<const std::uint8_t> address);

}  // namespace tovamere::platform
