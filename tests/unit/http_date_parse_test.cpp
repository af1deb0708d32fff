#include <gtest/gtest.h>

#include "http/http_date.h"

using namespace tovamere::http;

TEST(ParseHttpDate, ThreeForms) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Wed Nov 16 08:49:37 1994", 784111777 + 10 * 86400},
        {"Sun Nov 06 08:49:37 1994", 784111777},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"sun, 06 NOV 1994 08:49:37 GMT", 784111777},  // names in any letter case
        {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},  // the weekday is not checked
    };
    for (auto [text, seconds] : cases) EXPECT_EQ(parseHttpDate(text, 2025), seconds) << text;
}

TEST(ParseHttpDate, TwoDigitYearsLieAtMostFiftyYearsAhead) {
    auto year = [](const char* text, int now) {
        std::optional<std::int64_t> seconds = parseHttpDate(text, now);
        return seconds ? 1970 + static_cast<int>(*seconds / 31556952) : -1;  // mean Gregorian year
    };
    EXPECT_EQ(year("Friday, 01-Jul-94 00:00:00 GMT", 2025), 1994);
    EXPECT_EQ(year("Thursday, 01-Jul-70 00:00:00 GMT", 2025), 2070);
    EXPECT_EQ(year("Thursday, 01-Jul-30 00:00:00 GMT", 2025), 2030);
    EXPECT_EQ(year("Thursday, 01-Jul-75 00:00:00 GMT", 2025), 2075);
    EXPECT_EQ(year("Thursday, 01-Jul-76 00:00:00 GMT", 2025), 1976);
    EXPECT_EQ(year("Thursday, 01-Jul-20 00:00:00 GMT", 2099), 2120);
    EXPECT_EQ(year("Thursday, 01-Jul-49 00:00:00 GMT", 2099), 2149);
    EXPECT_EQ(year("Thursday, 01-Jul-48 00:00:00 GMT", 2099), 2148);
}

TEST(ParseHttpDate, RefusesAnythingElse) {
    const char* bad[] = {
        "",
        "Sun, 06 Nov 1994 08:49:37 UTC",
        "Sun, 06 Nov 1994 08:49:37 GMT ",
        "Sun, 6 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 94 08:49:37 GMT",
        "Sun 06 Nov 1994 08:49:37 GMT",
        "Sunday, 06 Nov 1994 08:49:37 GMT",
        "Sun, 06-Nov-94 08:49:37 GMT",
        "Sunday, 06-Nov-1994 08:49:37 GMT",
        "Sun Nov 6 08:49:37 1994",
        "Sun Nov  6 08:49:37 94",
        "Xyz, 06 Nov 1994 08:49:37 GMT",
        "Sun, 06 Noo 1994 08:49:37 GMT",
        "Sun, 31 Feb 1994 08:49:37 GMT",
        "Mon, 29 Feb 1900 00:00:00 GMT",
        "Sun, 00 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:60:00 GMT",
        "Sun, 06 Nov 1994 23:59:60 GMT",
        "Sun, 06 Nov 1994 8:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37.5 GMT",
        "784111777",
    };
    for (const char* text : bad) EXPECT_EQ(parseHttpDate(text, 2025), std::nullopt) << text;
}
