// The system's content-type sources, from any bytes: a MIME types file (first
// byte even; read whole and in pieces) or registry values (odd:
// length-prefixed name and UTF-16 value pairs). What the table keeps reads
// back by its extension, normalises to itself and can stand in a header; a
// registry value's text is UTF-8 that gives back any UTF-8 text stored as
// UTF-16.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/content_type_source.h"
#include "site/content_types.h"
#include "site/utf8.h"

using namespace tovamere;

namespace {

std::string utf16Of(std::string_view utf8) {  // valid UTF-8 only
    std::string out;
    auto unit = [&](char32_t u) { (out += static_cast<char>(u & 0xFF)) += static_cast<char>(u >> 8); };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
        i += length;
        if (cp < 0x10000) {
            unit(cp);
        } else {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<platform::ContentTypeAssignment> assignments;
    if (data[0] % 2 == 0) {
        assignments = platform::mimeTypesAssignments(rest);
        // Read in pieces of a size the first byte gives, the file's lines come
        // out the same.
        std::size_t at = 0;
        std::vector<platform::ContentTypeAssignment> inPieces;
        const bool whole = platform::visitMimeTypesPieces(
            [&](char* room, std::size_t roomSize) {
                const std::size_t n = std::min(roomSize, rest.size() - at);
                rest.copy(room, n, at);
                at += n;
                return static_cast<std::int64_t>(n);
            },
            [&](std::string_view extension, std::string_view type) {
                inPieces.push_back({std::string(extension), std::string(type)});
            },
            1 + data[0] / 2);
        if (!whole || inPieces.size() != assignments.size()) __builtin_trap();
        for (std::size_t i = 0; i < inPieces.size(); ++i) {
            if (inPieces[i].extension != assignments[i].extension || inPieces[i].type != assignments[i].type) {
                __builtin_trap();
            }
        }
    } else {
        auto field = [&rest] {
            const std::size_t length = rest.empty() ? 0 : std::min<std::size_t>(rest[0] & 0xFF, rest.size() - 1);
            const std::string_view bytes = rest.substr(rest.empty() ? 0 : 1, length);
            rest.remove_prefix(std::min<std::size_t>(rest.size(), length + 1));
            return bytes;
        };
        while (!rest.empty()) {
            const std::string name(field());
            const std::string_view stored = field();
            std::string type = platform::registryStringText(stored);
            if (!site::isValidUtf8(type) || type.find('\0') != std::string::npos) __builtin_trap();
            if (site::isValidUtf8(name) && platform::registryStringText(utf16Of(name) + std::string(2, '\0') + std::string(stored)) !=
                                              name.substr(0, name.find('\0'))) {
                __builtin_trap();
            }
            assignments.push_back({name, std::move(type)});
        }
    }
    const site::ContentTypeTable table = site::buildContentTypeTable(assignments);
    for (const auto* index : {&table.exactCase, &table.lowerCaseOnly}) {
        for (const auto& entry : index->entries) {
            const std::string_view type = table.textOf(entry.type);
            if (site::storedMediaType(type) != type) __builtin_trap();
            for (char c : type) {
                if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) __builtin_trap();
            }
        }
    }

    // The compact table answers as two plain maps, filled in order, would.
    std::map<std::string, std::string, std::less<>> exact;
    std::map<std::string, std::string, std::less<>> lower;
    const site::ContentTypeTable builtIns = site::buildContentTypeTable({});
    for (const auto& entry : builtIns.exactCase.entries) {
        exact.emplace(builtIns.textOf(entry.extension), builtIns.textOf(entry.type));
        lower.emplace(builtIns.textOf(entry.extension), builtIns.textOf(entry.type));
    }
    for (const auto& [extension, type] : assignments) {
        if (extension.size() < 2 || extension[0] != '.') continue;
        if (extension == ".js" && (type == "text/plain" || type == "text/plain; charset=utf-8")) continue;
        const std::optional<std::string> stored = site::storedMediaType(type);
        if (!stored) continue;
        exact.insert_or_assign(extension, *stored);
        lower.insert_or_assign(site::lowerCase(extension), *stored);
    }
    auto expected = [&](const std::string& extension) -> std::optional<std::string_view> {
        if (auto found = exact.find(extension); found != exact.end()) return found->second;
        if (auto found = lower.find(site::lowerCase(extension)); found != lower.end()) return found->second;
        return std::nullopt;
    };
    auto upper = [](std::string text) {
        for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        return text;
    };
    for (const auto* map : {&exact, &lower}) {
        for (const auto& [extension, type] : *map) {
            for (const std::string& asked : {extension, upper(extension), site::lowerCase(extension)}) {
                if (site::lookUpExtension(table, asked) != expected(asked)) __builtin_trap();
            }
        }
    }
    return 0;
}
