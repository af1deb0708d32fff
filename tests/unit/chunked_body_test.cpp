#include "http/chunked_body.h"

#include <string>

#include <gtest/gtest.h>

using namespace tovamere::http;
using Stage = ChunkedBody::Stage;

namespace {

struct Decoded {
    std::string data;
    Stage stage;
    std::size_t consumed;  // bytes taken up to the end (or the fault)
};

// Feeds the input in pieces of `step` bytes, as they might arrive.
Decoded decodeInPieces(std::string_view input, std::size_t step) {
    ChunkedBody body;
    Decoded out{"", Stage::sizeLine, 0};
    std::string pending;
    std::size_t fed = 0;
    while (body.stage != Stage::done && body.stage != Stage::bad) {
        if (pending.empty()) {
            if (fed == input.size()) break;
            const std::size_t take = std::min(step, input.size() - fed);
            pending.assign(input.substr(fed, take));
            fed += take;
        }
        const ChunkedStep got = decodeChunked(body, pending);
        out.data.append(got.data);
        out.consumed += got.consumed;
        pending.erase(0, got.consumed);
    }
    out.stage = body.stage;
    return out;
}

struct Case {
    const char* name;
    std::string input;
    Stage stage;
    std::string data;
    std::size_t following = 0;  // for done: bytes after the body's end (the next request)
};

}  // namespace

TEST(ChunkedBody, WholeAndByteByByteAlike) {
    const Case cases[] = {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", Stage::done, "hello"},
        {"two chunks, next request after", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\nGET", Stage::done, "abcde", 3},
        {"bare line feeds", "3\nabc\n0\n\n", Stage::done, "abc"},
        {"extension and blanks", "3;name=value \r\nabc\r\n0\r\n\r\n", Stage::done, "abc"},
        {"upper-case hex", "A\r\n0123456789\r\n0\r\n\r\n", Stage::done, "0123456789"},
        {"trailer fields skipped", "1\r\nx\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n", Stage::done, "x"},
        {"empty body", "0\r\n\r\n", Stage::done, ""},
        {"not finished", "5\r\nhel", Stage::data, "hel"},
        {"no size", "\r\nabc", Stage::bad, ""},
        {"not hexadecimal", "5g\r\nhello\r\n0\r\n\r\n", Stage::bad, ""},
        {"sign", "+5\r\nhello\r\n", Stage::bad, ""},
        {"seventeen digits", "00000000000000005\r\n", Stage::bad, ""},
        {"beyond 2^63 - 1", "8000000000000000\r\n", Stage::bad, ""},
        {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", Stage::bad, "abc"},
        {"no line break after data", "3\r\nabc0\r\n\r\n", Stage::bad, "abc"},
    };
    for (const Case& c : cases) {
        for (std::size_t step : {c.input.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
            const Decoded got = decodeInPieces(c.input, step);
            EXPECT_EQ(got.stage, c.stage) << c.name << " in steps of " << step;
            EXPECT_EQ(got.data, c.data) << c.name << " in steps of " << step;
            if (c.stage == Stage::done) {
                EXPECT_EQ(got.consumed, c.input.size() - c.following) << c.name << " in steps of " << step;
            }
        }
    }
}

TEST(ChunkedBody, LinesAreBounded) {
    // A size line may carry long extensions, but not without end.
    const std::string longest = "1;" + std::string(4093, 'x') + "\r\n";  // 4,096 bytes before the LF
    EXPECT_EQ(decodeInPieces(longest + "a\r\n0\r\n\r\n", 100).stage, Stage::done);
    EXPECT_EQ(decodeInPieces("1;" + std::string(4094, 'x') + "\r\n", 100).stage, Stage::bad);
    EXPECT_EQ(decodeInPieces("0\r\nX: " + std::string(5000, 'y') + "\r\n\r\n", 100).stage, Stage::bad);
}

TEST(ChunkedBody, LargestChunkSizeIsTaken) {
    ChunkedBody body;
    decodeChunked(body, "7fffffffffffffff\r\n");
    EXPECT_EQ(body.stage, Stage::data);
    EXPECT_EQ(body.chunkLeft, INT64_MAX);
}
