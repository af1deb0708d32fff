#pragma once
// Content types of file answers: by the file name's extension, from a table
// of sixteen built-in types that the system's own assignments replace and
// extend; failing that, by sniffing the file's first bytes.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/content_type_source.h"
#include "platform/fs.h"

namespace tovamere::web {

inline constexpr std::string_view seekFailureMessage = "seeker can't seek";

struct ContentTypeTable {
    using Map = std::map<std::string, std::string, std::less<>>;
    Map exactCase;  // the extension as registered
    Map lowerCase;  // the extension lower-cased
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

// Looks the extension up in the process-wide table, which the first call
// builds from the system's assignments (later calls wait for that build).
std::optional<std::string_view> extensionTypeFor(std::string_view extension);

// The type of a file answer by the file's name, else by sniffing its first
// bytes; nullopt when the file cannot be moved back to its start afterwards.
// The file is at its start before and after.
std::optional<std::string> contentTypeForFile(std::string_view name, platform::File& file);

}  // namespace tovamere::web
