#include "http/url.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "http/http_date.h"

using namespace tovamere::http;

TEST(PercentDecode, EscapesAndFaults) {
    EXPECT_EQ(percentDecode("/a%20b"), "/a b");
    EXPECT_EQ(percentDecode("%2e%2E%2F%00"), std::string("../\0", 4));
    EXPECT_EQ(percentDecode("%C3%A9"), "\xc3\xa9");
    EXPECT_EQ(percentDecode("a+b"), "a+b");
    for (const char* bad : {"%", "%2", "%zz", "a%g0", "%%41"}) EXPECT_EQ(percentDecode(bad), std::nullopt) << bad;
}

TEST(EscapePath, KeepsOnlyThePathAlphabet) {
    EXPECT_EQ(escapePath("/a-z_A.Z~0$&+,/:;=@"), "/a-z_A.Z~0$&+,/:;=@");
    EXPECT_EQ(escapePath("/my folder/C#?x%'\"<>"), "/my%20folder/C%23%3Fx%25%27%22%3C%3E");
    EXPECT_EQ(escapePath("\xc3\xa9\x01\x7f"), "%C3%A9%01%7F");
}

TEST(HtmlEscape, FiveCharacters) {
    EXPECT_EQ(htmlEscape("a&b<c>d\"e'f\xc3\xa9"), "a&amp;b&lt;c&gt;d&#34;e&#39;f\xc3\xa9");
}

TEST(HttpDate, ImfFixdate) {
    EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(formatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(formatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
    EXPECT_EQ(formatHttpDate(253402300799), "Fri, 31 Dec 9999 23:59:59 GMT");
    EXPECT_EQ(formatHttpDate(-62167219200), "Sat, 01 Jan 0000 00:00:00 GMT");
}

// File systems such as tmpfs keep any 64-bit time; beyond the years a
// four-digit year can write, the nearest writable time stands in.
TEST(HttpDate, TimesBeyondFourDigitYears) {
    EXPECT_EQ(formatHttpDate(253402300800), "Fri, 31 Dec 9999 23:59:59 GMT");
    EXPECT_EQ(formatHttpDate(1099511627776), "Fri, 31 Dec 9999 23:59:59 GMT");
    EXPECT_EQ(formatHttpDate(INT64_MAX), "Fri, 31 Dec 9999 23:59:59 GMT");
    EXPECT_EQ(formatHttpDate(-62167219201), "Sat, 01 Jan 0000 00:00:00 GMT");
    EXPECT_EQ(formatHttpDate(INT64_MIN), "Sat, 01 Jan 0000 00:00:00 GMT");
    EXPECT_TRUE(fitsHttpDate(253402300799));
    EXPECT_FALSE(fitsHttpDate(253402300800));
    EXPECT_TRUE(fitsHttpDate(-62167219200));
    EXPECT_FALSE(fitsHttpDate(-62167219201));
}
