#include "platform/loopback.h"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

using tovamere::platform::isLoopbackAddress;

TEST(Loopback, AddressesOfBothFamilies) {
    using Bytes = std::vector<std::uint8_t>;
    auto mapped = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        return Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
    };
    auto ipv6 = [](std::uint8_t first, std::uint8_t last) {
        Bytes address(16, 0);
        address.front() = first;
        address.back() = last;
        return address;
    };
    const std::pair<Bytes, bool> cases[] = {
        {{127, 0, 0, 1}, true},
        {{127, 255, 3, 9}, true},
        {{0, 0, 0, 0}, false},  // the wildcard
        {{10, 0, 0, 127}, false},
        {{1, 0, 0, 127}, false},
        {{192, 168, 1, 5}, false},
        {ipv6(0, 1), true},  // ::1
        {ipv6(0, 0), false},  // ::, the wildcard
        {ipv6(0, 2), false},
        {ipv6(1, 1), false},
        {ipv6(0xfe, 1), false},
        {mapped(127, 0, 0, 1), true},
        {mapped(127, 8, 8, 8), true},
        {mapped(0, 0, 0, 0), false},
        {mapped(10, 0, 0, 1), false},
        {mapped(1, 0, 0, 127), false},
    };
    for (const auto& [address, loopback] : cases) {
        EXPECT_EQ(isLoopbackAddress(address), loopback) << testing::PrintToString(address);
    }
}
