#pragma once
// Content types of file answers: by the file name's extension, from a table
// of sixteen built-in types that the system's own assignments replace and
// extend; failing that, by sniffing the file's first bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/content_type_source.h"
#include "platform/fs.h"
#include "platform/owned_thread.h"

namespace tovamere::site {

// Every extension and type lives in one block of text, and the entries are
// found through an open-addressing index of entry numbers. A system list of
// some 1,500 assignments costs tens of kilobytes (maps of strings took half a
// megabyte), is built in one pass without sorting, and a lookup is a hash and
// a comparison or two.
struct ContentTypeTable {
    struct Span {  // a place in `text`
        std::uint32_t at = 0;
        std::uint32_t length = 0;
    };
    struct Entry {
        Span extension;
        Span type;
    };
    struct Index {
        std::vector<Entry> entries;        // one per extension
        std::vector<std::uint32_t> slots;  // a power of two of them; 0 free, else an entry's number + 1
    };

    std::string text;
    // By the extension as registered: the last assignment of each.
    Index exactCase;
    // By the lower-cased extension, only where the last assignment in any
    // letter case gives something other than the exact-case entry of that
    // lower-case text, or where there is no such entry. Everywhere else the
    // exact-case entry stands for it, so this index is small.
    Index lowerCaseOnly;

    std::string_view textOf(Span span) const { return std::string_view(text).substr(span.at, span.length); }
};

// The built-in entries, then each system assignment that names an extension
// and holds a media type, in order, each replacing what was there. Text types
// without a charset are normalised and get charset=utf-8; a ".js" assignment
// of plain text is ignored, since module scripts are refused under that type.
ContentTypeTable buildContentTypeTable(const std::vector<platform::ContentTypeAssignment>& assignments);

// The type the table gives an extension (".html"): exact case first, then the
// lower-cased extension.
std::optional<std::string_view> lookUpExtension(const ContentTypeTable& table, std::string_view extension);

// The value to store for a system assignment: nullopt when it is no media
// type ("type/subtype" then ";name=value" parameters); a "text/" type without
// a charset rewritten as lower-case type, "; name=value" parameters sorted by
// name with charset=utf-8 among them; anything else unchanged.
std::optional<std::string> storedMediaType(std::string_view value);

// Looks the extension up in the process-wide table, built once from the
// system's assignments; a lookup that comes before the build has ended
// waits for it (and builds it, if no build has started).
std::optional<std::string_view> extensionTypeFor(std::string_view extension);

// Builds the process-wide table on the given thread, which ends with the
// build, so that the first answer finds it ready: reading the system's list
// (thousands of registry keys on Windows) would otherwise delay that answer.
// Without a thread to spare, the first lookup builds it.
void startBuildingContentTypeTable(platform::OwnedThread& on);

// The type of a file answer by the file's name, else by sniffing its first
// bytes, read from the start wherever the file's position stands.
std::string contentTypeForFile(std::string_view name, platform::File& file);

}  // namespace tovamere::site
