#include "platform/content_type_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace tovamere::platform;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const std::vector<ContentTypeAssignment>& assignments) {
    Pairs pairs;
    for (const auto& [extension, type] : assignments) pairs.emplace_back(extension, type);
    return pairs;
}

}  // namespace

TEST(MimeTypesFile, LinesOfTypeAndExtensions) {
    const std::string text =
        "# comment\n"
        "application/json\t\t\tjson\n"
        "text/plain  txt text # conf\n"
        "image/svg+xml svg\r\n"
        "   \t\n"
        "text/html\n"
        "text/x-a#b c\n"
        "  application/x-b\vb1\fb2";
    EXPECT_EQ(pairsOf(mimeTypesAssignments(text)), (Pairs{{".json", "application/json"},
                                                           {".txt", "text/plain"},
                                                           {".text", "text/plain"},
                                                           {".svg", "image/svg+xml"},
                                                           {".b1", "application/x-b"},
                                                           {".b2", "application/x-b"}}));
    EXPECT_TRUE(mimeTypesAssignments("").empty());
}

TEST(MimeTypesFile, ReadInPiecesGivesWhatTheWholeTextGives) {
    const std::string longType = "application/" + std::string(100, 'x');
    const std::string text = "# comment\n"
                             "text/plain txt text\n" +
                             longType + " long\n"
                             "image/png png\r\n"
                             "\n"
                             "image/gif\tgif";  // no line end at the end
    const Pairs whole = pairsOf(mimeTypesAssignments(text));
    ASSERT_EQ(whole.size(), 5u);
    // Pieces shorter than a line, than a word, or one byte; reads that give
    // fewer bytes than asked for.
    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{64}, text.size(),
                                        std::size_t{4096}}) {
        for (const std::size_t mostPerRead : {std::size_t{1}, std::size_t{5}, text.size()}) {
            std::size_t at = 0;
            const ByteReader read = [&](char* room, std::size_t size) -> std::int64_t {
                const std::size_t n = std::min({size, mostPerRead, text.size() - at});
                text.copy(room, n, at);
                at += n;
                return static_cast<std::int64_t>(n);
            };
            std::vector<ContentTypeAssignment> found;
            const bool wholeRead = visitMimeTypesPieces(
                read, [&](std::string_view e, std::string_view t) { found.push_back({std::string(e), std::string(t)}); },
                pieceSize);
            EXPECT_TRUE(wholeRead);
            EXPECT_EQ(pairsOf(found), whole) << "piece " << pieceSize << ", read " << mostPerRead;
        }
    }
}

TEST(MimeTypesFile, AFailedReadIsReported) {
    int reads = 0;
    const ByteReader failsSecond = [&](char* room, std::size_t size) -> std::int64_t {
        if (++reads > 1) return -1;
        const std::string_view first = "text/plain txt\ntext/css css\n";
        const std::size_t n = std::min(size, first.size());
        first.copy(room, n);
        return static_cast<std::int64_t>(n);
    };
    EXPECT_FALSE(visitMimeTypesPieces(failsSecond, [](std::string_view, std::string_view) {}, 4096));
}

TEST(RegistryString, Utf16UpToTheFirstNul) {
    auto bytes = [](std::u16string_view units) {
        std::string out;
        for (char16_t u : units) (out += static_cast<char>(u & 0xFF)) += static_cast<char>(u >> 8);
        return out;
    };
    const std::string highSurrogate("\x00\xd8", 2);
    const std::string lowSurrogate("\x00\xdc", 2);
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {bytes(u"text/plain"), "text/plain"},
        {bytes(u"text/plain") + '\0', "text/plain"},  // an odd last byte
        {bytes(std::u16string(u"image/png\0junk", 14)), "image/png"},
        {bytes(u"t\u00e9xt/\u20ac\U0001F600"), "t\xc3\xa9xt/\xe2\x82\xac\xf0\x9f\x98\x80"},
        {bytes(u"a") + highSurrogate + bytes(u"b"), "a\xef\xbf\xbd" "b"},  // unpaired
        {bytes(u"a") + lowSurrogate, "a\xef\xbf\xbd"},
        {highSurrogate, "\xef\xbf\xbd"},
    };
    for (const auto& [stored, text] : cases) EXPECT_EQ(registryStringText(stored), text);
}
