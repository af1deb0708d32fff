#include "site/path_pattern.h"

#include <string>

#include <gtest/gtest.h>

#include "http/url.h"

using namespace tovamere::site;

namespace {

// The bindings as "name=value" words in the order bound, for comparison.
std::string describe(const PatternBindings& bindings) {
    std::string out;
    for (const auto& [name, value] : bindings.values) {
        if (!out.empty()) out += ' ';
        out += name + '=' + value;
    }
    return out;
}

struct MatchCase {
    const char* pattern;
    const char* path;
    const char* bindings;  // nullptr: no match
};

std::string identity(std::string_view value) { return std::string(value); }

}  // namespace

TEST(PathPattern, Matches) {
    const MatchCase cases[] = {
        // Literal paths: letter case counts, one trailing "/" does not.
        {"/about", "/about", ""},
        {"/about", "/about/", ""},
        {"/about/", "/about", ""},
        {"/about/", "/about/", ""},
        {"/about", "/About", nullptr},
        {"/about", "/about/team", nullptr},
        {"/about", "/abou", nullptr},
        {"/about", "/aboutx", nullptr},
        {"/", "/", ""},
        {"/", "/x", nullptr},
        {"/a/b.html", "/a/b.html", ""},
        // The splat at the end: anything after it, "/" included, and nothing.
        {"/*", "/", "splat="},
        {"/*", "/settings/profile", "splat=settings/profile"},
        {"/blog/*", "/blog/2024/01/post/", "splat=2024/01/post/"},
        {"/blog/*", "/blog/", "splat="},
        {"/blog/*", "/blog", "splat="},
        {"/blog/*", "/blogger", nullptr},
        {"/blog/*", "/blo", nullptr},
        {"/blog*", "/blogger/x", "splat=ger/x"},
        {"/blog*", "/blog", "splat="},
        // The splat elsewhere: what follows it is matched at the end.
        {"/*.jpg", "/photos/cat.jpg", "splat=photos/cat"},
        {"/*.jpg", "/photos/cat.jpg/", "splat=photos/cat"},
        {"/*.jpg", "/cat.png", nullptr},
        {"/*.jpg", "/.jpg", "splat="},
        {"/a*a", "/a", nullptr},
        {"/a*a", "/aa", "splat="},
        {"/assets/*/app.js", "/assets/v1/2/app.js", "splat=v1/2"},
        {"/assets/*/app.js", "/assets/app.js", nullptr},
        {"/*/", "/x/", "splat=x"},
        {"/*/", "/x", "splat=x"},
        // Placeholders: one whole segment, or what literal text beside them leaves of it.
        {"/blog/:year/:slug", "/blog/2024/hello", "year=2024 slug=hello"},
        {"/blog/:year/:slug", "/blog/2024/hello/", "year=2024 slug=hello"},
        {"/blog/:year/:slug", "/blog/2024", nullptr},
        {"/blog/:year/:slug", "/blog/2024/", nullptr},
        {"/blog/:year/:slug", "/blog//hello", nullptr},
        {"/blog/:year/:slug", "/blog/2024/hello/x", nullptr},
        {"/user/:id/", "/user/7", "id=7"},
        {"/:slug.html", "/a.b.html", "slug=a.b"},
        {"/:slug.html", "/.html", nullptr},
        {"/:slug.html", "/a.htm", nullptr},
        {"/v:version/docs", "/v2/docs", "version=2"},
        {"/v:version/docs", "/v/docs", nullptr},
        {"/:lang/*", "/fr/about/team", "lang=fr splat=about/team"},
        {"/:lang/*", "/fr", "lang=fr splat="},
        {"/:lang/*", "/fr/", "lang=fr splat="},
        {"/*/:id/edit", "/a/b/42/edit", "id=42 splat=a/b"},
        {"/*/:id/edit", "/42/edit", nullptr},
        {"/*/p-:id.json", "/x/p-7.json", "id=7 splat=x"},
        {"/*/p-:id.json", "/x/q-7.json", nullptr},
        {"/a:1/x", "/a:1/x", ""},  // no letter after the colon: literal text
        // Decoded once: escapes in the pattern match the decoded path.
        {"/caf%C3%A9/*", "/caf\xC3\xA9/menu", "splat=menu"},
        {"/a%20b", "/a b", ""},
        {"/a%2A", "/a*", ""},
        {"/a%2A", "/ab", nullptr},
        {"/%3Aid", "/:id", ""},
        {"/%3Aid", "/7", nullptr},
    };
    for (const MatchCase& c : cases) {
        const std::optional<PathPattern> pattern = PathPattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        PatternBindings bindings;
        bindings.values.emplace_back("stale", "value");
        const bool matched = pattern->matches(c.path, &bindings);
        EXPECT_EQ(matched, c.bindings != nullptr) << c.pattern << " on " << c.path;
        EXPECT_EQ(pattern->matches(c.path), matched) << c.pattern << " on " << c.path;
        if (matched && c.bindings) {
            EXPECT_EQ(describe(bindings), c.bindings) << c.pattern << " on " << c.path;
        }
    }
}

TEST(PathPattern, RefusesWhatIsNoUsablePattern) {
    const struct {
        const char* pattern;
        const char* reason;
    } cases[] = {
        {"", "does not begin with \"/\""},
        {"about", "does not begin with \"/\""},
        {"*", "does not begin with \"/\""},
        {"example.com/*", "does not begin with \"/\""},
        {"https://example.com/*", "names a host"},
        {"http://:project.pages.dev/*", "names a host"},
        {"/a/*/b/*", "more than one \"*\""},
        {"/:id/:id", "\":id\" twice"},
        {"/:splat", "\":splat\""},
        {"/:a-:b", "two placeholders"},
        {"/:a*", "two placeholders"},
        {"/*-:id/x", "two placeholders"},
        {"/x/:a:b", "two placeholders"},
        {"/50%off", "\"%\" not followed by two hex digits"},
        {"/a%2", "\"%\" not followed by two hex digits"},
        {"/a b", "space"},
        {"/a\tb", "space"},
        {"/a\x01", "control"},
        {"/a?x=1", "\"?\""},
        {"/a#top", "\"#\""},
        {"//a", "empty"},
        {"/a//b", "empty"},
        {"/a/./b", "\".\""},
        {"/a/..", "\"..\""},
        {"/a/%2E%2E/b", "\"..\""},
        {"/a%2F%2Fb", "empty"},
    };
    for (const auto& c : cases) {
        std::string whyNot;
        EXPECT_FALSE(PathPattern::parse(c.pattern, &whyNot)) << c.pattern;
        EXPECT_NE(whyNot.find(c.reason), std::string::npos) << c.pattern << ": " << whyNot;
    }
    for (const char* usable : {"/a/.b", "/a/..b", "/.well-known/*", "/a/", "/*.js", "/:a/:b/*"}) {
        EXPECT_TRUE(PathPattern::parse(usable)) << usable;
    }
}

TEST(PathPattern, BindsItsNamesOnly) {
    const std::optional<PathPattern> pattern = PathPattern::parse("/:id/:idx/*");
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(pattern->binds("id"));
    EXPECT_TRUE(pattern->binds("idx"));
    EXPECT_TRUE(pattern->binds("splat"));
    EXPECT_FALSE(pattern->binds("i"));
    EXPECT_FALSE(PathPattern::parse("/:id")->binds("splat"));
    EXPECT_EQ(pattern->text(), "/:id/:idx/*");
}

TEST(ExpandTarget, ReplacesBoundNamesAndKeepsTheRest) {
    PatternBindings bindings;
    bindings.values = {{"id", "7"}, {"idx", "8"}, {"splat", "a b/c"}};
    const struct {
        const char* target;
        const char* expanded;
    } cases[] = {
        {"/item/:id", "/item/7"},
        {"/item/:idx", "/item/8"},
        {"/item/:id-:idx.html", "/item/7-8.html"},
        {"/item/:idy", "/item/:idy"},
        {"/item/:id_x", "/item/:id_x"},
        {"/blog/:splat", "/blog/a%20b/c"},
        {"/:splat:id", "/a%20b/c7"},
        {"https://example.com:8080/:id", "https://example.com:8080/7"},
        {"/a:/::id:", "/a:/:7:"},
        {"/no/names", "/no/names"},
        {"", ""},
        {":", ":"},
        {":id", "7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expandTarget(c.target, bindings, tovamere::http::escapePath), c.expanded) << c.target;
    }
    EXPECT_EQ(expandTarget("/blog/:splat", bindings, identity), "/blog/a b/c");
}
