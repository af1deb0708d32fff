#include "site/header_rules.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace tovamere::site;
using Fields = std::vector<std::pair<std::string, std::string>>;
using namespace std::literals;

namespace {

HeaderRules parseWithoutProblems(std::string_view text) {
    std::vector<RuleProblem> problems;
    HeaderRules rules = parseHeaderRules(text, problems);
    EXPECT_EQ(problems, std::vector<RuleProblem>{}) << text;
    return rules;
}

struct PathCase {
    const char* path;
    Fields fields;
};

void expectFields(const HeaderRules& rules, const std::vector<PathCase>& cases) {
    for (const PathCase& c : cases) EXPECT_EQ(rules.fieldsFor(c.path), c.fields) << c.path;
}

}  // namespace

TEST(HeaderRules, CrossOriginIsolationForAGameExport) {
    const HeaderRules rules = parseWithoutProblems(
        "/*\n"
        "  Cross-Origin-Opener-Policy: same-origin\n"
        "  Cross-Origin-Embedder-Policy: require-corp\n");
    const Fields isolated = {{"Cross-Origin-Opener-Policy", "same-origin"},
                             {"Cross-Origin-Embedder-Policy", "require-corp"}};
    expectFields(rules, {{"/", isolated}, {"/index.html", isolated}, {"/game/game.wasm", isolated}});
}

TEST(HeaderRules, EveryMatchingBlockAddsItsFieldsAndSharedNamesJoin) {
    const HeaderRules rules = parseWithoutProblems(
        "# Security for one page, caching for assets, no indexing anywhere\n"
        "/account/settings\n"
        "  X-Frame-Options: DENY\n"
        "  Referrer-Policy: no-referrer\n"
        "\n"
        "/assets/*\n"
        "  Access-Control-Allow-Origin: *\n"
        "  X-Robots-Tag: noarchive\n"
        "/*\n"
        "  x-robots-tag: noindex\n");
    expectFields(rules, {
        {"/account/settings", {{"X-Frame-Options", "DENY"}, {"Referrer-Policy", "no-referrer"}, {"x-robots-tag", "noindex"}}},
        {"/account/settings/", {{"X-Frame-Options", "DENY"}, {"Referrer-Policy", "no-referrer"}, {"x-robots-tag", "noindex"}}},
        {"/assets/site.css", {{"Access-Control-Allow-Origin", "*"}, {"X-Robots-Tag", "noarchive, noindex"}}},
        {"/Assets/site.css", {{"x-robots-tag", "noindex"}}},
        {"/home", {{"x-robots-tag", "noindex"}}},
    });
    EXPECT_EQ(rules.blocks().size(), 3u);
    EXPECT_EQ(rules.blocks()[1].line, 6);
}

TEST(HeaderRules, ANameGivenTwiceInABlockJoinsButSetCookieNeverDoes) {
    const HeaderRules rules = parseWithoutProblems(
        "/*\n"
        "  Cache-Control: public\n"
        "  Set-Cookie: a=1; Path=/\n"
        "  CACHE-CONTROL: max-age=60\n"
        "/app/*\n"
        "  set-cookie: b=2, c=3; Expires=Wed, 21 Oct 2037 07:28:00 GMT\n");
    expectFields(rules, {
        {"/", {{"Cache-Control", "public, max-age=60"}, {"Set-Cookie", "a=1; Path=/"}}},
        {"/app/x", {{"Cache-Control", "public, max-age=60"},
                    {"Set-Cookie", "a=1; Path=/"},
                    {"set-cookie", "b=2, c=3; Expires=Wed, 21 Oct 2037 07:28:00 GMT"}}},
    });
}

TEST(HeaderRules, DetachRemovesWhatEarlierBlocksAdded) {
    const HeaderRules rules = parseWithoutProblems(
        "/*\n"
        "  Content-Security-Policy: default-src 'self'\n"
        "  Set-Cookie: a=1\n"
        "  Set-Cookie: b=2\n"
        "  X-Kept: yes\n"
        "/*.jpg\n"
        "  ! Content-Security-Policy\n"
        "  !set-cookie\n"
        "/models/*\n"
        "  Cache-Control: public, max-age=0\n"
        "/models/big.bin\n"
        "  !\tcache-control\n"
        "  Cache-Control: public, max-age=604800\n"
        "/late/*\n"
        "  ! X-Late\n"
        "/*\n"
        "  X-Late: still here\n");
    expectFields(rules, {
        {"/a.html", {{"Content-Security-Policy", "default-src 'self'"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"},
                     {"X-Kept", "yes"}, {"X-Late", "still here"}}},
        {"/photos/a.jpg", {{"X-Kept", "yes"}, {"X-Late", "still here"}}},
        {"/models/small.bin", {{"Content-Security-Policy", "default-src 'self'"}, {"Set-Cookie", "a=1"},
                               {"Set-Cookie", "b=2"}, {"X-Kept", "yes"}, {"Cache-Control", "public, max-age=0"},
                               {"X-Late", "still here"}}},
        {"/models/big.bin", {{"Content-Security-Policy", "default-src 'self'"}, {"Set-Cookie", "a=1"},
                             {"Set-Cookie", "b=2"}, {"X-Kept", "yes"}, {"Cache-Control", "public, max-age=604800"},
                             {"X-Late", "still here"}}},
        // A detach only removes what came before it.
        {"/late/x", {{"Content-Security-Policy", "default-src 'self'"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"},
                     {"X-Kept", "yes"}, {"X-Late", "still here"}}},
    });
}

TEST(HeaderRules, PlaceholdersInValuesTakeTheMatchedTextAsInAUrl) {
    const HeaderRules rules = parseWithoutProblems(
        "/movies/:title\n"
        "  X-Movie: You are watching \":title\"\n"
        "  X-Unbound: :year and https://example.com:8080/\n"
        "/docs/*\n"
        "  Link: </v2/docs/:splat>; rel=\"canonical\"\n");
    expectFields(rules, {
        {"/movies/up", {{"X-Movie", "You are watching \"up\""}, {"X-Unbound", ":year and https://example.com:8080/"}}},
        {"/movies/a b\r\nX-Evil: 1", {{"X-Movie", "You are watching \"a%20b%0D%0AX-Evil:%201\""},
                                      {"X-Unbound", ":year and https://example.com:8080/"}}},
        {"/docs/guide/intro", {{"Link", "</v2/docs/guide/intro>; rel=\"canonical\""}}},
        {"/docs", {{"Link", "</v2/docs/>; rel=\"canonical\""}}},
    });
}

TEST(HeaderRules, LineEndsByteOrderMarkTabsAndComments) {
    const HeaderRules rules = parseWithoutProblems(
        "\xEF\xBB\xBF# Written on Windows\r\n"
        "/a/  \r\n"
        "\tX-Tab:\tone\t\r\n"
        "   \r\n"
        "  # an indented comment\r\n"
        "  X-Empty:\r\n"
        "  X-Colon: a: b :c\r\n"
        "  X-Spaced   :   two  \r\n"
        "  X-Hash: #fff\r\n"
        "  X-Bytes: caf\xC3\xA9\r\n"
        "/b");
    expectFields(rules, {
        {"/a", {{"X-Tab", "one"}, {"X-Empty", ""}, {"X-Colon", "a: b :c"}, {"X-Spaced", "two"}, {"X-Hash", "#fff"},
                {"X-Bytes", "caf\xC3\xA9"}}},
        {"/b", {}},
    });
    EXPECT_EQ(rules.blocks().size(), 2u);
}

TEST(HeaderRules, ProblemsNameTheLineAndWhatWasSkipped) {
    std::vector<RuleProblem> problems;
    const HeaderRules rules = parseHeaderRules(
        "  X-Early: 1\n"                   // 1
        "/ok\n"                            // 2
        "  Content-Length: 5\n"            // 3
        "  transfer-encoding: chunked\n"   // 4
        "  ETag: \"x\"\n"                  // 5
        "  Location: /elsewhere\n"         // 6
        "  Bad Name: 1\n"                  // 7
        "  X-Control: a\x01z\n"            // 8
        "  X-Null: a\0z\n"                 // 9
        "  no colon here\n"                // 10
        "  /looks/like/a/pattern\n"        // 11
        "X-Unindented: 1\n"                // 12
        "  X-Kept: 1\n"                    // 13
        "https://preview.example.com/*\n"  // 14
        "  X-Skipped: 1\n"                 // 15
        "/next\n"                          // 16
        "  !\n"                            // 17
        "  ! Bad Name\n"                   // 18
        "docs/*\n"                         // 19
        "/a b\n"                           // 20
        "/\x1B[2J\n"                       // 21
        "! X-Unindented-Detach\n"          // 22
        "/last\n"                          // 23
        "  : no name\n"                    // 24
        "    https://example.com/x\n"sv,   // 25
        problems);
    const std::vector<RuleProblem> expected = {
        {1, "\"X-Early: 1\" comes before any URL pattern; line skipped"},
        {3, "\"Content-Length\" is set by the server and cannot be set here; field skipped"},
        {4, "\"transfer-encoding\" is set by the server and cannot be set here; field skipped"},
        {5, "\"ETag\" would mislead conditional requests, which the server answers from the file itself; field skipped"},
        {6, "\"Location\" is set by the server for redirects, which go in the _redirects file; field skipped"},
        {7, "\"Bad Name\" is no valid header name; field skipped"},
        {8, "the value of \"X-Control\" holds a control character; field skipped"},
        {9, "the value of \"X-Null\" holds a control character; field skipped"},
        {10, "\"no colon here\" is no \"Name: value\" line; line skipped"},
        {11, "\"/looks/like/a/pattern\" is indented, but URL patterns begin at the start of a line; line skipped"},
        {12, "\"X-Unindented: 1\" is not indented; header lines go indented below their URL pattern; line skipped"},
        {14, "pattern \"https://preview.example.com/*\" names a host, and this local server is none of a site's "
             "hosts; patterns for it begin with \"/\"; block skipped"},
        {17, "\"!\" does not name a header to remove; line skipped"},
        {18, "\"! Bad Name\" does not name a header to remove; line skipped"},
        {19, "pattern \"docs/*\" does not begin with \"/\"; block skipped"},
        {20, "pattern \"/a b\" holds a space or a control character (write a space as \"%20\"); block skipped"},
        {21, "pattern \"/?[2J\" holds a space or a control character (write a space as \"%20\"); block skipped"},
        {22, "\"! X-Unindented-Detach\" is not indented; header lines go indented below their URL pattern; line skipped"},
        {24, "\"\" is no valid header name; field skipped"},
        {25, "\"https://example.com/x\" is indented, but URL patterns begin at the start of a line; line skipped"},
    };
    EXPECT_EQ(problems, expected);
    // What could be used still applies: line 13 belongs to "/ok".
    EXPECT_EQ(rules.fieldsFor("/ok"), (Fields{{"X-Kept", "1"}}));
    EXPECT_EQ(rules.fieldsFor("/next"), Fields{});
}

TEST(HeaderRules, RefusedNamesInAnyLetterCase) {
    for (const char* name : {"Content-Length", "TRANSFER-ENCODING", "connection", "Keep-Alive", "Proxy-Connection",
                             "Upgrade", "te", "Trailer", "Content-Range", "Accept-Ranges", "Date", "Location",
                             "content-encoding", "Last-Modified", "Etag"}) {
        EXPECT_NE(refusedHeaderReason(name), "") << name;
    }
    for (const char* name : {"Content-Type", "Cache-Control", "Vary", "Set-Cookie", "Cross-Origin-Opener-Policy",
                             "Access-Control-Allow-Origin", "X-Frame-Options", "Link", "Content-Security-Policy",
                             "Content-Disposition", "Dates", "TE2"}) {
        EXPECT_EQ(refusedHeaderReason(name), "") << name;
    }
}

TEST(HeaderRules, LongAndOddTextIsQuotedSafely) {
    std::vector<RuleProblem> problems;
    const std::string longName = "  " + std::string(59, 'x') + "\xC3\xA9 y: 1\n";
    parseHeaderRules("/\n" + longName, problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].text, '"' + std::string(59, 'x') + "...\" is no valid header name; field skipped");
}

TEST(HeaderRules, AnEmptyFileHasNoRules) {
    EXPECT_TRUE(parseWithoutProblems("").empty());
    EXPECT_TRUE(parseWithoutProblems("\xEF\xBB\xBF").empty());
    EXPECT_TRUE(parseWithoutProblems("\n\n# only a comment\n").empty());
    EXPECT_EQ(parseWithoutProblems("/*\n").fieldsFor("/"), Fields{});
}
