// Any Accept-Encoding value: the answer for a coding does not depend on the
// letter case of the value, on elements for other codings put in front, or on
// "x-gzip" for "gzip"; and a refusal added for the coding always wins.

#include <cstdint>
#include <string>
#include <string_view>

#include "http/accept_encoding.h"

using tovamere::http::acceptsContentCoding;

namespace {

std::string upperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view field(reinterpret_cast<const char*>(data), size);
    for (std::string_view coding : {"gzip", "br"}) {
        const bool accepts = acceptsContentCoding(field, coding);
        if (acceptsContentCoding(upperCase(field), coding) != accepts) __builtin_trap();
        if (acceptsContentCoding("zstd;q=0, deflate, identity," + std::string(field), coding) != accepts) __builtin_trap();
        if (acceptsContentCoding(std::string(field) + "," + std::string(coding) + ";q=0", coding)) __builtin_trap();
        if (coding == "gzip" && acceptsContentCoding(field, "x-gzip") != accepts) __builtin_trap();
    }
    return 0;
}
