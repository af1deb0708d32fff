#include "platform/content_type_source.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "platform/utf8_encoding.h"

namespace tovamere::platform {

namespace {

constexpr auto spaceBytes = [] {
    std::array<bool, 256> space{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) space[c] = true;
    return space;
}();

bool isSpace(char c) { return spaceBytes[static_cast<unsigned char>(c)]; }

// The length of the word at the start of `text`: up to its first white-space
// byte. Words of a MIME types file run to dozens of bytes ("application/
// vnd.openxmlformats-officedocument..."), so they are passed over eight bytes
// at a time while no byte of the eight is at or below the space, the only
// place where white space can be.
std::size_t wordLength(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::size_t length = 0;
    while (text.size() - length >= 8) {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, text.data() + length, 8);
        // A byte below 0x21 among the eight sets a high bit here (a byte
        // after it may too); the exact test below takes over from there.
        if (((bytes - ones * 0x21) & ~bytes & highs) != 0) break;
        length += 8;
    }
    while (length < text.size() && !isSpace(text[length])) ++length;
    return length;
}

}  // namespace

void visitMimeTypesAssignments(std::string_view text, const ContentTypeVisitor& visit) {
    std::string extension = ".";  // reused: the dot, then each word in turn
    while (!text.empty()) {
        std::string_view line = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        line = line.substr(0, line.find('#'));
        std::string_view type;
        for (;;) {
            while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
            if (line.empty()) break;
            const std::size_t length = wordLength(line);
            if (type.empty()) {
                type = line.substr(0, length);
            } else {
                extension.resize(1);
                extension.append(line.substr(0, length));
                visit(extension, type);
            }
            line.remove_prefix(length);
        }
    }
}

std::vector<ContentTypeAssignment> mimeTypesAssignments(std::string_view text) {
    std::vector<ContentTypeAssignment> found;
    visitMimeTypesAssignments(text, [&found](std::string_view extension, std::string_view type) {
        found.push_back(ContentTypeAssignment{std::string(extension), std::string(type)});
    });
    return found;
}

bool visitMimeTypesPieces(const ByteReader& read, const ContentTypeVisitor& visit, std::size_t pieceSize) {
    assert(pieceSize > 0);
    std::string piece(pieceSize, '\0');
    std::size_t kept = 0;  // the start of a line whose end is still to come
    for (;;) {
        if (kept == piece.size()) piece.resize(piece.size() * 2);
        const std::int64_t n = read(piece.data() + kept, piece.size() - kept);
        if (n < 0) return false;
        if (n == 0) {
            visitMimeTypesAssignments(std::string_view(piece.data(), kept), visit);
            return true;
        }
        const std::size_t filled = kept + static_cast<std::size_t>(n);
        assert(filled <= piece.size());
        const std::size_t lastLineEnd = std::string_view(piece.data(), filled).rfind('\n');
        if (lastLineEnd == std::string_view::npos) {
            kept = filled;
            continue;
        }
        visitMimeTypesAssignments(std::string_view(piece.data(), lastLineEnd + 1), visit);
        kept = filled - (lastLineEnd + 1);
        std::memmove(piece.data(), piece.data() + lastLineEnd + 1, kept);
    }
}

std::string registryStringText(std::string_view bytes) {
    std::string text;
    auto unit = [&](std::size_t i) -> char32_t {
        return static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8;
    };
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t cp = unit(i);
        if (cp == 0) break;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        appendUtf8(text, cp);
    }
    return text;
}

}  // namespace tovamere::platform
