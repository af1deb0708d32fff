#include "site/utf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/utf8_encoding.h"

namespace tovamere::site {

namespace {

struct LowerCaseRun {
    char32_t first;
    char32_t last;
    char32_t stride;
    std::int32_t delta;
};

// Generated from the Unicode character database; see the script named in it.
constexpr LowerCaseRun lowerCaseRuns[] = {
#include "site/lower_case_table.inc"
};

char32_t lowerCaseOf(char32_t cp) {
    auto after = std::upper_bound(std::begin(lowerCaseRuns), std::end(lowerCaseRuns), cp,
                                  [](char32_t value, const LowerCaseRun& run) { return value < run.first; });
    if (after == std::begin(lowerCaseRuns)) return cp;
    const LowerCaseRun& run = *std::prev(after);
    if (cp > run.last || (cp - run.first) % run.stride != 0) return cp;
    return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run.delta);
}

// The length of the well-formed sequence at the front of the text and its
// code point; 0 when the front is not well-formed.
std::size_t decode(std::string_view text, char32_t& cp) {
    auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x80) {
        cp = byte;
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2;
        cp = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3;
        cp = byte & 0x0F;
        if (byte == 0xE0) low = 0xA0;
        if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4;
        cp = byte & 0x07;
        if (byte == 0xF0) low = 0x90;
        if (byte == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
        cp = cp << 6 | (next & 0x3F);
    }
    return length;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        char32_t cp = 0;
        std::size_t length = decode(text, cp);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string lowerCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : text) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        return out;
    }
    while (!text.empty()) {
        char32_t cp = 0;
        std::size_t length = decode(text, cp);
        if (length == 0) {
            out += text[0];
            text.remove_prefix(1);
            continue;
        }
        platform::appendUtf8(out, lowerCaseOf(cp));
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace tovamere::site
