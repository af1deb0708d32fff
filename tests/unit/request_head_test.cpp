#include "http/ascii.h"
#include "http/request_head.h"

#include <gtest/gtest.h>

using namespace tovamere::http;
using Kind = HeadParse::Kind;

namespace {

HeadParse parse(std::string_view bytes) { return parseRequestHead(bytes); }

// Feeds the bytes one at a time, as a slow client would send them.
HeadParse parseByteByByte(std::string_view bytes) {
    std::size_t scanned = 0;
    for (std::size_t n = 1; n <= bytes.size(); ++n) {
        HeadParse result = parseRequestHead(bytes.substr(0, n), scanned);
        if (result.kind != Kind::needMore) return result;
    }
    return HeadParse{};
}

}  // namespace

TEST(RequestHead, CompleteHeadIsParsedWholeOrByteByByte) {
    const std::string head =
        "GET /a%20b/%C3%A9?x=%41&y HTTP/1.1\r\nHost: example\r\nX-Padded:  \t value \t \r\nEmpty:\r\n\r\nBODY";
    for (const HeadParse& result : {parse(head), parseByteByByte(head)}) {
        ASSERT_EQ(result.kind, Kind::complete);
        EXPECT_EQ(result.consumed, head.size() - 4);
        EXPECT_EQ(result.head.method, "GET");
        EXPECT_EQ(result.head.target, "/a%20b/%C3%A9?x=%41&y");
        EXPECT_EQ(result.head.path, "/a b/\xc3\xa9");
        EXPECT_EQ(result.head.rawQuery, "x=%41&y");
        EXPECT_EQ(result.head.versionMajor, 1);
        EXPECT_EQ(result.head.versionMinor, 1);
        ASSERT_EQ(result.head.fields.size(), 3u);
        EXPECT_EQ(result.head.fields[1].name, "X-Padded");
        EXPECT_EQ(result.head.fields[1].value, "value");
        EXPECT_EQ(result.head.fields[2].value, "");
        EXPECT_EQ(result.head.contentLength, 0);
    }
}

TEST(RequestHead, BareLineFeedsEndLines) {
    HeadParse result = parse("GET / HTTP/1.0\nUser-Agent: x\n\n");
    ASSERT_EQ(result.kind, Kind::complete);
    EXPECT_EQ(result.head.versionMinor, 0);
    EXPECT_EQ(result.head.fields.at(0).value, "x");
}

TEST(RequestHead, IncompleteHeadNeedsMore) {
    for (const char* partial : {"", "GET", "GET / HTTP/1.1", "GET / HTTP/1.1\r\nHost: x\r\n", "GET / HTTP/1.1\r\nHost: x\r\n\r"}) {
        EXPECT_EQ(parse(partial).kind, Kind::needMore) << partial;
    }
}

TEST(RequestHead, BadRequestLineIsRejectedAsSoonAsItIsComplete) {
    EXPECT_EQ(parse("garbage\r\n").kind, Kind::rejected);
    EXPECT_EQ(parse("\r\n").kind, Kind::rejected);
    EXPECT_EQ(parse("GET / HTTP/1.1\r\nHost: x\r\n").kind, Kind::needMore);
}

TEST(RequestHead, TargetForms) {
    struct Case {
        const char* line;
        const char* path;
        const char* query;
        bool canonical;  // decoded: rooted, no empty, "." or ".." element
    };
    const Case cases[] = {
        {"GET http://example.com/a/b?q HTTP/1.1", "/a/b", "q", true},
        {"GET http://user:pw@example.com:8080 HTTP/1.1", "", "", false},
        {"GET HTTP://[::1]:80/x HTTP/1.1", "/x", "", true},
        {"GET mailto:someone HTTP/1.1", "", "", false},
        {"GET //double/slash HTTP/1.1", "//double/slash", "", false},
        {"GET /x? HTTP/1.1", "/x", "", true},
        {"GET /x?? HTTP/1.1", "/x", "?", true},
        {"GET /%2e%2e/%2F HTTP/1.1", "/..//", "", false},
        {"GET /a/b/ HTTP/1.1", "/a/b/", "", true},
        {"GET /a/%2E/b HTTP/1.1", "/a/./b", "", false},
        {"OPTIONS * HTTP/1.1", "*", "", false},
        {"CONNECT example.com:443 HTTP/1.1", "", "", false},
        {"CONNECT /tunnel HTTP/1.1", "/tunnel", "", true},
        {"GET /caf\xc3\xa9 HTTP/1.1", "/caf\xc3\xa9", "", true},
    };
    RequestHead reused;
    for (const Case& c : cases) {
        HeadParse result = parse(std::string(c.line) + "\r\nHost: h\r\n\r\n");
        ASSERT_EQ(result.kind, Kind::complete) << c.line;
        EXPECT_EQ(result.head.path, c.path) << c.line;
        EXPECT_EQ(result.head.rawQuery, c.query) << c.line;
        EXPECT_EQ(result.head.pathCanonical, c.canonical) << c.line;
        // A head parsed into the storage of the one before tells its own.
        std::size_t scanned = 0;
        reused.clear();
        (void)parseRequestHead(std::string(c.line) + "\r\nHost: h\r\n\r\n", scanned, reused);
        EXPECT_EQ(reused.pathCanonical, c.canonical) << c.line;
    }
}

TEST(RequestHead, RejectionsAndTheirAnswers) {
    const std::pair<const char*, EarlyAnswer> cases[] = {
        // the request line
        {"GET /\r\n\r\n", EarlyAnswer::badRequest},
        {"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", EarlyAnswer::badRequest},
        {"G(T / HTTP/1.1\r\nHost: h\r\n\r\n", EarlyAnswer::badRequest},
        {"GET / HTTP/1.1 \r\nHost: h\r\n\r\n", EarlyAnswer::badRequest},
        {"GET / HTTP/1.10\r\nHost: h\r\n\r\n", EarlyAnswer::badRequest},
        {"GET / http/1.1\r\nHost: h\r\n\r\n", EarlyAnswer::badRequest},
        {"GET / HTTP/1.1\r\r\nHost: h\r\n\r\n", EarlyAnswer::badRequest},
        {"GET /a%2 HTTP/1.1\r\nHost: h\r\n\r\n", EarlyAnswer::badRequest},
        {"GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", EarlyAnswer::badRequest},
        {"GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n", EarlyAnswer::badRequest},
        {"GET a/b HTTP/1.1\r\nHost: h\r\n\r\n", EarlyAnswer::badRequest},
        {"GET :x HTTP/1.1\r\nHost: h\r\n\r\n", EarlyAnswer::badRequest},
        {"GET http://ho st/ HTTP/1.1\r\nHost: h\r\n\r\n", EarlyAnswer::badRequest},
        {"GET http://h:8x/ HTTP/1.1\r\nHost: h\r\n\r\n", EarlyAnswer::badRequest},
        // field lines
        {"GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\n\r\n", EarlyAnswer::badRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\n folded\r\n\r\n", EarlyAnswer::badRequest},
        {"GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", EarlyAnswer::badRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", EarlyAnswer::badRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", EarlyAnswer::badRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: +1\r\n\r\n", EarlyAnswer::badRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775808\r\n\r\n", EarlyAnswer::badRequest},
        // the answers with a reason
        {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", EarlyAnswer::unsupportedTransferEncoding},
        {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", EarlyAnswer::unsupportedTransferEncoding},
        {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         EarlyAnswer::unsupportedTransferEncoding},
        {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", EarlyAnswer::unsupportedVersion},
        {"GET / HTTP/0.9\r\nHost: h\r\n\r\n", EarlyAnswer::unsupportedVersion},
        {"GET / HTTP/1.1\r\n\r\n", EarlyAnswer::missingHost},
        {"GET / HTTP/1.2\r\n\r\n", EarlyAnswer::missingHost},
        {"PRI * HTTP/2.0\r\nX: y\r\n\r\n", EarlyAnswer::missingHost},
        {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", EarlyAnswer::malformedHost},
        {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", EarlyAnswer::malformedHost},
        {"GET / HTTP/1.1\r\nHost: h\r\nBad Name: x\r\n\r\n", EarlyAnswer::invalidHeaderName},
        {"GET / HTTP/1.1\r\nHost: h\r\n: x\r\n\r\n", EarlyAnswer::invalidHeaderName},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n", EarlyAnswer::invalidHeaderValue},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", EarlyAnswer::invalidHeaderValue},
    };
    for (const auto& [bytes, answer] : cases) {
        HeadParse result = parse(bytes);
        ASSERT_EQ(result.kind, Kind::rejected) << bytes;
        EXPECT_EQ(result.answer, answer) << bytes;
    }
}

TEST(RequestHead, AcceptedOddities) {
    const char* cases[] = {
        "GET / HTTP/1.0\r\n\r\n",                                                 // 1.0 needs no Host
        "CONNECT h:443 HTTP/1.1\r\n\r\n",                                         // nor does CONNECT
        "PRI * HTTP/2.0\r\n\r\n",                                                 // the HTTP/2 preface
        "GET / HTTP/1.1\r\nHost:\r\n\r\n",                                        // empty host
        "GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n",
        "GET / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n",                      // ignored in 1.0
        "GET / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n",                   // empty: absent
        "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\nX: tab\there \xc3\xa9\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\nX: trailing cr\r\r\n\r\n",
    };
    for (const char* bytes : cases) EXPECT_EQ(parse(bytes).kind, Kind::complete) << bytes;
}

TEST(RequestHead, BodyFraming) {
    HeadParse fixed = parse("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\n\r\n");
    EXPECT_EQ(fixed.head.contentLength, 12);
    EXPECT_FALSE(fixed.head.chunked);

    HeadParse chunked = parse("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\nContent-Length: x\r\n\r\n");
    ASSERT_EQ(chunked.kind, Kind::complete);
    EXPECT_TRUE(chunked.head.chunked);
    EXPECT_EQ(chunked.head.contentLength, -1);

    HeadParse old = parse("POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n");
    EXPECT_FALSE(old.head.chunked);
    EXPECT_EQ(old.head.contentLength, 3);

    EXPECT_TRUE(parse("PRI * HTTP/2.0\r\n\r\n").head.h2Preface);
}

TEST(Tokens, ListMembership) {
    EXPECT_TRUE(listHasToken("keep-alive, Close", "close"));
    EXPECT_TRUE(listHasToken(" close ", "close"));
    EXPECT_FALSE(listHasToken("closed", "close"));
    EXPECT_FALSE(listHasToken("", "close"));
    EXPECT_TRUE(listHasToken("foo,,100-CONTINUE", "100-continue"));
}
