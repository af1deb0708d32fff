// The program's handlers driven without a socket: the static file service,
// the page handler and the heartbeat, each answer checked byte for byte.

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "autoclose/heartbeat.h"
#include "handler_driver.h"
#include "site/site_handler.h"
#include "temp_folder.h"

using namespace tovamere;
using handler_driver::run;

namespace {

// The answer with its Last-Modified value (the fixture's own time) replaced.
std::string normalized(const std::string& bytes) {
    return std::regex_replace(bytes, std::regex("Last-Modified: [^\r]*"), "Last-Modified: <time>");
}

std::string request(std::string_view method, std::string_view target, std::string_view fields = "") {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(fields) +
           "\r\n";
}

constexpr std::string_view date = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";

std::string bigText(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + "\n";
    text.resize(size);
    return text;
}

class Site : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(folder.path() / "a.txt", "hello\n");
        writeFile(folder.path() / "big.txt", bigText(5000));
        writeFile(folder.path() / "docs" / "x.txt", "x");
        writeFile(folder.path() / "page.html", "<p>1</p></body><p>2</p></body>\n");
        writeFile(folder.path() / "bare.htm", "<p>no end</p>");
        writeFile(folder.path() / "index.html", "<h1>home</h1></body>");
        writeFile(folder.path() / "large.html", bigText(70000) + "</body></html>\n");
        staticFiles = site::makeSiteHandler(folder.path().string());
    }

    TempFolder folder;
    http::Handler staticFiles;
};

}  // namespace

TEST_F(Site, StaticFileAnswersAreExact) {
    const std::string head = "Accept-Ranges: bytes\r\n";
    const std::pair<std::string, std::string> cases[] = {
        {request("GET", "/a.txt"),
         "HTTP/1.1 200 OK\r\n" + head + "Content-Length: 6\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Last-Modified: <time>\r\n" + std::string(date) + "\r\nhello\n"},
        {request("HEAD", "/a.txt"),
         "HTTP/1.1 200 OK\r\n" + head + "Content-Length: 6\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Last-Modified: <time>\r\n" + std::string(date) + "\r\n"},
        {request("GET", "/a.txt", "Range: bytes=1-3\r\n"),
         "HTTP/1.1 206 Partial Content\r\n" + head + "Content-Length: 3\r\nContent-Range: bytes 1-3/6\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nLast-Modified: <time>\r\n" + std::string(date) + "\r\nell"},
        {request("GET", "/a.txt", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n"),
         "HTTP/1.1 304 Not Modified\r\nLast-Modified: <time>\r\n" + std::string(date) + "\r\n"},
        {request("GET", "/docs"), "HTTP/1.1 301 Moved Permanently\r\nLocation: docs/\r\n" + std::string(date) +
                                      "Content-Length: 0\r\n\r\n"},
        {request("GET", "/missing.txt"),
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n" +
             std::string(date) + "Content-Length: 19\r\n\r\n404 page not found\n"},
        {request("GET", "/docs/"),
         "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nLast-Modified: <time>\r\n" +
             std::string(date) + "Content-Length: 107\r\n\r\n<!doctype html>\n<meta name=\"viewport\" "
             "content=\"width=device-width\">\n<pre>\n<a href=\"x.txt\">x.txt</a>\n</pre>\n"},
    };
    for (const auto& [raw, expected] : cases) {
        const handler_driver::Answered answered = run(staticFiles, raw);
        EXPECT_EQ(normalized(answered.bytes), expected) << raw;
        EXPECT_TRUE(answered.allowsNextRequest) << raw;
    }
}

TEST_F(Site, AFileLargerThanTheBufferGoesOutWholeAfterItsHead) {
    const handler_driver::Answered answered = run(staticFiles, request("GET", "/big.txt"));
    EXPECT_EQ(normalized(answered.bytes),
              "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 5000\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nLast-Modified: <time>\r\n" +
                  std::string(date) + "\r\n" + bigText(5000));
    EXPECT_TRUE(answered.allowsNextRequest);
}

TEST_F(Site, PagesCarryTheMarkupBeforeTheirLastBodyEnd) {
    // The field the program adds in auto-close mode.
    const site::PageAddition addition{
        .markup = "<script>S</script>",
        .fields = {{std::string(autoclose::heartbeatPageFieldName), std::string(autoclose::heartbeatPageFieldValue)}}};
    const http::Handler pages = site::makeSiteHandler(folder.path().string(), addition);
    const std::string pageHead = "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Type: text/html; "
                                 "charset=utf-8\r\n" + std::string(date);
    const std::pair<std::string, std::string> cases[] = {
        {request("GET", "/page.html"),
         pageHead + "Content-Length: 49\r\n\r\n<p>1</p></body><p>2</p><script>S</script></body>\n"},
        {request("GET", "/bare.htm"), pageHead + "Content-Length: 31\r\n\r\n<p>no end</p><script>S</script>"},
        {request("GET", "/"), pageHead + "Content-Length: 38\r\n\r\n<h1>home</h1><script>S</script></body>"},
        {request("HEAD", "/page.html"), pageHead + "Content-Length: 49\r\n\r\n"},
        // Not a page: the static file service's answer, unchanged.
        {request("GET", "/a.txt"),
         "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 6\r\nContent-Type: text/plain; "
         "charset=utf-8\r\nLast-Modified: <time>\r\n" + std::string(date) + "\r\nhello\n"},
    };
    for (const auto& [raw, expected] : cases) {
        EXPECT_EQ(normalized(run(pages, raw).bytes), expected) << raw;
    }

    // A large page streams from its file around the markup: one write, so
    // one chunk.
    const std::string body = bigText(70000) + "<script>S</script></body></html>\n";
    std::ostringstream size;
    size << std::hex << body.size();
    EXPECT_EQ(run(pages, request("GET", "/large.html")).bytes,
              pageHead + "Transfer-Encoding: chunked\r\n\r\n" + size.str() + "\r\n" + body + "\r\n0\r\n\r\n");
}

TEST_F(Site, TheSitesNotFoundPageGoesOutWholeWithItsStatus) {
    writeFile(folder.path() / "404.html", "<h1>lost</h1></body>");
    const std::string fileHead = "HTTP/1.1 404 Not Found\r\nContent-Length: 20\r\nContent-Type: text/html; "
                                 "charset=utf-8\r\n" + std::string(date) + "\r\n";
    // No validators and no ranges: they belong to the page's own URL.
    EXPECT_EQ(run(staticFiles, request("GET", "/nope", "Range: bytes=0-1\r\n")).bytes,
              fileHead + "<h1>lost</h1></body>");
    EXPECT_EQ(run(staticFiles, request("HEAD", "/nope/")).bytes, fileHead);

    const site::PageAddition addition{.markup = "<script>S</script>", .fields = {{"X-Page", "1"}}};
    EXPECT_EQ(run(site::makeSiteHandler(folder.path().string(), addition), request("GET", "/nope")).bytes,
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nX-Page: 1\r\n" +
                  std::string(date) + "Content-Length: 38\r\n\r\n<h1>lost</h1><script>S</script></body>");
}

TEST(Heartbeat, AStreamIsCountedWhileItWaitsAndEndsWithItsSignal) {
    const std::string head = "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: keep-alive\r\n"
                             "Content-Type: text/event-stream\r\n" + std::string(date) +
                             "Transfer-Encoding: chunked\r\n\r\n";
    std::int32_t countWhileOpen = -1;
    const handler_driver::Answered ended = run(autoclose::pingHandler, request("GET", "/__ping"),
                                               {std::chrono::milliseconds(20), [&](http::Cancellation& signal) {
                                                    countWhileOpen = autoclose::activeStreams.load();
                                                    signal.fire();
                                                }});
    EXPECT_EQ(countWhileOpen, 1);
    EXPECT_EQ(autoclose::activeStreams.load(), 0);
    // The head went out while the stream was open (so the body is chunked),
    // and no comment before the first period was over.
    EXPECT_EQ(ended.bytes, head + "0\r\n\r\n");
}
