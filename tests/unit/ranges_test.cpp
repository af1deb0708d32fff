#include "site/ranges.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

using namespace tovamere::site;
using Kind = RangeOutcome::Kind;

namespace {

struct Case {
    const char* value;
    Kind kind;
    std::vector<ByteRange> ranges;
};

}  // namespace

TEST(ParseByteRanges, OnAThousandByteFile) {
    const Case cases[] = {
        {"", Kind::ranges, {}},
        {"bytes=", Kind::ranges, {}},
        {"bytes=,", Kind::ranges, {}},
        {"bytes=0-99", Kind::ranges, {{0, 100}}},
        {"bytes=500-", Kind::ranges, {{500, 500}}},
        {"bytes=-100", Kind::ranges, {{900, 100}}},
        {"bytes=-2000", Kind::ranges, {{0, 1000}}},
        {"bytes=990-5000", Kind::ranges, {{990, 10}}},
        {"bytes=999-999", Kind::ranges, {{999, 1}}},
        {"bytes=0-1,1000-", Kind::ranges, {{0, 2}}},
        {"bytes=0-,0-", Kind::ranges, {{0, 1000}, {0, 1000}}},
        {"bytes=0-0,2-3", Kind::ranges, {{0, 1}, {2, 2}}},
        {"bytes=0-9,5-14", Kind::ranges, {{0, 10}, {5, 10}}},
        {"bytes=20-29,0-9", Kind::ranges, {{20, 10}, {0, 10}}},
        {"bytes= 0 - 9 , ,\t20-29 ", Kind::ranges, {{0, 10}, {20, 10}}},
        {"bytes=+5-+9", Kind::ranges, {{5, 5}}},
        {"bytes=1000-", Kind::noOverlap, {}},
        {"bytes=-0", Kind::noOverlap, {}},
        {"bytes=1000-1001,2000-", Kind::noOverlap, {}},
        {"bytes=2000-abc", Kind::noOverlap, {}},  // past the end: the rest is not read
        {"bytes=5-2", Kind::invalid, {}},
        {"bytes=x-y", Kind::invalid, {}},
        {"items=0-1", Kind::invalid, {}},
        {"Bytes=0-1", Kind::invalid, {}},
        {"bytes 0-1", Kind::invalid, {}},
        {"bytes=5", Kind::invalid, {}},
        {"bytes=-", Kind::invalid, {}},
        {"bytes=--5", Kind::invalid, {}},
        {"bytes=-+-5", Kind::invalid, {}},
        {"bytes=0--1", Kind::invalid, {}},
        {"bytes=1-2-3", Kind::invalid, {}},
        {"bytes=0-1,x", Kind::invalid, {}},
        {"bytes=1000-,x-1", Kind::invalid, {}},
        {"bytes=0x10-", Kind::invalid, {}},
        {"bytes=0-99999999999999999999", Kind::invalid, {}},
        {"bytes=-99999999999999999999", Kind::invalid, {}},
        {"bytes=0-9223372036854775807", Kind::ranges, {{0, 1000}}},
    };
    for (const Case& c : cases) {
        RangeOutcome outcome = parseByteRanges(c.value, 1000);
        EXPECT_EQ(outcome.kind, c.kind) << c.value;
        EXPECT_EQ(outcome.ranges, c.ranges) << c.value;
    }
}

TEST(ParseByteRanges, OnAnEmptyFile) {
    EXPECT_EQ(parseByteRanges("bytes=0-", 0).kind, Kind::noOverlap);
    EXPECT_EQ(parseByteRanges("bytes=-5", 0).kind, Kind::noOverlap);
    EXPECT_EQ(parseByteRanges("bytes=x", 0).kind, Kind::invalid);
    EXPECT_TRUE(parseByteRanges("bytes=,", 0).ranges.empty());
}

TEST(ExceedsSize, SumOfLengths) {
    EXPECT_FALSE(exceedsSize(std::vector<ByteRange>{{0, 500}, {0, 500}}, 1000));
    EXPECT_TRUE(exceedsSize(std::vector<ByteRange>{{0, 500}, {0, 501}}, 1000));
    const std::int64_t huge = INT64_MAX / 2 + 1;  // the sum of two would overflow
    EXPECT_TRUE(exceedsSize(std::vector<ByteRange>{{0, huge}, {0, huge}, {0, huge}}, INT64_MAX - 1));
}

TEST(Multipart, BodyFramingAndItsCountedSize) {
    std::array<std::uint8_t, boundaryRandomBytes> random{};
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(i * 9 + 0xA0);
    const std::string boundary = boundaryText(random);
    EXPECT_EQ(boundary, "a0a9b2bbc4cdd6dfe8f1fa030c151e273039424b545d666f78818a939ca5");

    const std::string content = "0123456789abcdefghij";
    const std::vector<ByteRange> ranges = {{0, 1}, {2, 2}, {15, 5}};
    std::string body;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        body += partHead(boundary, i, ranges[i], 20, "text/plain; charset=utf-8");
        body += content.substr(static_cast<std::size_t>(ranges[i].start), static_cast<std::size_t>(ranges[i].length));
    }
    body += closingDelimiter(boundary);
    const std::string b = boundary;
    EXPECT_EQ(body, "--" + b + "\r\nContent-Range: bytes 0-0/20\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n0" +
                        "\r\n--" + b + "\r\nContent-Range: bytes 2-3/20\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n23" +
                        "\r\n--" + b + "\r\nContent-Range: bytes 15-19/20\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfghij" +
                        "\r\n--" + b + "--\r\n");
    EXPECT_EQ(multipartSize(ranges, 20, "text/plain; charset=utf-8"), static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(contentRange({12345678891, 10}, 12345678901), "bytes 12345678891-12345678900/12345678901");
}
