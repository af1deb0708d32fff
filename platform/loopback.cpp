#include "platform/loopback.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace tovamere::platform {

bool isLoopbackAddress(std::span<const std::uint8_t> address) {
    assert(address.size() == 4 || address.size() == 16);
    if (address.size() == 4) return address[0] == 127;
    constexpr std::array<std::uint8_t, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), address.begin())) return address[12] == 127;
    return std::all_of(address.begin(), address.end() - 1, [](std::uint8_t byte) { return byte == 0; }) &&
           address[15] == 1;
}

}  // namespace tovamere::platform
