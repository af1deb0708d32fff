#include "site/sniff.h"

#include <cstdint>

namespace tovamere::site {

namespace {

enum class Kind {
    tag,      // an HTML tag after leading whitespace, any letter case, then " " or ">"
    prefix,   // the bytes at the very start
    pattern,  // the bytes at the very start, "?" in the mask matching anything
    patternAfterWhitespace,
    mp4,
    text,  // no binary control byte after leading whitespace
};

struct Signature {
    Kind kind;
    std::string_view bytes;
    std::string_view type;
    std::string_view mask = {};  // for patterns: "x" compares the byte, "?" skips it
};

using namespace std::string_view_literals;

constexpr std::string_view html = "text/html; charset=utf-8";

// Tried in order; the first match decides.
constexpr Signature signatures[] = {
    {Kind::tag, "<!DOCTYPE HTML", html},
    {Kind::tag, "<HTML", html},
    {Kind::tag, "<HEAD", html},
    {Kind::tag, "<SCRIPT", html},
    {Kind::tag, "<IFRAME", html},
    {Kind::tag, "<H1", html},
    {Kind::tag, "<DIV", html},
    {Kind::tag, "<FONT", html},
    {Kind::tag, "<TABLE", html},
    {Kind::tag, "<A", html},
    {Kind::tag, "<STYLE", html},
    {Kind::tag, "<TITLE", html},
    {Kind::tag, "<B", html},
    {Kind::tag, "<BODY", html},
    {Kind::tag, "<BR", html},
    {Kind::tag, "<P", html},
    {Kind::tag, "<!--", html},
    {Kind::patternAfterWhitespace, "<?xml", "text/xml; charset=utf-8", "xxxxx"},
    {Kind::prefix, "%PDF-", "application/pdf"},
    {Kind::prefix, "%!PS-Adobe-", "application/postscript"},
    {Kind::pattern, "\xFE\xFF\0\0"sv, "text/plain; charset=utf-16be", "xx??"},
    {Kind::pattern, "\xFF\xFE\0\0"sv, "text/plain; charset=utf-16le", "xx??"},
    {Kind::pattern, "\xEF\xBB\xBF\0"sv, "text/plain; charset=utf-8", "xxx?"},
    {Kind::prefix, "\0\0\1\0"sv, "image/x-icon"},
    {Kind::prefix, "\0\0\2\0"sv, "image/x-icon"},
    {Kind::prefix, "BM", "image/bmp"},
    {Kind::prefix, "GIF87a", "image/gif"},
    {Kind::prefix, "GIF89a", "image/gif"},
    {Kind::pattern, "RIFF\0\0\0\0WEBPVP"sv, "image/webp", "xxxx????xxxxxx"},
    {Kind::prefix, "\x89PNG\r\n\x1A\n", "image/png"},
    {Kind::prefix, "\xFF\xD8\xFF", "image/jpeg"},
    {Kind::pattern, "FORM\0\0\0\0AIFF"sv, "audio/aiff", "xxxx????xxxx"},
    {Kind::pattern, "ID3", "audio/mpeg", "xxx"},
    {Kind::pattern, "OggS\0"sv, "application/ogg", "xxxxx"},
    {Kind::pattern, "MThd\0\0\0\6"sv, "audio/midi", "xxxxxxxx"},
    {Kind::pattern, "RIFF\0\0\0\0AVI "sv, "video/avi", "xxxx????xxxx"},
    {Kind::pattern, "RIFF\0\0\0\0WAVE"sv, "audio/wave", "xxxx????xxxx"},
    {Kind::mp4, "", "video/mp4"},
    {Kind::prefix, "\x1A\x45\xDF\xA3", "video/webm"},
    {Kind::pattern, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP"sv,
     "application/vnd.ms-fontobject", "??????????????????????????????????xx"},
    {Kind::prefix, "\0\1\0\0"sv, "font/ttf"},
    {Kind::prefix, "OTTO", "font/otf"},
    {Kind::prefix, "ttcf", "font/collection"},
    {Kind::prefix, "wOFF", "font/woff"},
    {Kind::prefix, "wOF2", "font/woff2"},
    {Kind::prefix, "\x1F\x8B\x08", "application/x-gzip"},
    {Kind::prefix, "PK\3\4", "application/zip"},
    {Kind::prefix, "Rar!\x1A\x07\0"sv, "application/x-rar-compressed"},
    {Kind::prefix, "Rar!\x1A\x07\1\0"sv, "application/x-rar-compressed"},
    {Kind::prefix, "\0asm"sv, "application/wasm"},
    {Kind::text, "", "text/plain; charset=utf-8"},
};

bool isWhitespace(char c) { return c == '\t' || c == '\n' || c == '\x0C' || c == '\r' || c == ' '; }

bool isBinaryControl(unsigned char b) {
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

bool matchesTag(std::string_view data, std::string_view tag) {
    if (data.size() < tag.size() + 1) return false;
    for (std::size_t i = 0; i < tag.size(); ++i) {
        char c = data[i];
        if (tag[i] >= 'A' && tag[i] <= 'Z' && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != tag[i]) return false;
    }
    return data[tag.size()] == ' ' || data[tag.size()] == '>';
}

bool matchesPattern(std::string_view data, std::string_view bytes, std::string_view mask) {
    if (data.size() < bytes.size()) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (mask[i] == 'x' && data[i] != bytes[i]) return false;
    }
    return true;
}

// An ISO base media file whose "ftyp" box names an "mp4" brand.
bool matchesMp4(std::string_view data) {
    if (data.size() < 12) return false;
    std::uint32_t boxSize = 0;
    for (std::size_t i = 0; i < 4; ++i) boxSize = boxSize << 8 | static_cast<unsigned char>(data[i]);
    if (data.size() < boxSize || boxSize % 4 != 0) return false;
    if (data.substr(4, 4) != "ftyp") return false;
    for (std::size_t offset = 8; offset < boxSize; offset += 4) {
        if (offset == 12) continue;  // the minor version, not a brand
        if (data.substr(offset, 3) == "mp4") return true;
    }
    return false;
}

bool matches(const Signature& signature, std::string_view data, std::size_t firstNonWhitespace) {
    switch (signature.kind) {
        case Kind::tag: return matchesTag(data.substr(firstNonWhitespace), signature.bytes);
        case Kind::prefix: return data.starts_with(signature.bytes);
        case Kind::pattern: return matchesPattern(data, signature.bytes, signature.mask);
        case Kind::patternAfterWhitespace:
            return matchesPattern(data.substr(firstNonWhitespace), signature.bytes, signature.mask);
        case Kind::mp4: return matchesMp4(data);
        case Kind::text:
            for (char c : data.substr(firstNonWhitespace)) {
                if (isBinaryControl(static_cast<unsigned char>(c))) return false;
            }
            return true;
    }
    return false;
}

}  // namespace

std::string_view sniffContentType(std::string_view bytes) {
    const std::string_view data = bytes.substr(0, sniffLength);
    std::size_t firstNonWhitespace = 0;
    while (firstNonWhitespace < data.size() && isWhitespace(data[firstNonWhitespace])) ++firstNonWhitespace;
    for (const Signature& signature : signatures) {
        if (matches(signature, data, firstNonWhitespace)) return signature.type;
    }
    return "application/octet-stream";
}

}  // namespace tovamere::site
