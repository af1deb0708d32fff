#pragma once
// The system's cryptographically strong random source.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tovamere::platform {

// Fills the buffer; false when the system could not supply the bytes.
bool secureRandom(std::span<std::uint8_t> out);

}  // namespace tovamere::platform
