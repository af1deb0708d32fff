#include "site/rule_files.h"

namespace tovamere::site {

namespace {

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

bool holdsControl(std::string_view text) {
    for (char c : text) {
        if (isControl(c) && c != '\t') return true;
    }
    return false;
}

std::string quoted(std::string_view text) {
    constexpr std::size_t longest = 60;
    bool cut = false;
    if (text.size() > longest) {
        std::size_t end = longest;
        // Not inside a UTF-8 sequence: back to the byte that begins it.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text = text.substr(0, end);
        cut = true;
    }
    std::string out = "\"";
    for (char c : text) out += isControl(c) ? '?' : c;
    out += cut ? "...\"" : "\"";
    return out;
}

}  // namespace tovamere::site
