#include "app/command_line.h"

#include <array>
#include <cstdio>

namespace tovamere::app {

namespace {

constexpr std::string_view portUsage = "port to listen on (default: auto-select from 8080-8099)";
constexpr std::string_view stableUsage = "persistent server: no auto-close, no heartbeat injection";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    char l = lower(c);
    if (l >= 'a' && l <= 'z') return l - 'a' + 10;
    return 99;
}

// Underscores must stand between digits (a base prefix counts as a digit).
// `s` carries no sign.
bool underscoresWellPlaced(std::string_view s) {
    char saw = '^';
    std::size_t i = 0;
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        if ((s[i] >= '0' && s[i] <= '9') || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
            saw = '0';
            continue;
        }
        if (s[i] == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

struct ParsedUnsigned {
    std::uint64_t value = 0;
    NumberError error = NumberError::none;
};

ParsedUnsigned parseUnsigned(std::string_view s) {
    if (s.empty()) return {0, NumberError::syntax};
    const std::string_view whole = s;
    unsigned base = 10;
    if (s[0] == '0') {
        if (s.size() >= 3 && lower(s[1]) == 'b') {
            base = 2;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'o') {
            base = 8;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'x') {
            base = 16;
            s.remove_prefix(2);
        } else {
            base = 8;
            s.remove_prefix(1);
        }
    }
    const std::uint64_t cutoff = UINT64_MAX / base + 1;
    std::uint64_t n = 0;
    bool underscores = false;
    for (char c : s) {
        if (c == '_') {
            underscores = true;
            continue;
        }
        auto d = static_cast<unsigned>(digitValue(c));
        if (d >= base) return {0, NumberError::syntax};
        if (n >= cutoff) return {UINT64_MAX, NumberError::range};
        n *= base;
        std::uint64_t next = n + d;
        if (next < n) return {UINT64_MAX, NumberError::range};
        n = next;
    }
    if (underscores && !underscoresWellPlaced(whole)) return {0, NumberError::syntax};
    return {n, NumberError::none};
}

// Code points that print as themselves; everything else is escaped. Covers
// controls, format characters, separators other than the plain space,
// surrogates, private use and non-characters.
bool printable(char32_t r) {
    if (r < 0x20 || r == 0x7f) return false;
    if (r < 0x7f) return true;
    if (r >= 0x80 && r <= 0x9f) return false;
    static constexpr std::array<std::pair<char32_t, char32_t>, 24> hidden{{
        {0x00a0, 0x00a0}, {0x00ad, 0x00ad}, {0x0600, 0x0605}, {0x061c, 0x061c}, {0x06dd, 0x06dd},
        {0x070f, 0x070f}, {0x1680, 0x1680}, {0x180e, 0x180e}, {0x2000, 0x200f}, {0x2028, 0x202f},
        {0x205f, 0x2064}, {0x2066, 0x206f}, {0x3000, 0x3000}, {0xd800, 0xf8ff}, {0xfeff, 0xfeff},
        {0xfff9, 0xfffb}, {0xfffe, 0xffff}, {0x1fffe, 0x1ffff}, {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
        {0xf0000, 0x10ffff}, {0x110bd, 0x110bd}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a},
    }};
    for (auto [low, high] : hidden) {
        if (r >= low && r <= high) return false;
    }
    return true;
}

// Decodes one UTF-8 sequence at the front of `s`; 0 length means invalid.
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};
    std::size_t length = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc2 ? 2 : 0;
    if (length == 0 || b0 > 0xf4 || s.size() < length) return {0, 0};
    char32_t r = b0 & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return {0, 0};
        r = (r << 6) | (byte(i) & 0x3f);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (r < minimum[length] || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return {0, 0};
    return {r, length};
}

CommandLineOutcome bad(std::string message) {
    return {CommandLineOutcome::Kind::bad, {}, std::move(message)};
}

}  // namespace

ParsedInteger parseInteger(std::string_view text) {
    if (text.empty()) return {0, NumberError::syntax};
    bool negative = false;
    std::string_view digits = text;
    if (digits[0] == '+' || digits[0] == '-') {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    ParsedUnsigned u = parseUnsigned(digits);
    if (u.error != NumberError::none) return {0, u.error};
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    if (!negative && u.value >= limit) return {0, NumberError::range};
    if (negative && u.value > limit) return {0, NumberError::range};
    std::int64_t value = negative ? static_cast<std::int64_t>(0 - u.value) : static_cast<std::int64_t>(u.value);
    return {value, NumberError::none};
}

std::optional<bool> parseBoolean(std::string_view text) {
    for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (text == t) return true;
    }
    for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (text == f) return false;
    }
    return std::nullopt;
}

std::string quotedValue(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    while (!text.empty()) {
        auto [r, length] = decodeUtf8(text);
        if (length == 0) {
            auto b = static_cast<unsigned char>(text[0]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
            text.remove_prefix(1);
            continue;
        }
        std::string_view sequence = text.substr(0, length);
        text.remove_prefix(length);
        if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
        } else if (printable(r)) {
            out += sequence;
        } else if (r == '\a') {
            out += "\\a";
        } else if (r == '\b') {
            out += "\\b";
        } else if (r == '\f') {
            out += "\\f";
        } else if (r == '\n') {
            out += "\\n";
        } else if (r == '\r') {
            out += "\\r";
        } else if (r == '\t') {
            out += "\\t";
        } else if (r == '\v') {
            out += "\\v";
        } else {
            char escape[16];
            if (r < 0x20 || r == 0x7f) {
                std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(r));
            } else if (r < 0x10000) {
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(r));
            } else {
                std::snprintf(escape, sizeof escape, "\\U%08x", static_cast<unsigned>(r));
            }
            out += escape;
        }
    }
    out += '"';
    return out;
}

std::string usageText(std::string_view programName) {
    std::string text = "Usage of ";
    text += programName;
    text += ":\n";
    text += "  -port int\n    \t";
    text += portUsage;
    text += "\n  -stable\n    \t";
    text += stableUsage;
    text += "\n";
    return text;
}

CommandLineOutcome parseCommandLine(const std::vector<std::string>& words) {
    CommandLineOutcome outcome;
    for (std::size_t next = 0; next < words.size();) {
        const std::string& word = words[next];
        if (word.size() < 2 || word[0] != '-') break;
        std::size_t dashes = 1;
        if (word[1] == '-') {
            if (word.size() == 2) break;  // "--" ends the flags and is consumed
            dashes = 2;
        }
        std::string_view name = std::string_view(word).substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') return bad("bad flag syntax: " + word);
        ++next;

        std::optional<std::string_view> value;
        if (std::size_t equals = name.find('=', 1); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }

        if (name == "stable") {
            if (!value) {
                outcome.flags.stable = true;
                continue;
            }
            std::optional<bool> parsed = parseBoolean(*value);
            if (!parsed) {
                return bad("invalid boolean value " + quotedValue(*value) + " for -stable: parse error");
            }
            outcome.flags.stable = *parsed;
        } else if (name == "port") {
            if (!value) {
                if (next == words.size()) return bad("flag needs an argument: -port");
                value = words[next++];
            }
            ParsedInteger parsed = parseInteger(*value);
            if (parsed.error != NumberError::none) {
                return bad("invalid value " + quotedValue(*value) + " for flag -port: " +
                           (parsed.error == NumberError::range ? "value out of range" : "parse error"));
            }
            outcome.flags.port = parsed.value;
        } else if (name == "help" || name == "h") {
            return {CommandLineOutcome::Kind::help, outcome.flags, {}};
        } else {
            return bad("flag provided but not defined: -" + std::string(name));
        }
    }
    return outcome;
}

}  // namespace tovamere::app
