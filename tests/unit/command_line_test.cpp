#include "app/command_line.h"

#include <gtest/gtest.h>

#include "platform/command_line_words.h"

using namespace tovamere::app;
using Kind = CommandLineOutcome::Kind;

namespace {

struct FlagCase {
    std::vector<std::string> words;
    std::int64_t port;
    bool stable;
};

TEST(CommandLine, AcceptedForms) {
    const FlagCase cases[] = {
        {{}, 0, false},
        {{"-port", "8081"}, 8081, false},
        {{"-port=8081"}, 8081, false},
        {{"--port", "8081"}, 8081, false},
        {{"--port=8081"}, 8081, false},
        {{"-port", "0x1F90"}, 8080, false},
        {{"-port", "1_000"}, 1000, false},
        {{"-port", "010"}, 8, false},
        {{"-port", "+8081"}, 8081, false},
        {{"-port", "-1"}, -1, false},
        {{"-port", "9000", "-port", "9001"}, 9001, false},
        {{"-port", "9000", "extra", "-stable"}, 9000, false},
        {{"--", "-stable"}, 0, false},
        {{"-", "-stable"}, 0, false},
        {{"", "-stable"}, 0, false},
        {{"-stable", "false"}, 0, true},
        {{"-stable=false"}, 0, false},
        {{"-stable=0"}, 0, false},
        {{"-stable=T", "-port=-0b1_0"}, -2, true},
        {{"-stable", "-stable=False", "--stable"}, 0, true},
        {{"-port", "-stable"}, 0, false},  // not an integer: see the failures
    };
    for (const FlagCase& c : cases) {
        CommandLineOutcome outcome = parseCommandLine(c.words);
        if (c.words.size() == 2 && c.words[0] == "-port" && c.words[1] == "-stable") {
            EXPECT_EQ(outcome.kind, Kind::bad);
            continue;
        }
        ASSERT_EQ(outcome.kind, Kind::run) << ::testing::PrintToString(c.words) << ": " << outcome.message;
        EXPECT_EQ(outcome.flags.port, c.port) << ::testing::PrintToString(c.words);
        EXPECT_EQ(outcome.flags.stable, c.stable) << ::testing::PrintToString(c.words);
    }
}

TEST(CommandLine, Failures) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-port", "08080"}, "invalid value \"08080\" for flag -port: parse error"},
        {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
        {{"-port="}, "invalid value \"\" for flag -port: parse error"},
        {{"-port", "9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -port: value out of range"},
        {{"-port", "-9223372036854775809"},
         "invalid value \"-9223372036854775809\" for flag -port: value out of range"},
        {{"-port"}, "flag needs an argument: -port"},
        {{"-stable=yes"}, "invalid boolean value \"yes\" for -stable: parse error"},
        {{"-stable="}, "invalid boolean value \"\" for -stable: parse error"},
        {{"-Port", "9000"}, "flag provided but not defined: -Port"},
        {{"---port"}, "bad flag syntax: ---port"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"--=x"}, "bad flag syntax: --=x"},
        {{"-port", "abc", "-h"}, "invalid value \"abc\" for flag -port: parse error"},
        {{"-port", "\"a\\b\"\n\x01\xff"}, "invalid value \"\\\"a\\\\b\\\"\\n\\x01\\xff\" for flag -port: parse error"},
    };
    for (const auto& [words, message] : cases) {
        CommandLineOutcome outcome = parseCommandLine(words);
        EXPECT_EQ(outcome.kind, Kind::bad) << ::testing::PrintToString(words);
        EXPECT_EQ(outcome.message, message);
    }
}

TEST(CommandLine, HelpForms) {
    for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
             {"-h"}, {"-help"}, {"--h"}, {"--help"}, {"-help=anything"}, {"-h", "-port", "abc"}, {"-port=1", "-h"}}) {
        EXPECT_EQ(parseCommandLine(words).kind, Kind::help) << ::testing::PrintToString(words);
    }
}

TEST(CommandLine, UsageTextIsExact) {
    EXPECT_EQ(usageText("tovamere"),
              "Usage of tovamere:\n"
              "  -port int\n"
              "    \tport to listen on (default: auto-select from 8080-8099)\n"
              "  -stable\n"
              "    \tpersistent server: no auto-close, no heartbeat injection\n");
}

TEST(IntegerParsing, FormsAndLimits) {
    const std::tuple<const char*, std::int64_t, NumberError> cases[] = {
        {"0", 0, NumberError::none},
        {"-0", 0, NumberError::none},
        {"0b101", 5, NumberError::none},
        {"0B1", 1, NumberError::none},
        {"0o17", 15, NumberError::none},
        {"0O17", 15, NumberError::none},
        {"0xfF", 255, NumberError::none},
        {"0x_1f", 31, NumberError::none},
        {"0_10", 8, NumberError::none},
        {"9223372036854775807", INT64_MAX, NumberError::none},
        {"-9223372036854775808", INT64_MIN, NumberError::none},
        {"0x7fffffffffffffff", INT64_MAX, NumberError::none},
        {"0x8000000000000000", 0, NumberError::range},
        {"99999999999999999999", 0, NumberError::range},
        {"", 0, NumberError::syntax},
        {"+", 0, NumberError::syntax},
        {"-", 0, NumberError::syntax},
        {"0x", 0, NumberError::syntax},
        {"0b2", 0, NumberError::syntax},
        {"08", 0, NumberError::syntax},
        {"1__0", 0, NumberError::syntax},
        {"_1", 0, NumberError::syntax},
        {"1_", 0, NumberError::syntax},
        {"0x_", 0, NumberError::syntax},
        {" 1", 0, NumberError::syntax},
        {"1.0", 0, NumberError::syntax},
        {"+-1", 0, NumberError::syntax},
    };
    for (const auto& [text, value, error] : cases) {
        ParsedInteger parsed = parseInteger(text);
        EXPECT_EQ(parsed.error, error) << text;
        if (error == NumberError::none) {
            EXPECT_EQ(parsed.value, value) << text;
        }
    }
}

TEST(BooleanParsing, ExactSpellingsOnly) {
    for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(parseBoolean(t), true) << t;
    for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(parseBoolean(f), false) << f;
    for (const char* x : {"", "yes", "tRUE", "2", " true"}) EXPECT_EQ(parseBoolean(x), std::nullopt) << x;
}

TEST(Quoting, EscapesWhatDoesNotPrint) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "\"abc\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\t\r\n\a\b\f\v", "\"\\t\\r\\n\\a\\b\\f\\v\""},
        {"\x01\x7f", "\"\\x01\\x7f\""},
        {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // printable letters stay
        {"\xc2\xa0", "\"\\u00a0\""},
        {"\xe2\x80\x8b", "\"\\u200b\""},
        {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"\xff\xc3", "\"\\xff\\xc3\""},
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate is no character
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(quotedValue(text), expected);
}

TEST(WindowsCommandLine, SplittingRules) {
    using tovamere::platform::splitCommandLine;
    using Words = std::vector<std::string>;
    const std::pair<const char*, Words> cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\t\tc", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"a\\b c\\\\d", {"a\\b", "c\\\\d"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"\"a\"\"b\" c", {"a\"b c"}},  // the last quote opens quoting again
        {"\"a\"\"b c\"", {"a\"b", "c"}},
        {"C:\\Program Files\\x.exe -port 1", {"C:\\Program", "Files\\x.exe", "-port", "1"}},
        {"\"C:\\Program Files\\x.exe\" -port 1", {"C:\\Program Files\\x.exe", "-port", "1"}},
        {"trailing\\", {"trailing\\"}},
        {"\"open", {"open"}},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(splitCommandLine(text), words) << text;
}

}  // namespace
