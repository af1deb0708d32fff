// Any words (NUL-separated) as a command line: a failure carries one of the
// known messages; every value quotes onto one printable line; plain decimals
// read as the standard library reads them; any integer written in any base,
// signed and with underscores, reads back as itself.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "site/utf8.h"

using namespace tovamere::app;

namespace {

void checkQuoted(std::string_view word) {
    const std::string quoted = quotedValue(word);
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') __builtin_trap();
    if (!tovamere::site::isValidUtf8(quoted)) __builtin_trap();
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        const auto c = static_cast<unsigned char>(quoted[i]);
        if (c < 0x20 || c == 0x7f || c == '"' || (c == '\\' && ++i + 1 == quoted.size())) __builtin_trap();
    }
}

// Plain decimals ([+-]?[1-9][0-9]*) as std::from_chars reads them.
void checkDecimal(std::string_view word) {
    std::string_view digits = word;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (negative || digits[0] == '+')) digits.remove_prefix(1);
    if (digits.empty() || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string_view::npos) return;
    const std::string text = (negative ? "-" : "") + std::string(digits);
    std::int64_t expected = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
    const ParsedInteger parsed = parseInteger(word);
    if (error == std::errc::result_out_of_range ? parsed.error != NumberError::range
                                                : parsed.error != NumberError::none || parsed.value != expected) {
        __builtin_trap();
    }
}

// The value in the given base with its prefix, a "_" between every two digits.
void checkWritten(std::int64_t value, int base, std::string_view prefix) {
    char digits[65];
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : value;
    const char* end = std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr;
    std::string text = value < 0 ? "-" : "+";
    text += prefix;
    for (const char* c = digits; c != end; ++c) (text += *c) += '_';
    text.pop_back();
    const ParsedInteger parsed = parseInteger(text);
    if (parsed.error != NumberError::none || parsed.value != value) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= size;) {
        const std::size_t end = std::min(bytes.find('\0', start), size);
        words.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    const CommandLineOutcome outcome = parseCommandLine(words);
    if (outcome.kind == CommandLineOutcome::Kind::bad) {
        bool known = false;
        for (std::string_view start : {"bad flag syntax: -", "flag provided but not defined: -",
                                       "flag needs an argument: -port", "invalid value \"",
                                       "invalid boolean value \""}) {
            known = known || outcome.message.starts_with(start);
        }
        if (!known) __builtin_trap();
    }
    for (const std::string& word : words) {
        checkQuoted(word);
        checkDecimal(word);
    }
    if (size >= 8) {
        std::int64_t value = 0;
        std::memcpy(&value, data, 8);
        checkWritten(value, 10, "");
        checkWritten(value, 16, data[0] & 1 ? "0x" : "0X_");
        checkWritten(value, 8, data[0] & 2 ? "0o" : "0");
        checkWritten(value, 2, data[0] & 4 ? "0b" : "0B_");
    }
    return 0;
}
