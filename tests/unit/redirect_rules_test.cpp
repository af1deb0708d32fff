#include "site/redirect_rules.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace tovamere::site;
using namespace std::literals;

namespace {

RedirectRules parseWithoutProblems(std::string_view text) {
    std::vector<RuleProblem> problems;
    RedirectRules rules = parseRedirectRules(text, problems);
    EXPECT_EQ(problems, std::vector<RuleProblem>{}) << text;
    return rules;
}

struct MatchCase {
    const char* path;
    const char* query;
    bool forced;
    int status;  // 0: no rule applies
    const char* target = "";
    bool passesQuery = false;
};

void expectMatches(const RedirectRules& rules, const std::vector<MatchCase>& cases) {
    for (const MatchCase& c : cases) {
        const std::optional<RedirectMatch> match = rules.firstMatch(c.path, c.query, c.forced);
        const std::string request = std::string(c.path) + '?' + c.query + (c.forced ? " forced" : "");
        if (c.status == 0) {
            EXPECT_FALSE(match) << request << " -> " << match->target;
            continue;
        }
        ASSERT_TRUE(match) << request;
        EXPECT_EQ(match->status, c.status) << request;
        EXPECT_EQ(match->target, c.target) << request;
        EXPECT_EQ(match->passesQuery, c.passesQuery) << request;
    }
}

}  // namespace

TEST(RedirectRules, HistoryRoutingServesTheAppForEveryPathWithoutAFile) {
    const RedirectRules rules = parseWithoutProblems("/*    /index.html   200\n");
    expectMatches(rules, {
        {"/settings/profile", "", false, 200, "/index.html"},
        {"/settings/profile", "tab=2", false, 200, "/index.html"},
        {"/", "", false, 200, "/index.html"},
        {"/settings/profile", "", true, 0},
    });
    EXPECT_FALSE(rules.hasForced());
    EXPECT_TRUE(rules.hasUnforced());
}

TEST(RedirectRules, AStaticHostsFileOfRedirectsRewritesAndNotFoundPages) {
    const RedirectRules rules = parseWithoutProblems(
        "# Moved pages\n"
        "/home                    /\n"
        "/blog/old-post           /blog/new-post            302\n"
        "/news/*                  /blog/:splat\n"
        "/articles/:year/:slug    /posts/:year-:slug.html   200\n"
        "/closed                  /store-closed.html        404\n"
        "/go                      https://example.org/land  307   # campaign\n"
        "/app/*                   /app/index.html           200!\n"
        "/old/*                   /new/:splat               308!\n"
        "/shop     id=:id         /products/:id             301\n"
        "/shop                    /products                 303\n"
        "/search   lang=en        /en/search                302\n"
        "/caf%C3%A9               /menu/caf\xC3\xA9              301\n");
    expectMatches(rules, {
        {"/home", "", false, 301, "/"},
        {"/home/", "", false, 301, "/"},
        {"/Home", "", false, 0},
        {"/home", "utm_source=mail&x=%20", false, 301, "/?utm_source=mail&x=%20", true},
        {"/blog/old-post", "", false, 302, "/blog/new-post"},
        {"/news/2024/05/launch", "", false, 301, "/blog/2024/05/launch"},
        {"/news/a b/\xC3\xA9?#", "", false, 301, "/blog/a%20b/%C3%A9%3F%23"},
        {"/news", "", false, 301, "/blog/"},
        {"/articles/2024/hello", "", false, 200, "/posts/2024-hello.html"},
        {"/articles/2024/a%2Fb", "", false, 200, "/posts/2024-a%2Fb.html"},
        {"/articles/2024", "", false, 0},
        {"/closed", "", false, 404, "/store-closed.html"},
        {"/go", "x=1", false, 307, "https://example.org/land?x=1", true},
        {"/app/settings", "", true, 200, "/app/index.html"},
        {"/app/settings", "", false, 0},
        {"/old/a/b", "q=1", true, 308, "/new/a/b?q=1", true},
        // Query conditions: the parameter decoded as forms write it; the
        // rule says what the query becomes.
        {"/shop", "id=42", false, 301, "/products/42"},
        {"/shop", "sort=asc&id=red+shoes", false, 301, "/products/red%20shoes"},
        {"/shop", "id=a%26b%3Dc", false, 301, "/products/a%26b%3Dc"},
        {"/shop", "id=", false, 303, "/products?id=", true},
        {"/shop", "id", false, 303, "/products?id", true},
        {"/shop", "Id=1", false, 303, "/products?Id=1", true},
        {"/shop", "id=%zz", false, 303, "/products?id=%zz", true},
        {"/shop", "", false, 303, "/products"},
        {"/search", "lang=en", false, 302, "/en/search"},
        {"/search", "lang=fr", false, 0},
        // Escapes in the file match the decoded path; bytes beyond ASCII in
        // a target go out escaped.
        {"/caf\xC3\xA9", "", false, 301, "/menu/caf%C3%A9"},
    });
    EXPECT_TRUE(rules.hasForced());
    EXPECT_EQ(rules.rules().size(), 12u);
    EXPECT_EQ(rules.rules()[2].line, 4);
    EXPECT_EQ(rules.rules()[5].to, "https://example.org/land");
}

TEST(RedirectRules, RedirectsThatLeadBackToTheRequestAreSkipped) {
    const RedirectRules rules = parseWithoutProblems(
        "/trailing        /trailing/               301\n"
        "/notrailing/     /notrailing              301\n"
        "/page/           /page2/#part             301\n"
        "/querystrings    /?query=string           301\n"
        "/products/:code/:name   /products?code=:code&name=:name   302\n"
        "/self            /self?v=1                302\n"
        "/*               /index.html              200\n");
    expectMatches(rules, {
        {"/trailing", "", false, 301, "/trailing/"},
        {"/trailing/", "", false, 200, "/index.html"},
        {"/notrailing/", "", false, 301, "/notrailing"},
        {"/notrailing", "", false, 200, "/index.html"},
        {"/page/", "a=1", false, 301, "/page2/?a=1#part", true},
        {"/page", "", false, 301, "/page2/#part"},
        {"/querystrings", "x=1", false, 301, "/?query=string"},
        {"/products/ab/c d&e", "", false, 302, "/products?code=ab&name=c%20d%26e"},
        {"/self", "", false, 302, "/self?v=1"},
        {"/self", "v=1", false, 200, "/index.html"},
    });

    // The next rule is tried after one that leads back.
    const RedirectRules fallback = parseWithoutProblems(
        "/*               /missing.html            302\n"
        "/*               /index.html              200\n");
    expectMatches(fallback, {
        {"/other", "", false, 302, "/missing.html"},
        {"/missing.html", "", false, 200, "/index.html"},
        {"/missing.html", "a=1", false, 200, "/index.html"},  // the query passed on leads back too
    });
}

TEST(RedirectRules, FirstMatchInFileOrderPerForcing) {
    const RedirectRules rules = parseWithoutProblems(
        "/a      /first     302\n"
        "/a      /second    302\n"
        "/a      /forced    302!\n"
        "/*      /catch-all 302!\n");
    expectMatches(rules, {
        {"/a", "", false, 302, "/first"},
        {"/a", "", true, 302, "/forced"},
        {"/b", "", true, 302, "/catch-all"},
        {"/b", "", false, 0},
    });
}

TEST(RedirectRules, LineEndsCommentsAndTabs) {
    const RedirectRules rules = parseWithoutProblems(
        "\xEF\xBB\xBF# Written on Windows\r\n"
        "\t/a\t\t/b\t302\t# moved in May\r\n"
        "   \r\n"
        "   # indented comment\r\n"
        "/c /d 404!\r\n"
        "/e /f#not-a-comment");
    expectMatches(rules, {
        {"/a", "", false, 302, "/b"},
        {"/c", "", true, 404, "/d"},
        {"/e", "", false, 301, "/f#not-a-comment"},
    });
}

TEST(RedirectRules, ProblemsNameTheLineAndSkipTheRule) {
    std::vector<RuleProblem> problems;
    const RedirectRules rules = parseRedirectRules(
        "/only-from\n"                                                 // 1
        "/a relative.html\n"                                           // 2
        "/a //cdn.example.com/x 301\n"                                 // 3
        "/api/* https://api.example.com/:splat 200\n"                  // 4
        "/en/* https://example.com/en/404.html 404!\n"                 // 5
        "/a /b 410\n"                                                  // 6
        "/a /b 301 Country=us,ca\n"                                    // 7
        "/admin/* /admin/:splat 200! Role=admin\n"                     // 8
        "/a /b Language=fr\n"                                          // 9
        "/* /preview/:splat 302 cookie=preview\n"                      // 10
        "/a /b 301 fast\n"                                             // 11
        "/a /b 301!!\n"                                                // 12
        "/a /b 3O1\n"                                                  // 13
        "/a /50%off 301\n"                                             // 14
        "/a%zz /b\n"                                                   // 15
        "https://old.example.com/* https://example.com/:splat 301\n"   // 16
        "/a x=%zz /b\n"                                                // 17
        "/a =1 /b\n"                                                   // 18
        "/a id=:id page=:id /b\n"                                      // 19
        "/:id id=:id /b\n"                                             // 20
        "/* s=:splat /b\n"                                             // 21
        "/a /b 301 \x01\n"                                             // 22
        "/store id=:id\n"                                              // 23
        "/a\0 /b\n"sv                                                  // 24
        "/kept /still-applies 302\n",                                  // 25
        problems);
    const std::vector<RuleProblem> expected = {
        {1, "\"/only-from\" has no target; a rule is a pattern, a target and an optional status; rule skipped"},
        {2, "target \"relative.html\" is neither a path beginning with \"/\" nor an http:// or https:// URL; rule "
            "skipped"},
        {3, "target \"//cdn.example.com/x\" begins with \"//\", which names another server; write the URL with "
            "\"https:\" before it; rule skipped"},
        {4, "status 200 answers with a file of this folder, and \"https://api.example.com/:splat\" is on another "
            "server; rule skipped"},
        {5, "status 404 answers with a file of this folder, and \"https://example.com/en/404.html\" is on another "
            "server; rule skipped"},
        {6, "status \"410\" is not one this server answers with (200, 301, 302, 303, 307, 308 or 404); rule skipped"},
        {7, "\"Country=us,ca\" makes the rule apply to some visitors only, which a local server cannot tell apart; "
            "rule skipped"},
        {8, "\"Role=admin\" makes the rule apply to some visitors only, which a local server cannot tell apart; "
            "rule skipped"},
        {9, "\"Language=fr\" makes the rule apply to some visitors only, which a local server cannot tell apart; "
            "rule skipped"},
        {10, "\"cookie=preview\" makes the rule apply to some visitors only, which a local server cannot tell apart; "
             "rule skipped"},
        {11, "\"fast\" after the target is no status (such as 301 or 200!) or option this server knows; rule skipped"},
        {12, "\"301!!\" after the target is no status (such as 301 or 200!) or option this server knows; rule skipped"},
        {13, "\"3O1\" after the target is no status (such as 301 or 200!) or option this server knows; rule skipped"},
        {14, "target \"/50%off\" holds a \"%\" not followed by two hex digits (write \"%25\" for a percent sign); "
             "rule skipped"},
        {15, "pattern \"/a%zz\" holds a \"%\" not followed by two hex digits (write \"%25\" for a percent sign); "
             "rule skipped"},
        {16, "pattern \"https://old.example.com/*\" names a host, and this local server is none of a site's hosts; "
             "patterns for it begin with \"/\"; rule skipped"},
        {17, "query condition \"x=%zz\" holds a \"%\" not followed by two hex digits; rule skipped"},
        {18, "query condition \"=1\" names no parameter; rule skipped"},
        {19, "query condition \"page=:id\" binds \":id\", which the rule binds already; rule skipped"},
        {20, "query condition \"id=:id\" binds \":id\", which the rule binds already; rule skipped"},
        {21, "query condition \"s=:splat\" binds \":splat\", which the rule binds already; rule skipped"},
        {22, "the line holds a control character; rule skipped"},
        {23, "\"/store id=:id\" has no target; a rule is a pattern, a target and an optional status; rule skipped"},
        {24, "the line holds a control character; rule skipped"},
    };
    EXPECT_EQ(problems, expected);
    ASSERT_EQ(rules.rules().size(), 1u);
    expectMatches(rules, {{"/kept", "", false, 302, "/still-applies"}});
}

TEST(RedirectRules, AnEmptyFileHasNoRules) {
    const RedirectRules rules = parseWithoutProblems("\n# nothing yet\n\n");
    EXPECT_TRUE(rules.empty());
    EXPECT_FALSE(rules.hasForced());
    EXPECT_FALSE(rules.hasUnforced());
    EXPECT_FALSE(rules.firstMatch("/", "", false));
}
