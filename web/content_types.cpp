/*
 * Finds the Content-Type for a file, first by the extension of its name and, when that is unknown,
 * by its first bytes. The extension table is built once from a fixed list, over which the system's
 * own assignments are laid. Each of those goes through a small media type parser first, which
 * drops entries it cannot read and gives text types a UTF-8 charset when they name none. Lookups
 * try the exact spelling of the extension before the lower-case one.
 */
#include "web/content_types.h"

#include <algorithm>
#include <utility>

#include "web/request_head.h"
#include "web/sniff.h"
#include "web/utf8.h"

namespace tovamere::web {

namespace {

// These go into both maps as they stand, without storedMediaType. So an extension here must be in
// lower case to be found through lowerCase, and a text type must bring its own charset.
constexpr std::pair<std::string_view, std::string_view> builtInTypes[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

bool isTokenByte(char c) { return isTokenChar(static_cast<unsigned char>(c)); }

bool isToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTokenByte); }

// Changes ASCII letters alone, whatever the locale; other bytes pass through as they are.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

struct MediaType {
    std::string type;  // "type/subtype", lower case
    std::map<std::string, std::string> parameters;  // lower-case name to unquoted value
};

// A cursor over a header value whose methods take what they recognise off the front. A literal
// that does not match consumes nothing, and a token may come back empty, which the caller must
// check. Tokens are views into the caller's text.
class MediaTypeReader {
public:
    explicit MediaTypeReader(std::string_view text) : rest_(text) {}

    void skipBlanks() {
        while (!rest_.empty() && (rest_.front() == ' ' || rest_.front() == '\t')) rest_.remove_prefix(1);
    }
    bool literal(char c) {
        if (rest_.empty() || rest_.front() != c) return false;
        rest_.remove_prefix(1);
        return true;
    }
    std::string_view token() {
        std::size_t length = 0;
        while (length < rest_.size() && isTokenByte(rest_[length])) ++length;
        std::string_view found = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return found;
    }
    // A quoted string with backslash escapes; false when it is not closed or
    // holds a control byte other than a tab, which has no place in a header.
    bool quoted(std::string& value) {
        if (!literal('"')) return false;
        while (!rest_.empty()) {
            char c = rest_.front();
            rest_.remove_prefix(1);
            if (c == '"') return true;
            // The byte after a backslash is taken as it is, so an escaped quote does not close the
            // string. It still has to pass the control byte check below.
            if (c == '\\') {
                if (rest_.empty()) return false;
                c = rest_.front();
                rest_.remove_prefix(1);
            }
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return false;
            value += c;
        }
        return false;
    }
    bool done() const { return rest_.empty(); }
    bool startsWithQuote() const { return !rest_.empty() && rest_.front() == '"'; }

private:
    std::string_view rest_;
};

// Accepts the text only if all of it can be read. Type and parameter names come out in lower case
// while values keep theirs: Text/HTML; Charset="A b" gives "text/html" with charset mapped to A b.
std::optional<MediaType> parseMediaType(std::string_view text) {
    MediaTypeReader in(text);
    in.skipBlanks();
    std::string_view type = in.token();
    if (type.empty() || !in.literal('/')) return std::nullopt;
    std::string_view subtype = in.token();
    if (subtype.empty()) return std::nullopt;
    MediaType parsed{asciiLower(type) + "/" + asciiLower(subtype), {}};
    for (;;) {
        in.skipBlanks();
        if (in.done()) return parsed;
        if (!in.literal(';')) return std::nullopt;
        in.skipBlanks();
        if (in.done()) return parsed;  // a trailing ";" is harmless
        std::string name = asciiLower(in.token());
        if (name.empty()) return std::nullopt;
        in.skipBlanks();
        if (!in.literal('=')) return std::nullopt;
        in.skipBlanks();
        std::string value;
        if (in.startsWithQuote()) {
            if (!in.quoted(value)) return std::nullopt;
        } else {
            value = in.token();
            if (value.empty()) return std::nullopt;
        }
        // Two values for one parameter leave its meaning open.
        if (!parsed.parameters.emplace(std::move(name), std::move(value)).second) return std::nullopt;
    }
}

// Writes parameters in the order of the map, which is sorted by name and may differ from the order
// they were read in.
std::string formatMediaType(const MediaType& media) {
    std::string out = media.type;
    for (const auto& [name, value] : media.parameters) {
        out += "; ";
        out += name;
        out += '=';
        // An empty value is not a token either, so it is written as a pair of quotes.
        if (isToken(value)) {
            out += value;
            continue;
        }
        out += '"';
        for (char c : value) {
            // Undoes what the reader's unescaping did, so that parsing the result gives the same
            // value again.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out;
}

const ContentTypeTable& processTable() {
    // Built on first use, so start-up does not pay for reading the system's
    // list; concurrent first callers wait for the one build.
    static const ContentTypeTable table = buildContentTypeTable(platform::systemContentTypes());
    return table;
}

}  // namespace

std::optional<std::string> storedMediaType(std::string_view value) {
    std::optional<MediaType> media = parseMediaType(value);
    if (!media) return std::nullopt;
    // Parsing served as a check up to here: a value that needs no charset is returned in its own
    // spelling, not rebuilt from its parts.
    if (!value.starts_with("text/")) return std::string(value);
    auto charset = media->parameters.find("charset");
    if (charset != media->parameters.end() && !charset->second.empty()) return std::string(value);
    // Reached when the charset is missing or empty: "text/x; a=1" becomes "text/x; a=1;
    // charset=utf-8".
    media->parameters["charset"] = "utf-8";
    return formatMediaType(*media);
}

ContentTypeTable buildContentTypeTable(const std::vector<platform::ContentTypeAssignment>& assignments) {
    ContentTypeTable table;
    for (const auto& [extension, type] : builtInTypes) {
        table.exactCase.emplace(extension, type);
        table.lowerCase.emplace(extension, type);
    }
    for (const platform::ContentTypeAssignment& assignment : assignments) {
        // An extension needs its dot and at least one more character. This also keeps the empty
        // key out of the table, so a name without an extension finds nothing there.
        if (assignment.extension.size() < 2 || assignment.extension.front() != '.') continue;
        // A system that lists scripts as plain text would override the built-in type, and browsers
        // refuse to run module scripts served that way.
        if (assignment.extension == ".js" &&
            (assignment.type == "text/plain" || assignment.type == "text/plain; charset=utf-8")) {
            continue;
        }
        std::optional<std::string> stored = storedMediaType(assignment.type);
        if (!stored) continue;
        // Assignments replace built-in types, and later ones replace earlier ones. ".Abc" and
        // ".abc" stay apart in exactCase but share one entry in lowerCase, so the copy must come
        // first and the move second.
        table.exactCase.insert_or_assign(assignment.extension, *stored);
        table.lowerCase.insert_or_assign(lowerCase(assignment.extension), std::move(*stored));
    }
    return table;
}

std::optional<std::string_view> lookUpExtension(const ContentTypeTable& table, std::string_view extension) {
    // ".JPG" is normally missing here and is then found as ".jpg" in the second map. The views
    // returned point into the table and must not outlive it.
    if (auto found = table.exactCase.find(extension); found != table.exactCase.end()) return found->second;
    if (auto found = table.lowerCase.find(lowerCase(extension)); found != table.lowerCase.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::optional<std::string_view> extensionTypeFor(std::string_view extension) {
    return lookUpExtension(processTable(), extension);
}

std::optional<std::string> contentTypeForFile(std::string_view name, platform::File& file) {
    std::string_view extension;
    // Looking for separators too keeps a dot in a directory name from counting: "a.tar.gz" gives
    // ".gz", while "v1.2/readme" stops at the slash and has no extension.
    std::size_t dot = name.find_last_of("./\\");
    if (dot != std::string_view::npos && name[dot] == '.') extension = name.substr(dot);
    if (std::optional<std::string_view> type = extensionTypeFor(extension)) return std::string(*type);

    char head[sniffLength];
    std::size_t got = 0;
    // One read may return less than asked, so reading goes on until the sample is full or nothing
    // more comes.
    while (got < sniffLength) {
        std::int64_t n = file.read(head + got, sniffLength - got);
        if (n <= 0) break;  // the end, or a failure: sniff what there is
        got += static_cast<std::size_t>(n);
    }
    std::string type(sniffContentType(std::string_view(head, got)));
    // The sample moved the read position, so the file is set back to its start for the caller. If
    // that fails there is no answer at all, since further reads would miss the beginning.
    if (!file.seek(0)) return std::nullopt;
    return type;
}

}  // namespace tovamere::web
