// Any time formats as a 29-byte HTTP date, which parses back to it when its
// year has four digits; any text parses to nothing or to a real time, which an
// IMF-fixdate spells in its one form.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "http/http_date.h"

using namespace tovamere::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10) return 0;
    std::int64_t time = 0;
    std::uint16_t year = 0;
    std::memcpy(&time, data, 8);
    std::memcpy(&year, data + 8, 2);
    const std::string_view text(reinterpret_cast<const char*>(data) + 10, size - 10);

    const std::string formatted = formatHttpDate(time);
    const auto back = parseHttpDate(formatted, 2025);
    if (formatted.size() != 29 || !back || (fitsHttpDate(time) && *back != time)) __builtin_trap();

    const auto parsed = parseHttpDate(text, 1900 + year % 8000);
    if (!parsed) return 0;
    const std::string again = formatHttpDate(*parsed);
    if (parseHttpDate(again) != parsed) __builtin_trap();
    // Only an IMF-fixdate is 29 bytes long; its day name is not checked.
    if (text.size() == 29 && strncasecmp(text.data() + 3, again.data() + 3, 26) != 0) __builtin_trap();
    return 0;
}
