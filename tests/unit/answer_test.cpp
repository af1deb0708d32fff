// What answers a request, decided over a folder without a socket: each case
// is a request and the answer's kind, status and file (or location).

#include "site/answer.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/event_loop.h"
#include "http/cancellation.h"
#include "http/request_head.h"
#include "site/site_rules.h"
#include "temp_folder.h"

using namespace tovamere;
using site::Answer;

namespace {

// "file 200 about.html", "page 404 404.html", "listing 200 blog",
// "redirect 301 docs/", "error 404 404 page not found".
std::string described(const Answer& answer) {
    const std::string status = std::to_string(answer.status);
    switch (answer.kind) {
        case Answer::Kind::file: return "file " + status + " " + answer.file->info.name;
        case Answer::Kind::page: return "page " + status + " " + answer.file->info.name;
        case Answer::Kind::listing: return "listing " + status + " " + answer.file->info.name;
        case Answer::Kind::redirect: return "redirect " + status + " " + answer.location;
        case Answer::Kind::error: return "error " + status + " " + std::string(answer.text);
    }
    return "?";
}

class Decision : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"index.html", "about.html", "docs/index.html", "docs.html", "sub/page.html",
                                 "a.txt", "x.html.html", "blog/post.txt"}) {
            writeFile(folder.path() / name, std::string("<p>") + name + "</p></body>");
        }
    }

    // The answer to `method target` (with `fields`, each line ended by CRLF)
    // with pages on or off.
    Answer answer(std::string_view method, std::string_view target, bool pages, std::string_view fields = "") {
        const std::string raw = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n" +
                                std::string(fields) + "\r\n";
        http::HeadParse parsed = http::parseRequestHead(raw);
        EXPECT_EQ(parsed.kind, http::HeadProgress::Kind::complete) << raw;
        platform::EventLoop loop;
        http::Cancellation cancellation(loop);
        const http::Request request(std::move(parsed.head), cancellation);
        site::ServedFiles files(folder.path().string(), 64);
        return site::decideAnswer(request, site::SitePath::of(request.path()), files, rules, pages);
    }
    std::string decide(std::string_view method, std::string_view target, bool pages) {
        return described(answer(method, target, pages));
    }
    void useRules(std::string_view headers, std::string_view redirects) {
        std::vector<site::RuleProblem> problems;
        rules.headers = site::parseHeaderRules(headers, problems);
        rules.redirects = site::parseRedirectRules(redirects, problems);
        EXPECT_TRUE(problems.empty()) << problems.front().text;
    }

    void expectAnswers(bool pages, std::initializer_list<std::pair<std::string, std::string>> cases) {
        for (const auto& [request, expected] : cases) {
            const std::size_t space = request.find(' ');
            EXPECT_EQ(decide(request.substr(0, space), request.substr(space + 1), pages), expected)
                << request << (pages ? " (pages)" : " (files)");
        }
    }

    TempFolder folder;
    site::SiteRules rules;
};

}  // namespace

TEST_F(Decision, FilesAnswerAsTheyAlwaysHave) {
    expectAnswers(false, {
        {"GET /", "file 200 index.html"},
        {"GET /a.txt", "file 200 a.txt"},
        {"POST /a.txt", "file 200 a.txt"},
        {"GET /docs", "redirect 301 docs/"},  // a folder keeps its redirect, docs.html or not
        {"GET /a.txt/", "redirect 301 ../a.txt"},
        {"GET /docs/", "file 200 index.html"},
        {"GET /docs/index.html", "redirect 301 ./"},
        {"GET /blog/", "listing 200 blog"},
        {"GET /missing", "error 404 404 page not found"},
        {"GET /con", "error 500 500 Internal Server Error"},
    });
    expectAnswers(true, {
        {"GET /", "page 200 index.html"},
        {"GET /about.html", "page 200 about.html"},
        {"GET /docs/index.html", "page 200 index.html"},
        {"GET /a.txt", "file 200 a.txt"},
        {"GET /blog/", "listing 200 blog"},
        {"GET /nothing/index.html", "redirect 301 ./"},
    });
}

TEST_F(Decision, CleanUrlsFindTheirPageForGetAndHeadOnly) {
    for (const bool pages : {false, true}) {
        const std::string kind = pages ? "page" : "file";
        expectAnswers(pages, {
            {"GET /about", kind + " 200 about.html"},
            {"HEAD /about", kind + " 200 about.html"},
            {"GET /sub/page", kind + " 200 page.html"},
            {"POST /about", "error 404 404 page not found"},
            {"GET /about/", "error 404 404 page not found"},  // "about" names a page, not a folder
            {"GET /x.html", "error 404 404 page not found"},  // no "x.html.html"
            {"GET /a.txt/b", "error 404 404 page not found"},
        });
    }
}

TEST_F(Decision, TheSitesOwnNotFoundPageTakesEveryMissingGetOrHead) {
    writeFile(folder.path() / "404.html", "<h1>lost</h1>");
    expectAnswers(false, {
        {"GET /missing", "file 404 404.html"},
        {"HEAD /missing/deeper/", "file 404 404.html"},
        {"GET /a.txt/b", "file 404 404.html"},
        {"POST /missing", "error 404 404 page not found"},
        {"GET /about", "file 200 about.html"},  // a clean URL comes first
        {"GET /con", "error 500 500 Internal Server Error"},
    });
    expectAnswers(true, {{"GET /missing", "page 404 404.html"}, {"GET /404.html", "page 200 404.html"}});

    // A folder of that name is no page.
    std::filesystem::remove(folder.path() / "404.html");
    std::filesystem::create_directory(folder.path() / "404.html");
    expectAnswers(true, {{"GET /missing", "error 404 404 page not found"}});
}

TEST_F(Decision, ForcedRulesThenFilesThenTheOtherRulesThenTheNotFoundPage) {
    writeFile(folder.path() / "404.html", "<h1>lost</h1>");
    useRules("", "/a.txt         /b               302\n"    // a file is there: the rule waits behind it
                 "/index.html    /about.html      200!\n"   // forced: the file is not asked
                 "/docs/*        /sub/page.html   200\n"
                 "/gone          /lost.html       404\n"    // no lost.html: as if no rule matched
                 "/app/*         /blog            200\n"    // a folder without an index: its listing
                 "/none/*        /nothing         200\n"    // nothing there: as if no rule matched
                 "/up/*          /../../a.txt     200\n"    // a rule's path stays in the folder
                 "/old/:name     /new/:name       308\n");
    for (const bool pages : {false, true}) {
        const std::string kind = pages ? "page" : "file";
        expectAnswers(pages, {
            {"GET /a.txt", "file 200 a.txt"},
            {"GET /index.html", kind + " 200 about.html"},
            {"GET /docs/", kind + " 200 index.html"},
            {"GET /docs/deep/link", kind + " 200 page.html"},
            {"POST /docs/deep/link", kind + " 200 page.html"},
            {"GET /gone", kind + " 404 404.html"},
            {"GET /app/x", "listing 200 blog"},
            {"GET /none/x", kind + " 404 404.html"},
            {"POST /none/x", "error 404 404 page not found"},
            {"GET /up/x", "file 200 a.txt"},
            {"GET /old/a%20b?q=1", "redirect 308 /new/a%20b?q=1"},
            {"GET /about", kind + " 200 about.html"},  // a clean URL is a file: before the rules
        });
    }
}

TEST_F(Decision, TheSitesFieldsGoWithEveryAnswerToTheirPaths) {
    useRules("/docs/*\n  X-Docs: 1\n/*\n  X-All: 2\n", "/moved  /docs/  301\n");
    const auto fields = [&](std::string_view target) { return answer("GET", target, false).fields; };
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(fields("/docs/"), (Fields{{"X-Docs", "1"}, {"X-All", "2"}}));
    EXPECT_EQ(fields("/moved"), (Fields{{"X-All", "2"}}));
    EXPECT_EQ(fields("/missing"), (Fields{{"X-All", "2"}}));
}

TEST_F(Decision, PrecompressedFilesTakeTheirCodingWhereTheRequestTakesIt) {
    writeFile(folder.path() / "Build" / "game.wasm.gz", "stored");
    writeFile(folder.path() / "Build" / "game.data.br", "stored");
    writeFile(folder.path() / "backup.tar.gz", "stored");
    writeFile(folder.path() / ".gz", "stored");
    struct Case {
        std::string target, fields;
        site::ContentCoding coding;
        std::string typeName;
        bool varies;
    };
    const Case cases[] = {
        {"/Build/game.wasm.gz", "Accept-Encoding: gzip, deflate, br, zstd\r\n", site::ContentCoding::gzip,
         "game.wasm", true},
        {"/Build/game.wasm.gz", "", site::ContentCoding::identity, "game.wasm.gz", true},
        {"/Build/game.wasm.gz", "Accept-Encoding: br\r\n", site::ContentCoding::identity, "game.wasm.gz", true},
        {"/Build/game.data.br", "Accept-Encoding: gzip, br\r\n", site::ContentCoding::br, "game.data", true},
        {"/backup.tar.gz", "Accept-Encoding: gzip\r\n", site::ContentCoding::identity, "backup.tar.gz", false},
        {"/.gz", "Accept-Encoding: gzip\r\n", site::ContentCoding::identity, ".gz", false},
    };
    for (const Case& c : cases) {
        const Answer decided = answer("GET", c.target, true, c.fields);
        EXPECT_EQ(decided.kind, Answer::Kind::file) << c.target;
        EXPECT_EQ(decided.coding, c.coding) << c.target << " " << c.fields;
        EXPECT_EQ(decided.typeName, c.typeName) << c.target << " " << c.fields;
        EXPECT_EQ(decided.variesByCoding, c.varies) << c.target;
    }
}
