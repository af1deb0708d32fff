#pragma once
// The program's two flags and the rules by which its command line is read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovamere::app {

struct Flags {
    std::int64_t port = 0;  // > 0: the port to listen on; otherwise scan 8080-8099
    bool stable = false;    // persistent server: no auto-close, no heartbeat
};

struct CommandLineOutcome {
    enum class Kind { run, help, bad };
    Kind kind = Kind::run;
    Flags flags;
    std::string message;  // for `bad`: the message line, without its line feed
};

// Reads the words after the program's name. Parsing stops at the first word
// that is not a flag, or after "--"; what follows is never looked at.
CommandLineOutcome parseCommandLine(const std::vector<std::string>& words);

// The usage text, every line ended by a line feed.
std::string usageText(std::string_view programName);

enum class NumberError { none, syntax, range };

struct ParsedInteger {
    std::int64_t value = 0;
    NumberError error = NumberError::none;
};

// A signed 64-bit integer: optional sign, then 0x/0o/0b prefixes, a leading 0
// for octal, or decimal; single underscores may separate digits.
ParsedInteger parseInteger(std::string_view text);

// "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
std::optional<bool> parseBoolean(std::string_view text);

// The text in double quotes, with backslash escapes for quotes, backslashes,
// control characters, invalid UTF-8 and characters that do not print.
std::string quotedValue(std::string_view text);

}  // namespace tovamere::app
