#include "platform/content_type_source.h"

#include <algorithm>

#include "platform/utf8_encoding.h"

namespace tovamere::platform {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::vector<ContentTypeAssignment> mimeTypesAssignments(std::string_view text) {
    std::vector<ContentTypeAssignment> found;
    while (!text.empty()) {
        std::string_view line = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        line = line.substr(0, line.find('#'));
        std::string_view type;
        for (;;) {
            while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
            if (line.empty()) break;
            std::size_t length = 0;
            while (length < line.size() && !isSpace(line[length])) ++length;
            if (type.empty()) {
                type = line.substr(0, length);
            } else {
                found.push_back(ContentTypeAssignment{"." + std::string(line.substr(0, length)), std::string(type)});
            }
            line.remove_prefix(length);
        }
    }
    return found;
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
