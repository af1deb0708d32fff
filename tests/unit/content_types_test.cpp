#include "site/content_types.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "site/utf8.h"

using namespace tovamere;
using namespace tovamere::site;

TEST(StoredMediaType, TextTypesGetACharset) {
    const std::pair<const char*, const char*> cases[] = {
        {"text/plain", "text/plain; charset=utf-8"},
        {"text/Plain", "text/plain; charset=utf-8"},
        {"text/html; charset=\"\"", "text/html; charset=utf-8"},
        {"text/x-thing; Version=2;format=flowed", "text/x-thing; charset=utf-8; format=flowed; version=2"},
        {"text/x-a;b=\"two words\"; a=\"q\\\"uote\"",
         "text/x-a; a=\"q\\\"uote\"; b=\"two words\"; charset=utf-8"},
        {"text/plain;", "text/plain; charset=utf-8"},
        {"text/x; a=\"\tb\"", "text/x; a=\"\tb\"; charset=utf-8"},
        // Kept exactly as stored.
        {"text/plain; charset=ISO-8859-1", "text/plain; charset=ISO-8859-1"},
        {"TEXT/plain", "TEXT/plain"},
        {"application/xml", "application/xml"},
        {"Image/PNG ; q=1", "Image/PNG ; q=1"},
    };
    for (auto [value, stored] : cases) EXPECT_EQ(storedMediaType(value), stored) << value;
}

TEST(StoredMediaType, RefusesWhatIsNoMediaType) {
    const char* refused[] = {
        "", "text", "text/", "/plain", "text/pl ain", "text/plain; charset", "text/plain; charset=", "text/plain; =x", "text/plain; a=",
        "text/plain; a=\"open", "text/plain x=1", "image/png; a=1; A=2", "te(x)t/plain", "text/plain;;a=1",
        // Control bytes in a quoted value would reach a header or a part head.
        "application/x; a=\"\r\nX-Injected: 1\"", "text/plain; a=\"\\\n\"", "image/png; a=\"\x7f\"",
    };
    for (const char* value : refused) EXPECT_EQ(storedMediaType(value), std::nullopt) << value;
}

TEST(ContentTypeTable, BuiltInsAndTheirLetterCase) {
    const ContentTypeTable table = buildContentTypeTable({});
    const std::pair<const char*, const char*> cases[] = {
        {".html", "text/html; charset=utf-8"}, {".HTML", "text/html; charset=utf-8"},
        {".JpG", "image/jpeg"},                {".Js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".wasm", "application/wasm"},
        {".avif", "image/avif"},               {".xml", "text/xml; charset=utf-8"},
    };
    for (auto [extension, type] : cases) EXPECT_EQ(lookUpExtension(table, extension), type) << extension;
    EXPECT_EQ(table.exactCase.entries.size(), 16u);
    for (const char* none : {"", ".", ".txt", "html", ".html.", ".ht ml"}) {
        EXPECT_EQ(lookUpExtension(table, none), std::nullopt) << none;
    }
}

TEST(ContentTypeTable, SystemAssignmentsReplaceAndExtend) {
    const ContentTypeTable table = buildContentTypeTable({
        {".txt", "text/plain"},
        {".js", "text/plain"},                  // would break scripts: ignored
        {".mjs", "text/plain; charset=utf-8"},  // only ".js" is guarded
        {".xml", "application/xml"},
        {".bad", "not a type"},
        {".", "text/plain"},
        {"txt2", "text/plain"},
        {".Md", "text/markdown; variant=GFM"},
        {".\xc3\x89T\xc3\x89", "application/x-ete"},
        {".css", "text/x-first"},
        {".css", "text/css"},  // a later entry wins
    });
    EXPECT_EQ(lookUpExtension(table, ".txt"), "text/plain; charset=utf-8");
    EXPECT_EQ(lookUpExtension(table, ".js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(lookUpExtension(table, ".mjs"), "text/plain; charset=utf-8");
    EXPECT_EQ(lookUpExtension(table, ".xml"), "application/xml");
    EXPECT_EQ(lookUpExtension(table, ".bad"), std::nullopt);
    EXPECT_EQ(lookUpExtension(table, "."), std::nullopt);
    EXPECT_EQ(lookUpExtension(table, "txt2"), std::nullopt);
    EXPECT_EQ(lookUpExtension(table, ".MD"), "text/markdown; charset=utf-8; variant=GFM");
    EXPECT_EQ(lookUpExtension(table, ".\xc3\xa9t\xc3\xa9"), "application/x-ete");  // lower-cased beyond ASCII
    EXPECT_EQ(lookUpExtension(table, ".css"), "text/css; charset=utf-8");
}

TEST(ContentTypeTable, EachLetterCaseKeepsItsOwnAssignment) {
    // Exact case first; any other spelling gets the last assignment of any
    // letter case.
    const ContentTypeTable table = buildContentTypeTable({
        {".MD", "text/x-a"},
        {".md", "text/x-b"},
        {".Md", "text/x-c"},
        {".Txt", "text/x-d"},
        {".HTML", "application/x-e"},
    });
    const std::pair<const char*, const char*> cases[] = {
        {".MD", "text/x-a; charset=utf-8"},  {".md", "text/x-b; charset=utf-8"},
        {".Md", "text/x-c; charset=utf-8"},  {".mD", "text/x-c; charset=utf-8"},
        {".txt", "text/x-d; charset=utf-8"}, {".TXT", "text/x-d; charset=utf-8"},
        {".html", "text/html; charset=utf-8"}, {".HTML", "application/x-e"},
        {".Html", "application/x-e"},
    };
    for (auto [extension, type] : cases) EXPECT_EQ(lookUpExtension(table, extension), type) << extension;
}

TEST(LowerCase, AsciiAndBeyond) {
    const std::pair<const char*, const char*> cases[] = {
        {".HTML", ".html"},
        {"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},              // ÉTÉ
        {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},                // ΣΑ: no final-sigma rule
        {"\xd0\x96\xd0\xaf", "\xd0\xb6\xd1\x8f"},                // ЖЯ
        {"\xc4\x80\xc4\x81\xc4\x82", "\xc4\x81\xc4\x81\xc4\x83"},  // ĀāĂ: alternating letters
        {"\xc4\xb0", "i"},                                       // İ, simple mapping
        {"\xe2\x84\xaa", "k"},                                   // KELVIN SIGN
        {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},                // DESERET 𐐀
        {"\xc3\x9f", "\xc3\x9f"},                                // ß has no lower-case form
        {"A\xff" "B", "a\xff" "b"},                              // stray bytes stay
    };
    for (auto [text, lower] : cases) EXPECT_EQ(lowerCase(text), lower) << text;
}

TEST(ContentTypeForFile, ByExtensionElseBySniffingFromTheStart) {
    TempFolder temp;
    const std::filesystem::path& folder = temp.path();
    const std::pair<const char*, std::string> files[] = {
        {"page.HTML", "\x01\x02"}, {"noext", "<html>"}, {"dot.", std::string(600, 'a') + '\0'},
        {"empty.zzq", ""},         {"bin.zzq", std::string("\0x", 2)},
    };
    const char* expected[] = {"text/html; charset=utf-8", "text/html; charset=utf-8", "text/plain; charset=utf-8",
                              "text/plain; charset=utf-8", "application/octet-stream"};
    for (std::size_t i = 0; i < std::size(files); ++i) {
        std::ofstream(folder / files[i].first, std::ios::binary) << files[i].second;
        platform::FsOutcome<platform::File> opened = platform::openForReading((folder / files[i].first).string());
        ASSERT_TRUE(opened.ok());
        // Wherever the position stands, the sniff reads from the start.
        char first = 0;
        EXPECT_EQ(opened.value().read(&first, 1), files[i].second.empty() ? 0 : 1);
        EXPECT_EQ(contentTypeForFile(files[i].first, opened.value()), expected[i]) << files[i].first;
    }
}
