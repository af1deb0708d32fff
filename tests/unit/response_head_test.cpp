#include "http/response_head.h"

#include <gtest/gtest.h>

#include "http/routes.h"

using namespace tovamere::http;

namespace {

HeaderMap fieldsOf(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    HeaderMap fields;
    for (auto [name, value] : pairs) fields.add(name, value);
    return fields;
}

std::string headOf(const HeaderMap& fields, const FramingInput& input) {
    std::string out;
    appendHead(out, input.atLeast11, input.status, fields, decideFraming(fields, input),
               "Thu, 01 Jan 1970 00:00:00 GMT");
    return out;
}

}  // namespace

TEST(ResponseHead, ReasonPhrases) {
    EXPECT_EQ(reasonPhrase(200), "OK");
    EXPECT_EQ(reasonPhrase(416), "Range Not Satisfiable");
    EXPECT_EQ(reasonPhrase(505), "HTTP Version Not Supported");
    EXPECT_EQ(reasonPhrase(431), "");
    std::string out;
    appendHead(out, true, 299, HeaderMap{}, FramingDecision{}, "D");
    EXPECT_EQ(out, "HTTP/1.1 299 status code 299\r\nDate: D\r\n\r\n");
    out.clear();
    appendHead(out, false, 99, HeaderMap{}, FramingDecision{}, "D");
    EXPECT_EQ(out, "HTTP/1.0 099 status code 99\r\nDate: D\r\n\r\n");
}

TEST(ResponseHead, FieldsSortedTidiedThenTheLayersOwn) {
    HeaderMap fields = fieldsOf({{"x-b", " two\r\nlines "}, {"X-A", "1"}, {"X-A", "2"}, {"Bad Name", "x"},
                                 {"Content-Type", "text/plain"}});
    FramingInput input;
    input.handlerDone = true;
    input.buffered = 3;
    EXPECT_EQ(headOf(fields, input),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-A: 1\r\nX-A: 2\r\nX-B: two  lines\r\n"
              "Date: Thu, 01 Jan 1970 00:00:00 GMT\r\nContent-Length: 3\r\n\r\n");
}

TEST(ResponseHead, CanonicalNames) {
    EXPECT_EQ(canonicalHeaderName("content-type"), "Content-Type");
    EXPECT_EQ(canonicalHeaderName("X-CONTENT-type-OPTIONS"), "X-Content-Type-Options");
    EXPECT_EQ(canonicalHeaderName("etag"), "Etag");
    EXPECT_EQ(canonicalHeaderName("bad name"), "bad name");
}

TEST(HeaderMap, ByteOrderOfNamesAndReplacement) {
    HeaderMap fields;
    fields.add("x-ab", "1");
    fields.setCanonical("X-B", "2");
    fields.add("X-A", "3");
    fields.add("x-a", "4");
    fields.setCanonical("Accept-Ranges", "bytes");
    std::string order;
    for (const HeaderMap::Field& field : fields) order += field.name + "=" + field.value + ";";
    EXPECT_EQ(order, "Accept-Ranges=bytes;X-A=3;X-A=4;X-Ab=1;X-B=2;");

    fields.setCanonical("X-A", "5");  // every earlier value goes
    fields.set("x-ab", "6");
    order.clear();
    for (const HeaderMap::Field& field : fields) order += field.name + "=" + field.value + ";";
    EXPECT_EQ(order, "Accept-Ranges=bytes;X-A=5;X-Ab=6;X-B=2;");
    EXPECT_EQ(*fields.get("x-b"), "2");
    EXPECT_EQ(fields.getCanonical("X-C"), nullptr);
}

struct FramingCase {
    const char* what;
    FramingInput input;
    HeaderMap fields;
    Framing framing;
    bool close;
    std::string added;  // the layer's fields, in order, as "Name: value;"
};

TEST(Framing, Table) {
    auto in = [](bool done, std::size_t buffered, bool atLeast11 = true, bool head = false, int status = 200) {
        FramingInput input;
        input.handlerDone = done;
        input.buffered = buffered;
        input.atLeast11 = atLeast11;
        input.isHead = head;
        input.status = status;
        return input;
    };
    auto keepAlive10 = [&](FramingInput input) {
        input.wantsKeepAlive10 = true;
        return input;
    };
    auto declared = [](FramingInput input, std::int64_t length) {
        input.declaredLength = length;
        return input;
    };
    auto tooLarge = [](FramingInput input) {
        input.bodyTooLarge = true;
        return input;
    };
    const FramingCase cases[] = {
        {"small answer", in(true, 2048), {}, Framing::fixedLength, false, "Content-Length: 2048;"},
        {"empty answer", in(true, 0), {}, Framing::fixedLength, false, "Content-Length: 0;"},
        {"flushed 1.1", in(false, 10), {}, Framing::chunked, false, "Transfer-Encoding: chunked;"},
        {"flushed 1.0", in(false, 10, false), {}, Framing::untilClose, true, ""},
        {"1.0 small", in(true, 5, false), {}, Framing::fixedLength, true, "Content-Length: 5;"},
        {"1.0 keep-alive small", keepAlive10(in(true, 5, false)), {}, Framing::fixedLength, false,
         "Content-Length: 5;Connection: keep-alive;"},
        {"1.0 keep-alive streamed", keepAlive10(in(false, 5, false)), {}, Framing::untilClose, true, ""},
        {"1.0 keep-alive, own Connection", keepAlive10(in(true, 5, false)), fieldsOf({{"Connection", "keep-alive"}}),
         Framing::fixedLength, false, "Content-Length: 5;"},
        {"HEAD, nothing written", in(true, 0, true, true), {}, Framing::none, false, ""},
        {"HEAD, bytes written", in(true, 7, true, true), {}, Framing::none, false, "Content-Length: 7;"},
        {"HEAD, streamed", in(false, 0, true, true), {}, Framing::none, false, ""},
        {"declared length", declared(in(false, 0), 9), fieldsOf({{"Content-Length", "9"}}), Framing::fixedLength,
         false, ""},
        {"304 sheds its body fields", in(true, 0, true, false, 304),
         fieldsOf({{"Content-Type", "x"}, {"Content-Length", "5"}, {"Last-Modified", "y"}}), Framing::none, false,
         ""},
        {"204", in(true, 0, true, false, 204), {}, Framing::none, false, ""},
        {"handler's close", in(true, 1), fieldsOf({{"Connection", "close"}}), Framing::fixedLength, true,
         "Content-Length: 1;"},
        {"handler's keep-alive when closing", in(false, 1, false), fieldsOf({{"Connection", "keep-alive"}}),
         Framing::untilClose, true, ""},
        {"client asks to close", [&] { auto i = in(true, 1); i.wantsClose = true; return i; }(), {},
         Framing::fixedLength, true, "Content-Length: 1;Connection: close;"},
        {"unread body too large", tooLarge(in(true, 1)), fieldsOf({{"Connection", "keep-alive"}}),
         Framing::fixedLength, true, "Content-Length: 1;Connection: close;"},
        {"identity coding", in(false, 1), fieldsOf({{"Transfer-Encoding", "identity"}}), Framing::untilClose, true,
         "Connection: close;"},
    };
    for (const FramingCase& c : cases) {
        FramingDecision d = decideFraming(c.fields, c.input);
        EXPECT_EQ(d.framing, c.framing) << c.what;
        EXPECT_EQ(d.closeAfterReply, c.close) << c.what;
        std::string head = headOf(c.fields, c.input);
        std::string added;
        std::size_t date = head.find("Date: ");
        std::size_t line = head.find("\r\n", date) + 2;
        while (head.compare(line, 2, "\r\n") != 0) {
            std::size_t end = head.find("\r\n", line);
            added += head.substr(line, end - line) + ";";
            line = end + 2;
        }
        EXPECT_EQ(added, c.added) << c.what;
    }
    // The 304 head keeps Last-Modified and nothing of the body.
    EXPECT_EQ(headOf(fieldsOf({{"Content-Type", "x"}, {"Content-Length", "5"}, {"Last-Modified", "y"}}),
                     in(true, 0, true, false, 304)),
              "HTTP/1.1 304 Not Modified\r\nLast-Modified: y\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\n\r\n");
}

TEST(Routes, CanonicalPaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "/"},          {"/", "/"},         {"a", "/a"},          {"/a//b", "/a/b"},
        {"/a/./b/../c/", "/a/c/"}, {"/..", "/"}, {"/a/..", "/"},      {"/a/.", "/a"},
        {"//__ping", "/__ping"}, {"/a/../b", "/b"}, {"/a/./", "/a/"}, {"/../x", "/x"},
        {"/a b", "/a b"},   {"/a\\..\\b", "/a\\..\\b"}, {"/x/", "/x/"}, {"/x//", "/x/"},
        {"//", "/"},        {"/.", "/"},        {"/./", "/"},         {"/a/b/", "/a/b/"},
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(canonicalPath(in), out) << in;
        // The quick test that spares the copy agrees with the full one.
        EXPECT_EQ(isCanonicalPath(in), std::string_view(in) == out) << in;
    }
}

TEST(Routes, RedirectLocations) {
    EXPECT_EQ(redirectLocation("/b", "x=1"), "/b?x=1");
    EXPECT_EQ(redirectLocation("/x", ""), "/x");
    EXPECT_EQ(redirectLocation("/a b/C#?", "q=\"\xc3\xa9\""), "/a%20b/C%23%3F?q=\"%c3%a9\"");
    EXPECT_EQ(redirectLocation("/\xc3\xa9", ""), "/%C3%A9");
}

TEST(EarlyAnswers, ExactBytes) {
    const std::string block = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(earlyAnswerBytes(EarlyAnswer::badRequest), "HTTP/1.1 400 Bad Request" + block + "400 Bad Request");
    EXPECT_EQ(earlyAnswerBytes(EarlyAnswer::headTooLarge),
              "HTTP/1.1 431 Request Header Fields Too Large" + block + "431 Request Header Fields Too Large");
    EXPECT_EQ(earlyAnswerBytes(EarlyAnswer::unsupportedTransferEncoding),
              "HTTP/1.1 501 Not Implemented" + block + "Unsupported transfer encoding");
    EXPECT_EQ(earlyAnswerBytes(EarlyAnswer::unsupportedVersion),
              "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + block +
                  "505 HTTP Version Not Supported: unsupported protocol version");
    EXPECT_EQ(earlyAnswerBytes(EarlyAnswer::missingHost),
              "HTTP/1.1 400 Bad Request: missing required Host header" + block +
                  "400 Bad Request: missing required Host header");
    EXPECT_EQ(earlyAnswerBytes(EarlyAnswer::malformedHost),
              "HTTP/1.1 400 Bad Request: malformed Host header" + block + "400 Bad Request: malformed Host header");
    EXPECT_EQ(earlyAnswerBytes(EarlyAnswer::invalidHeaderName),
              "HTTP/1.1 400 Bad Request: invalid header name" + block + "400 Bad Request: invalid header name");
    EXPECT_EQ(earlyAnswerBytes(EarlyAnswer::invalidHeaderValue),
              "HTTP/1.1 400 Bad Request: invalid header value" + block + "400 Bad Request: invalid header value");
}
