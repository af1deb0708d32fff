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

void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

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

    // The answer to `method target` with pages on or off.
    std::string decide(std::string_view method, std::string_view target, bool pages) {
        const std::string raw = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n\r\n";
        http::HeadParse parsed = http::parseRequestHead(raw);
        EXPECT_EQ(parsed.kind, http::HeadProgress::Kind::complete) << raw;
        platform::EventLoop loop;
        http::Cancellation cancellation(loop);
        const http::Request request(std::move(parsed.head), cancellation);
        site::ServedFiles files(folder.path().string(), 64);
        const site::SiteRules rules;
        return described(site::decideAnswer(request, site::SitePath::of(request.path()), files, rules, pages));
    }

    void expectAnswers(bool pages, std::initializer_list<std::pair<std::string, std::string>> cases) {
        for (const auto& [request, expected] : cases) {
            const std::size_t space = request.find(' ');
            EXPECT_EQ(decide(request.substr(0, space), request.substr(space + 1), pages), expected)
                << request << (pages ? " (pages)" : " (files)");
        }
    }

    TempFolder folder;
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
