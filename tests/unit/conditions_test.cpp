#include "site/conditions.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace tovamere;
using namespace tovamere::site;
using Kind = ConditionOutcome::Kind;

namespace {

// The file's time has a sub-second part, which comparisons drop.
const platform::FileTime modified{784111777, 500000000};
constexpr const char* atTime = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* secondBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* secondAfter = "Sun, 06 Nov 1994 08:49:38 GMT";

struct Case {
    const char* name;
    const char* method;
    ConditionHeaders headers;
    Kind kind;
    const char* range = "";
};

}  // namespace

TEST(EvaluateConditions, InOrder) {
    const Case cases[] = {
        {"nothing", "GET", {}, Kind::proceed},
        {"If-Match star", "GET", {.ifMatch = "*"}, Kind::proceed},
        {"If-Match tag", "GET", {.ifMatch = "\"abc\""}, Kind::preconditionFailed},
        {"If-Match weak tag", "GET", {.ifMatch = "W/\"abc\""}, Kind::preconditionFailed},
        {"If-Match tags then star", "GET", {.ifMatch = " , \"a\",W/\"b\" , *"}, Kind::proceed},
        {"If-Match malformed before star", "GET", {.ifMatch = "abc, *"}, Kind::preconditionFailed},
        {"If-Match unclosed tag", "GET", {.ifMatch = "\"abc"}, Kind::preconditionFailed},
        {"If-Unmodified-Since earlier", "GET", {.ifUnmodifiedSince = secondBefore}, Kind::preconditionFailed},
        {"If-Unmodified-Since equal", "GET", {.ifUnmodifiedSince = atTime}, Kind::proceed},
        {"If-Unmodified-Since later", "GET", {.ifUnmodifiedSince = secondAfter}, Kind::proceed},
        {"If-Unmodified-Since unparsable", "GET", {.ifUnmodifiedSince = "yesterday"}, Kind::proceed},
        {"If-Match star wins over If-Unmodified-Since", "GET",
         {.ifMatch = "*", .ifUnmodifiedSince = secondBefore}, Kind::proceed},
        {"If-None-Match star on GET", "GET", {.ifNoneMatch = "*"}, Kind::notModified},
        {"If-None-Match star on HEAD", "HEAD", {.ifNoneMatch = "*"}, Kind::notModified},
        {"If-None-Match star on POST", "POST", {.ifNoneMatch = "*"}, Kind::preconditionFailed},
        {"If-None-Match tag skips the date", "GET", {.ifNoneMatch = "\"x\"", .ifModifiedSince = atTime},
         Kind::proceed},
        {"If-Match tag before If-None-Match star", "GET", {.ifMatch = "\"x\"", .ifNoneMatch = "*"},
         Kind::preconditionFailed},
        {"If-Modified-Since equal", "GET", {.ifModifiedSince = atTime}, Kind::notModified},
        {"If-Modified-Since later", "HEAD", {.ifModifiedSince = secondAfter}, Kind::notModified},
        {"If-Modified-Since earlier", "GET", {.ifModifiedSince = secondBefore}, Kind::proceed},
        {"If-Modified-Since on POST", "POST", {.ifModifiedSince = atTime}, Kind::proceed},
        {"If-Modified-Since unparsable", "GET", {.ifModifiedSince = "soon"}, Kind::proceed},
        {"Range alone", "GET", {.range = "bytes=0-1"}, Kind::proceed, "bytes=0-1"},
        {"If-Range equal date", "GET", {.range = "bytes=0-1", .ifRange = atTime}, Kind::proceed, "bytes=0-1"},
        {"If-Range other date", "GET", {.range = "bytes=0-1", .ifRange = secondAfter}, Kind::proceed},
        {"If-Range tag", "GET", {.range = "bytes=0-1", .ifRange = "\"x\""}, Kind::proceed},
        {"If-Range weak tag", "HEAD", {.range = "bytes=0-1", .ifRange = "W/\"x\""}, Kind::proceed},
        {"If-Range unparsable", "GET", {.range = "bytes=0-1", .ifRange = "x"}, Kind::proceed},
        {"If-Range on POST is not consulted", "POST", {.range = "bytes=0-1", .ifRange = secondAfter}, Kind::proceed,
         "bytes=0-1"},
    };
    for (const Case& c : cases) {
        ConditionOutcome outcome = evaluateConditions(c.method, c.headers, modified);
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        if (outcome.kind == Kind::proceed) {
            EXPECT_EQ(outcome.range, c.range) << c.name;
        }
    }
}

TEST(EvaluateConditions, UnknownTimeDecidesNothing) {
    for (platform::FileTime unknown : {platform::FileTime{0, 0}, platform::FileTime{-62135596800, 0}}) {
        EXPECT_EQ(lastModifiedValue(unknown), std::nullopt);
        EXPECT_EQ(evaluateConditions("GET", {.ifModifiedSince = secondAfter}, unknown).kind, Kind::proceed);
        EXPECT_EQ(evaluateConditions("GET", {.ifUnmodifiedSince = "Mon, 01 Jan 1900 00:00:00 GMT"}, unknown).kind,
                  Kind::proceed);
        EXPECT_FALSE(notModifiedSince("GET", secondAfter, unknown));
    }
    // A moment after the epoch is a real time.
    EXPECT_EQ(lastModifiedValue({0, 1}), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(lastModifiedValue({1, 0}), "Thu, 01 Jan 1970 00:00:01 GMT");
}

TEST(LastModified, WholeSecondsInImfFixdate) {
    EXPECT_EQ(lastModifiedValue(modified), atTime);
    EXPECT_EQ(lastModifiedValue({784111777, 999999999}), atTime);
    // Years no four-digit year can write get no value rather than a wrong one.
    EXPECT_EQ(lastModifiedValue({253402300799, 0}), "Fri, 31 Dec 9999 23:59:59 GMT");
    EXPECT_EQ(lastModifiedValue({253402300800, 0}), std::nullopt);
    EXPECT_EQ(lastModifiedValue({INT64_MIN, 0}), std::nullopt);
}
