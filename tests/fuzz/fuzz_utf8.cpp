// Any bytes: the UTF-8 check agrees with a plain reading of the encoding
// rules, and lower-casing keeps text well-formed (or not), is stable when
// repeated and changes nothing but letters of an all-ASCII text.

#include <cstdint>
#include <string>
#include <string_view>

#include "site/utf8.h"

using namespace tovamere::site;

namespace {

// Shortest form, no surrogates, nothing above U+10FFFF.
bool wellFormed(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next >> 6 != 2) return false;
            cp = cp << 6 | (next & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool valid = isValidUtf8(bytes);
    if (valid != wellFormed(bytes)) __builtin_trap();

    const std::string lower = lowerCase(bytes);
    if (isValidUtf8(lower) != valid || lowerCase(lower) != lower) __builtin_trap();
    bool ascii = true;
    for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        if (lower.size() != size) __builtin_trap();
        for (std::size_t i = 0; i < size; ++i) {
            if (lower[i] != (bytes[i] >= 'A' && bytes[i] <= 'Z' ? bytes[i] + 32 : bytes[i])) __builtin_trap();
        }
    }
    return 0;
}
