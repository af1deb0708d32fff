#pragma once
// ASCII helpers of the protocol's text: letters compared without regard to
// case, the token characters of methods and field names, and the
// comma-separated token lists of fields such as Connection and Expect.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tovamere::http {

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

// ASCII letters compared without regard to case; other bytes as they are.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

// Token characters (RFC 9110, 5.6.2): the bytes of methods and field names.
inline bool isTokenChar(unsigned char c) {
    static constexpr auto table = [] {
        std::array<bool, 256> token{};
        for (int digit = '0'; digit <= '9'; ++digit) token[static_cast<std::size_t>(digit)] = true;
        for (int letter = 'a'; letter <= 'z'; ++letter) {
            token[static_cast<std::size_t>(letter)] = token[static_cast<std::size_t>(letter - 32)] = true;
        }
        for (char mark : std::string_view("!#$%&'*+-.^_`|~")) token[static_cast<unsigned char>(mark)] = true;
        return token;
    }();
    return table[c];
}

// A token (RFC 9110, 5.6.2): a method, a field name, a content coding.
inline bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!isTokenChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The value of a hexadecimal digit in either case, -1 for any other byte.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// HTTP's optional whitespace (RFC 9110, 5.6.3).
inline bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// Spaces and tabs removed from both ends.
inline std::string_view trimSpacesAndTabs(std::string_view s) {
    while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpaceOrTab(s.back())) s.remove_suffix(1);
    return s;
}

// Spaces, tabs and line ends removed from both ends.
inline std::string_view trimBlanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// True when the comma-separated list holds the token, letter case ignored.
inline bool listHasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (equalsIgnoringCase(trimBlanks(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace tovamere::http
