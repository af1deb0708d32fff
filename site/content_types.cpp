#include "site/content_types.h"

#include <algorithm>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

#include "platform/process.h"
#include "http/ascii.h"
#include "site/sniff.h"
#include "site/utf8.h"

namespace tovamere::site {

namespace {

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

bool isTokenByte(char c) { return http::isTokenChar(static_cast<unsigned char>(c)); }

struct MediaType {
    std::string type;  // "type/subtype", lower case
    std::map<std::string, std::string> parameters;  // lower-case name to unquoted value
};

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

std::optional<MediaType> parseMediaType(std::string_view text) {
    MediaTypeReader in(text);
    in.skipBlanks();
    std::string_view type = in.token();
    if (type.empty() || !in.literal('/')) return std::nullopt;
    std::string_view subtype = in.token();
    if (subtype.empty()) return std::nullopt;
    MediaType parsed{http::asciiLower(type) + "/" + http::asciiLower(subtype), {}};
    for (;;) {
        in.skipBlanks();
        if (in.done()) return parsed;
        if (!in.literal(';')) return std::nullopt;
        in.skipBlanks();
        if (in.done()) return parsed;  // a trailing ";" is harmless
        std::string name = http::asciiLower(in.token());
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

std::string formatMediaType(const MediaType& media) {
    std::string out = media.type;
    for (const auto& [name, value] : media.parameters) {
        out += "; ";
        out += name;
        out += '=';
        if (http::isToken(value)) {
            out += value;
            continue;
        }
        out += '"';
        for (char c : value) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out;
}

// A table being built: entries in the order of assignment, the texts they
// point to, and the last stored type, which the next assignment (the next
// extension of the same MIME types line) most often repeats.
struct TableDraft {
    std::string text;
    std::vector<ContentTypeTable::Entry> inOrder;
    ContentTypeTable::Span lastType;
    bool hasLastType = false;
};

// Room for a text in the draft, as long as every place still fits 32 bits.
std::optional<ContentTypeTable::Span> appendText(TableDraft& draft, std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max() - draft.text.size()) return std::nullopt;
    const ContentTypeTable::Span span{static_cast<std::uint32_t>(draft.text.size()), static_cast<std::uint32_t>(text.size())};
    draft.text.append(text);
    return span;
}

std::string_view textIn(const std::string& text, ContentTypeTable::Span span) {
    return std::string_view(text).substr(span.at, span.length);
}

void addEntry(TableDraft& draft, std::string_view extension, std::string_view type) {
    const std::optional<ContentTypeTable::Span> key = appendText(draft, extension);
    if (!key) return;
    if (!draft.hasLastType || textIn(draft.text, draft.lastType) != type) {
        const std::optional<ContentTypeTable::Span> stored = appendText(draft, type);
        if (!stored) return;
        draft.lastType = *stored;
        draft.hasLastType = true;
    }
    draft.inOrder.push_back({*key, draft.lastType});
}

TableDraft startTable() {
    TableDraft draft;
    // Room for a system list of the usual size (Debian's gives some 1,500
    // entries and 40 KB of text): memory reserved but never written costs
    // nothing, while each doubling would copy what is there into pages the
    // system must hand out afresh, the larger part of the build's time.
    draft.text.reserve(64 * 1024);
    draft.inOrder.reserve(4 * 1024);
    for (const auto& [extension, type] : builtInTypes) addEntry(draft, extension, type);
    return draft;
}

// The stored form of a media type (see storedMediaType): the value itself,
// or the rewritten text in `scratch`. A bare "type/subtype", the form of
// nearly every system assignment, is handled without parsing.
std::optional<std::string_view> storedForm(std::string_view value, std::string& scratch) {
    const bool text = value.starts_with("text/");
    const std::size_t slash = value.find('/');
    if (slash != std::string_view::npos && http::isToken(value.substr(0, slash)) &&
        http::isToken(value.substr(slash + 1))) {
        if (!text) return value;
        scratch = http::asciiLower(value);
        scratch += "; charset=utf-8";
        return scratch;
    }
    std::optional<MediaType> media = parseMediaType(value);
    if (!media) return std::nullopt;
    if (!text) return value;
    auto charset = media->parameters.find("charset");
    if (charset != media->parameters.end() && !charset->second.empty()) return value;
    media->parameters["charset"] = "utf-8";
    scratch = formatMediaType(*media);
    return scratch;
}

void addAssignment(TableDraft& draft, std::string_view extension, std::string_view type, std::string& scratch) {
    if (extension.size() < 2 || extension.front() != '.') return;
    if (extension == ".js" && (type == "text/plain" || type == "text/plain; charset=utf-8")) return;
    if (const std::optional<std::string_view> stored = storedForm(type, scratch)) addEntry(draft, extension, *stored);
}

// FNV-1a: short keys, no adversary (the system's own list).
std::uint32_t hashOf(std::string_view key) {
    std::uint32_t hash = 2166136261u;
    for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

// The slot that holds `key`, or the free slot where it would go.
std::uint32_t& slotFor(const std::string& text, std::vector<std::uint32_t>& slots,
                       const std::vector<ContentTypeTable::Entry>& entries, std::string_view key) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = hashOf(key) & mask;; at = (at + 1) & mask) {
        std::uint32_t& slot = slots[at];
        if (slot == 0 || textIn(text, entries[slot - 1].extension) == key) return slot;
    }
}

// An index of the entries, the last of each extension winning; room for
// twice as many as there are, so that probes stay short.
ContentTypeTable::Index indexOf(const std::string& text, const std::vector<ContentTypeTable::Entry>& inOrder) {
    ContentTypeTable::Index index;
    std::size_t size = 1;
    while (size < inOrder.size() * 2) size *= 2;
    index.slots.assign(size, 0);
    index.entries.reserve(inOrder.size());
    for (const ContentTypeTable::Entry& entry : inOrder) {
        std::uint32_t& slot = slotFor(text, index.slots, index.entries, textIn(text, entry.extension));
        if (slot != 0) {
            index.entries[slot - 1].type = entry.type;
        } else {
            index.entries.push_back(entry);
            slot = static_cast<std::uint32_t>(index.entries.size());
        }
    }
    return index;
}

const ContentTypeTable::Entry* findEntry(const std::string& text, const ContentTypeTable::Index& index,
                                         std::string_view key) {
    if (index.slots.empty()) return nullptr;
    const std::size_t mask = index.slots.size() - 1;
    for (std::size_t at = hashOf(key) & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = index.slots[at];
        if (slot == 0) return nullptr;
        const ContentTypeTable::Entry& entry = index.entries[slot - 1];
        if (textIn(text, entry.extension) == key) return &entry;
    }
}

bool isLowerCaseAscii(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
    });
}

ContentTypeTable finishTable(TableDraft draft) {
    ContentTypeTable table;
    table.exactCase = indexOf(draft.text, draft.inOrder);
    // By lower-cased extension, an assignment can only differ from the
    // exact-case entry where some extension with that lower-case form is
    // spelt otherwise: those forms first, with the first such assignment...
    std::vector<ContentTypeTable::Entry> respelt;
    for (const ContentTypeTable::Entry& entry : draft.inOrder) {
        if (isLowerCaseAscii(textIn(draft.text, entry.extension))) continue;
        const std::string lower = lowerCase(textIn(draft.text, entry.extension));
        if (const std::optional<ContentTypeTable::Span> key = appendText(draft, lower)) {
            respelt.push_back({*key, entry.type});
        }
    }
    ContentTypeTable::Index byLowerCase = indexOf(draft.text, respelt);
    // ...then the last assignment of any spelling of each.
    std::string lowered;
    for (const ContentTypeTable::Entry& entry : draft.inOrder) {
        std::string_view key = textIn(draft.text, entry.extension);
        if (!isLowerCaseAscii(key)) key = lowered = lowerCase(key);
        std::uint32_t& slot = slotFor(draft.text, byLowerCase.slots, byLowerCase.entries, key);
        if (slot != 0) byLowerCase.entries[slot - 1].type = entry.type;
    }
    std::vector<ContentTypeTable::Entry> differing;
    for (const ContentTypeTable::Entry& entry : byLowerCase.entries) {
        const ContentTypeTable::Entry* exact = findEntry(draft.text, table.exactCase, textIn(draft.text, entry.extension));
        if (exact == nullptr || textIn(draft.text, exact->type) != textIn(draft.text, entry.type)) {
            differing.push_back(entry);
        }
    }
    table.lowerCaseOnly = indexOf(draft.text, differing);
    // Not shrunk to fit: the copy would touch as many fresh pages again, and
    // the reserve beyond the text was never written, so it takes no memory.
    table.text = std::move(draft.text);
    return table;
}

const ContentTypeTable& processTable() {
    // Built once, by the thread that start-up starts for it or by the first
    // lookup; concurrent callers wait for the one build.
    static const ContentTypeTable table = [] {
        TableDraft draft = startTable();
        const bool whole = platform::visitSystemContentTypes(
            [&draft, scratch = std::string()](std::string_view extension, std::string_view type) mutable {
                addAssignment(draft, extension, type, scratch);
            });
        if (!whole) draft = startTable();
        ContentTypeTable built = finishTable(std::move(draft));
        // Reading the list took several times what the table keeps.
        platform::returnFreeMemory();
        return built;
    }();
    return table;
}

}  // namespace

void startBuildingContentTypeTable(platform::OwnedThread& on) {
    // The table is a static whose first use builds it, and every lookup
    // waits for that first use to end.
    (void)on.start([] { processTable(); });
}

std::optional<std::string> storedMediaType(std::string_view value) {
    std::string scratch;
    const std::optional<std::string_view> stored = storedForm(value, scratch);
    if (!stored) return std::nullopt;
    return std::string(*stored);
}

ContentTypeTable buildContentTypeTable(const std::vector<platform::ContentTypeAssignment>& assignments) {
    TableDraft draft = startTable();
    std::string scratch;
    for (const platform::ContentTypeAssignment& assignment : assignments) {
        addAssignment(draft, assignment.extension, assignment.type, scratch);
    }
    return finishTable(std::move(draft));
}

std::optional<std::string_view> lookUpExtension(const ContentTypeTable& table, std::string_view extension) {
    if (const ContentTypeTable::Entry* exact = findEntry(table.text, table.exactCase, extension)) {
        return table.textOf(exact->type);
    }
    const std::string lower = lowerCase(extension);
    const ContentTypeTable::Entry* found = findEntry(table.text, table.lowerCaseOnly, lower);
    if (found == nullptr) found = findEntry(table.text, table.exactCase, lower);
    if (found == nullptr) return std::nullopt;
    return table.textOf(found->type);
}

std::optional<std::string_view> extensionTypeFor(std::string_view extension) {
    return lookUpExtension(processTable(), extension);
}

std::string contentTypeForFile(std::string_view name, platform::File& file) {
    std::string_view extension;
    std::size_t dot = name.find_last_of("./\\");
    if (dot != std::string_view::npos && name[dot] == '.') extension = name.substr(dot);
    if (std::optional<std::string_view> type = extensionTypeFor(extension)) return std::string(*type);

    char head[sniffLength];
    std::size_t got = 0;
    while (got < sniffLength) {
        const std::int64_t n = file.readAt(head + got, sniffLength - got, static_cast<std::int64_t>(got));
        if (n <= 0) break;  // the end, or a failure: sniff what there is
        got += static_cast<std::size_t>(n);
    }
    return std::string(sniffContentType(std::string_view(head, got)));
}

}  // namespace tovamere::site
