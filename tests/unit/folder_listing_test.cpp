#include "site/folder_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace tovamere;
using namespace tovamere::site;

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

TEST(ListingLink, NoCharacterReferenceInTheHref) {
    // An HTML parser decodes "&lt" in an attribute even without its ";", so
    // every "&" of a listing's link is escaped; the text is left to the
    // HTML escaping.
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"amp&lt.txt", false, "amp%26lt.txt"},
        {"a&amp;b", false, "a%26amp;b"},
        {"&copy", true, "%26copy/"},
        {"Tom & Jerry.txt", false, "Tom%20%26%20Jerry.txt"},
        {"&&", false, "%26%26"},
        {"a:&b", false, "./a:%26b"},
        {"plain", true, "plain/"},
        {"k-1", false, "k-1"},
    };
    for (auto [name, isFolder, link] : cases) EXPECT_EQ(listingLink(name, isFolder), link) << name;
}

TEST(FolderListing, OrderIsByNameAloneWithTheFoldersSlashAddedAfter) {
    // Each row: entries in the folder's own order, then the hrefs in the
    // order the listing must give them.
    struct Case {
        std::vector<platform::FolderEntry> entries;
        std::vector<std::string> hrefs;
    };
    const Case cases[] = {
        {{{"k-1", false}, {"k", true}}, {"k/", "k-1"}},
        {{{"k.txt", false}, {"k0", false}, {"K", false}, {"k-1", false}, {"k", true}},
         {"K", "k/", "k-1", "k.txt", "k0"}},
        {{{"a b", false}, {"a", true}, {"a!", true}}, {"a/", "a%20b", "a%21/"}},
        {{{"d\xc3\xa9", false}, {"d", true}, {"d~", false}, {"d e", true}},
         {"d/", "d%20e/", "d~", "d%C3%A9"}},
        {{{"\xc3\xa9", true}, {"\xc3\xa9-x", false}, {"z", true}}, {"z/", "%C3%A9/", "%C3%A9-x"}},
    };
    for (const Case& c : cases) {
        const std::string listing = folderListing(c.entries);
        std::vector<std::string> hrefs;
        for (std::size_t at = listing.find("href=\""); at != std::string::npos; at = listing.find("href=\"", at)) {
            at += 6;
            hrefs.push_back(listing.substr(at, listing.find('"', at) - at));
        }
        EXPECT_EQ(hrefs, c.hrefs) << listing;
    }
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
              "<a href=\"x%26y.html\">x&amp;y.html</a>\n"
              "<a href=\"%C3%A9t%C3%A9\">\xc3\xa9t\xc3\xa9</a>\n"
              "</pre>\n");
}
