#include "site/sniff.h"

#include <string>

#include <gtest/gtest.h>

using namespace tovamere::site;
using namespace std::string_literals;

namespace {

constexpr const char* html = "text/html; charset=utf-8";

struct Case {
    std::string bytes;
    const char* type;
};

// An ISO media file's first box: size, "ftyp", a major brand, a minor
// version, then compatible brands.
std::string ftypBox(const std::string& majorBrand, const std::string& minorVersion, const std::string& brands) {
    std::string box = "ftyp" + majorBrand + minorVersion + brands;
    std::uint32_t size = static_cast<std::uint32_t>(box.size() + 4);
    return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                       static_cast<char>(size)} +
           box;
}

}  // namespace

TEST(Sniff, EverySignature) {
    const Case cases[] = {
        {"<!DOCTYPE HTML>", html},
        {"<html>", html},
        {"<HEAD>", html},
        {"<script src=x>", html},
        {"<iframe ", html},
        {"<h1>x", html},
        {"<div>", html},
        {"<font>", html},
        {"<table>", html},
        {"<a href=x>", html},
        {"<style>", html},
        {"<title>", html},
        {"<b>", html},
        {"<body>", html},
        {"<br>", html},
        {"<p>", html},
        {"<!-- c -->", html},
        {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"%PDF-1.7", "application/pdf"},
        {"%!PS-Adobe-3.0", "application/postscript"},
        {"\xFE\xFF\0h"s, "text/plain; charset=utf-16be"},
        {"\xFF\xFEh\0"s, "text/plain; charset=utf-16le"},
        {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
        {"\0\0\1\0\1\0"s, "image/x-icon"},
        {"\0\0\2\0\1\0"s, "image/x-icon"},
        {"BM\0\0"s, "image/bmp"},
        {"GIF87a", "image/gif"},
        {"GIF89a\1\0"s, "image/gif"},
        {"RIFF\1\2\3\4WEBPVP8 "s, "image/webp"},
        {"\x89PNG\r\n\x1A\n\0"s, "image/png"},
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"FORM\0\0\0\0AIFF"s, "audio/aiff"},
        {"ID3\4\0"s, "audio/mpeg"},
        {"OggS\0\2"s, "application/ogg"},
        {"MThd\0\0\0\6\0\1"s, "audio/midi"},
        {"RIFF\0\0\0\0AVI LIST"s, "video/avi"},
        {"RIFF\0\0\0\0WAVEfmt "s, "audio/wave"},
        {ftypBox("isom", "\0\0\2\0"s, "isommp41"), "video/mp4"},
        {"\x1A\x45\xDF\xA3\x9F", "video/webm"},
        {std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
        {"\0\1\0\0\0\x0C"s, "font/ttf"},
        {"OTTO\0"s, "font/otf"},
        {"ttcf\0"s, "font/collection"},
        {"wOFF\0"s, "font/woff"},
        {"wOF2\0"s, "font/woff2"},
        {"\x1F\x8B\x08\0"s, "application/x-gzip"},
        {"PK\3\4\x14\0"s, "application/zip"},
        {"Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
        {"Rar!\x1A\x07\1\0\x33"s, "application/x-rar-compressed"},
        {"\0asm\1\0\0\0"s, "application/wasm"},
        {"plain words\r\n\x1B[1m", "text/plain; charset=utf-8"},
        {"\x01\x02\x03", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(sniffContentType(c.bytes), c.type) << testing::PrintToString(c.bytes);
}

TEST(Sniff, TagsNeedTheirTerminatorAndComeOnlyAfterWhitespace) {
    const Case cases[] = {
        {"\n\n \t\r\x0C<HtMl>", html},
        {"  <HTML lang=en>", html},
        {"<HTML\n<body>", "text/plain; charset=utf-8"},  // a line end does not end the tag
        {"<html", "text/plain; charset=utf-8"},          // nothing after the tag
        {"<bx>", "text/plain; charset=utf-8"},
        {"\xEF\xBB\xBF<html>", "text/plain; charset=utf-8"},  // the mark is no whitespace
        {"\x0B<html>", "application/octet-stream"},            // vertical tab: neither
        {"  <?xml", "text/xml; charset=utf-8"},
        {"<?XML", "text/plain; charset=utf-8"},  // the pattern is case-sensitive
        {"  %PDF-", "text/plain; charset=utf-8"},  // prefixes do not skip whitespace
    };
    for (const Case& c : cases) EXPECT_EQ(sniffContentType(c.bytes), c.type) << testing::PrintToString(c.bytes);
}

TEST(Sniff, LengthsAndLimits) {
    EXPECT_EQ(sniffContentType(""), "text/plain; charset=utf-8");
    EXPECT_EQ(sniffContentType("   "), "text/plain; charset=utf-8");
    // Patterns need all their bytes, wildcards included.
    EXPECT_EQ(sniffContentType("\xFE\xFF\0"s), "application/octet-stream");
    EXPECT_EQ(sniffContentType("\xEF\xBB\xBF"), "text/plain; charset=utf-8");  // by the text rule
    EXPECT_EQ(sniffContentType(std::string(33, 'x') + "LP"), "text/plain; charset=utf-8");
    EXPECT_EQ(sniffContentType("RIFF\0\0\0\0WEBPV"s), "application/octet-stream");
    // Only the first 512 bytes count.
    EXPECT_EQ(sniffContentType(std::string(511, 'a') + '\0'), "application/octet-stream");
    EXPECT_EQ(sniffContentType(std::string(512, 'a') + '\0'), "text/plain; charset=utf-8");
    EXPECT_EQ(sniffContentType(std::string(510, ' ') + "<p>"), "text/plain; charset=utf-8");
    EXPECT_EQ(sniffContentType(std::string(509, ' ') + "<p>"), html);
}

TEST(Sniff, Mp4Rule) {
    EXPECT_EQ(sniffContentType(ftypBox("mp42", "\0\0\0\0"s, "")), "video/mp4");       // major brand
    EXPECT_EQ(sniffContentType(ftypBox("isom", "mp41"s, "avc1")), "application/octet-stream");  // minor version skipped
    EXPECT_EQ(sniffContentType(ftypBox("qt  ", "\0\0\0\0"s, "qt  ")), "application/octet-stream");
    std::string truncated = ftypBox("isom", "\0\0\0\0"s, "mp41");
    truncated.pop_back();
    EXPECT_EQ(sniffContentType(truncated), "application/octet-stream");  // shorter than its box
    std::string odd = ftypBox("mp42", "\0\0\0\0"s, "") + "xx";
    odd[3] = static_cast<char>(odd[3] + 2);  // a box size that is no multiple of 4
    EXPECT_EQ(sniffContentType(odd), "application/octet-stream");
}
