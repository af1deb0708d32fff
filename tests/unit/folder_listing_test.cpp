#include "web/folder_listing.h"

#include <gtest/gtest.h>

using namespace tovamere;
using namespace tovamere::web;

TEST(LinkEncoding, EscapesAndGuardsAgainstSchemes) {
    const std::pair<const char*, const char*> cases[] = {
        {"a b.txt", "a%20b.txt"},
        {"x&y.html", "x&y.html"},
        {"it's.txt", "it%27s.txt"},
        {"100%.txt", "100%25.txt"},
        {"C#/", "C%23/"},
        {"what?.txt", "what%3F.txt"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"../a.txt", "../a.txt"},
        {"./", "./"},
        {"a:b", "./a:b"},          // would otherwise read as the scheme "a"
        {"a:b/", "./a:b/"},
        {"x/a:b", "x/a:b"},        // a colon after the first "/" is harmless
        {"../a:b", "../a:b"},
    };
    for (auto [text, link] : cases) EXPECT_EQ(linkEncoding(text), link) << text;
}

TEST(FolderListing, EmptyFolder) {
    EXPECT_EQ(folderListing({}),
              "<!doctype html>\n"
              "<meta name=\"viewport\" content=\"width=device-width\">\n"
              "<pre>\n"
              "</pre>\n");
}

TEST(FolderListing, SortsByBytesAndEscapesLinksAndTexts) {
    std::vector<platform::FolderEntry> entries = {
        {"b", false}, {"9", false}, {"10", false}, {"a b.txt", false}, {"x&y.html", false}, {"it's.txt", false},
        {"C#", true}, {"\xc3\xa9t\xc3\xa9", false}, {"Zed", false}, {"<tag>\"q\"", false},
    };
    EXPECT_EQ(folderListing(entries),
              "<!doctype html>\n"
              "<meta name=\"viewport\" content=\"width=device-width\">\n"
              "<pre>\n"
              "<a href=\"10\">10</a>\n"
              "<a href=\"9\">9</a>\n"
              "<a href=\"%3Ctag%3E%22q%22\">&lt;tag&gt;&#34;q&#34;</a>\n"
              "<a href=\"C%23/\">C#/</a>\n"
              "<a href=\"Zed\">Zed</a>\n"
              "<a href=\"a%20b.txt\">a b.txt</a>\n"
              "<a href=\"b\">b</a>\n"
              "<a href=\"it%27s.txt\">it&#39;s.txt</a>\n"
              "<a href=\"x&y.html\">x&amp;y.html</a>\n"
              "<a href=\"%C3%A9t%C3%A9\">\xc3\xa9t\xc3\xa9</a>\n"
              "</pre>\n");
}
