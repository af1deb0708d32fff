#include "site/path_pattern.h"

#include <algorithm>

#include "http/ascii.h"
#include "http/url.h"

namespace tovamere::site {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameChar(char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

bool isAbsoluteUrl(std::string_view text) {
    const std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (char c : text.substr(0, colon)) {
        if (!isLetter(c)) return false;
    }
    return true;
}

// True when a literal holds a segment that no clean path has: an empty one
// ("//") or "." or "..", bounded by "/" on the left and by "/" or the
// pattern's end on the right.
bool holdsUncleanSegment(std::string_view literal, bool endsPattern) {
    std::size_t slash = literal.find('/');
    while (slash != std::string_view::npos) {
        const std::size_t next = literal.find('/', slash + 1);
        if (next == std::string_view::npos && !endsPattern) return false;
        const std::string_view segment = literal.substr(slash + 1, next - slash - 1);
        if ((segment.empty() && next != std::string_view::npos) || segment == "." || segment == "..") return true;
        slash = next;
    }
    return false;
}

}  // namespace

const std::string* PatternBindings::find(std::string_view name) const {
    for (const auto& [bound, value] : values) {
        if (bound == name) return &value;
    }
    return nullptr;
}

std::size_t placeholderNameLength(std::string_view text) {
    if (text.empty() || !isLetter(text[0])) return 0;
    std::size_t length = 1;
    while (length < text.size() && isNameChar(text[length])) ++length;
    return length;
}

std::optional<PathPattern> PathPattern::parse(std::string_view text, std::string* whyNot) {
    auto refuse = [&](std::string_view reason) -> std::optional<PathPattern> {
        if (whyNot) *whyNot = reason;
        return std::nullopt;
    };
    if (isAbsoluteUrl(text)) {
        return refuse("names a host, and this local server is none of a site's hosts; patterns for it begin with \"/\"");
    }
    if (!text.starts_with('/')) return refuse("does not begin with \"/\"");
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return refuse("holds a space or a control character (write a space as \"%20\")");
    }
    if (text.find('?') != std::string_view::npos) return refuse("holds \"?\"; a pattern matches the path, never the query");
    if (text.find('#') != std::string_view::npos) return refuse("holds \"#\"; browsers never send the part after it");

    PathPattern pattern;
    pattern.text_ = text;
    Pieces& list = pattern.pieces_;
    std::string decoded;
    // Literal text runs up to the next "*" or placeholder and is decoded whole.
    auto flushLiteral = [&](std::string_view raw) {
        if (raw.empty()) return true;
        if (!http::percentDecode(raw, decoded)) return false;
        list.pieces.push_back({Kind::literal, static_cast<std::uint32_t>(pattern.decoded_.size()),
                               static_cast<std::uint32_t>(decoded.size())});
        pattern.decoded_ += decoded;
        return true;
    };
    std::size_t literalStart = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t nameLength = text[i] == ':' ? placeholderNameLength(text.substr(i + 1)) : 0;
        if (text[i] != '*' && nameLength == 0) {
            ++i;
            continue;
        }
        if (!flushLiteral(text.substr(literalStart, i - literalStart))) {
            return refuse("holds a \"%\" not followed by two hex digits (write \"%25\" for a percent sign)");
        }
        if (text[i] == '*') {
            if (list.splat >= 0) return refuse("holds more than one \"*\"");
            list.splat = static_cast<int>(list.pieces.size());
            list.pieces.push_back({Kind::splat, 0, 0});
            i += 1;
        } else {
            const std::string_view name = text.substr(i + 1, nameLength);
            if (name == "splat") return refuse("uses \":splat\", the name of what \"*\" matches");
            pattern.namesInOrder_.push_back(static_cast<std::uint32_t>(list.pieces.size()));
            list.pieces.push_back({Kind::placeholder, static_cast<std::uint32_t>(pattern.decoded_.size()),
                                   static_cast<std::uint32_t>(name.size())});
            pattern.decoded_ += name;
            i += 1 + nameLength;
        }
        literalStart = i;
    }
    if (!flushLiteral(text.substr(literalStart))) {
        return refuse("holds a \"%\" not followed by two hex digits (write \"%25\" for a percent sign)");
    }

    auto nameOf = [&](std::uint32_t index) { return pattern.textOf(list.pieces[index]); };
    std::sort(pattern.namesInOrder_.begin(), pattern.namesInOrder_.end(),
              [&](std::uint32_t a, std::uint32_t b) { return nameOf(a) < nameOf(b); });
    const auto twice = std::adjacent_find(pattern.namesInOrder_.begin(), pattern.namesInOrder_.end(),
                                          [&](std::uint32_t a, std::uint32_t b) { return nameOf(a) == nameOf(b); });
    if (twice != pattern.namesInOrder_.end()) {
        return refuse("names the placeholder \":" + std::string(nameOf(*twice)) + "\" twice");
    }

    // One placeholder or splat per segment; no segment a clean path lacks.
    bool dynamicInSegment = false;
    for (std::size_t i = 0; i < list.pieces.size(); ++i) {
        const Piece& piece = list.pieces[i];
        if (piece.kind == Kind::literal) {
            const std::string_view literal = pattern.textOf(piece);
            if (holdsUncleanSegment(literal, i + 1 == list.pieces.size())) {
                return refuse("holds an empty, \".\" or \"..\" segment, which no request path has");
            }
            if (literal.find('/') != std::string_view::npos) dynamicInSegment = false;
        } else {
            if (dynamicInSegment) return refuse("holds two placeholders, or a placeholder and \"*\", in one segment");
            dynamicInSegment = true;
        }
    }
    measureSegments(list, pattern.decoded_);

    // The variant for paths without the final "/": "/about/" as "/about",
    // "/blog/*" as "/blog" with an empty splat.
    const std::vector<Piece>& pieces = list.pieces;
    const std::size_t count = pieces.size();
    const bool endsInSplat = list.splat >= 0 && static_cast<std::size_t>(list.splat) + 1 == count;
    const std::size_t lastLiteral = endsInSplat ? count - 2 : count - 1;
    if (text != "/" && (!endsInSplat || count >= 2) && pieces[lastLiteral].kind == Kind::literal &&
        pattern.textOf(pieces[lastLiteral]).ends_with('/')) {
        Pieces variant;
        variant.pieces.assign(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(lastLiteral + 1));
        variant.splat = list.splat >= 0 && static_cast<std::size_t>(list.splat) < lastLiteral ? list.splat : -1;
        variant.bindsEmptySplat = endsInSplat;
        if (--variant.pieces.back().length == 0) variant.pieces.pop_back();
        if (!variant.pieces.empty()) {
            measureSegments(variant, pattern.decoded_);
            pattern.slashless_ = std::move(variant);
        }
    }
    return pattern;
}

// Sets each placeholder's head and tail: the literal bytes beside it up to
// the "/" before and after it.
void PathPattern::measureSegments(Pieces& list, std::string_view decoded) {
    std::vector<Piece>& pieces = list.pieces;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Piece& piece = pieces[i];
        if (piece.kind != Kind::placeholder) continue;
        piece.head = piece.tail = 0;
        if (i > 0 && pieces[i - 1].kind == Kind::literal) {
            const std::string_view before = decoded.substr(pieces[i - 1].start, pieces[i - 1].length);
            const std::size_t slash = before.rfind('/');
            piece.head = static_cast<std::uint32_t>(slash == std::string_view::npos ? before.size() : before.size() - slash - 1);
        }
        if (i + 1 < pieces.size() && pieces[i + 1].kind == Kind::literal) {
            const std::string_view after = decoded.substr(pieces[i + 1].start, pieces[i + 1].length);
            piece.tail = static_cast<std::uint32_t>(std::min(after.find('/'), after.size()));
        }
    }
}

bool PathPattern::binds(std::string_view name) const {
    if (name == "splat") return pieces_.splat >= 0;
    const auto at = std::lower_bound(namesInOrder_.begin(), namesInOrder_.end(), name,
                                     [&](std::uint32_t index, std::string_view sought) {
                                         return textOf(pieces_.pieces[index]) < sought;
                                     });
    return at != namesInOrder_.end() && textOf(pieces_.pieces[*at]) == name;
}

// What comes before the splat is matched from the path's start, what comes
// after it from the path's end, and the splat takes what lies between; each
// placeholder takes the rest of its path segment but for the literal bytes
// beside it in the pattern's segment. One pass over the path, no backtracking.
bool PathPattern::matchPieces(const Pieces& list, std::string_view path, PatternBindings* bindings) const {
    if (bindings) bindings->values.clear();
    auto bind = [&](const Piece& piece, std::string_view value) {
        if (bindings) bindings->values.emplace_back(textOf(piece), value);
    };
    const std::vector<Piece>& pieces = list.pieces;
    const std::size_t forwardEnd = list.splat >= 0 ? static_cast<std::size_t>(list.splat) : pieces.size();
    std::size_t position = 0;
    for (std::size_t i = 0; i < forwardEnd; ++i) {
        const Piece& piece = pieces[i];
        if (piece.kind == Kind::literal) {
            const std::string_view literal = textOf(piece);
            if (path.size() - position < literal.size() || path.substr(position, literal.size()) != literal) return false;
            position += literal.size();
        } else {
            const std::size_t segmentEnd = std::min(path.find('/', position), path.size());
            if (segmentEnd - position <= piece.tail) return false;
            const std::size_t valueEnd = segmentEnd - piece.tail;
            bind(piece, path.substr(position, valueEnd - position));
            position = valueEnd;
        }
    }
    if (list.splat < 0) {
        if (position != path.size()) return false;
        if (list.bindsEmptySplat && bindings) bindings->values.emplace_back("splat", "");
        return true;
    }
    std::size_t end = path.size();
    for (std::size_t i = pieces.size() - 1; i > forwardEnd; --i) {
        const Piece& piece = pieces[i];
        if (piece.kind == Kind::literal) {
            const std::string_view literal = textOf(piece);
            if (end - position < literal.size() || path.substr(end - literal.size(), literal.size()) != literal) return false;
            end -= literal.size();
        } else {
            if (end <= position) return false;
            const std::size_t slash = path.rfind('/', end - 1);
            if (slash == std::string_view::npos) return false;
            const std::size_t valueStart = slash + 1 + piece.head;
            if (valueStart < position || valueStart >= end) return false;
            bind(piece, path.substr(valueStart, end - valueStart));
            end = valueStart;
        }
    }
    if (bindings) bindings->values.emplace_back("splat", path.substr(position, end - position));
    return true;
}

bool PathPattern::matches(std::string_view path, PatternBindings* bindings) const {
    if (matchPieces(pieces_, path, bindings)) return true;
    if (path.size() > 1 && path.back() == '/') return matchPieces(pieces_, path.substr(0, path.size() - 1), bindings);
    if (slashless_ && !path.ends_with('/')) return matchPieces(*slashless_, path, bindings);
    return false;
}

std::string expandTarget(std::string_view target, const PatternBindings& bindings,
                         std::string (*encodeValue)(std::string_view)) {
    std::string out;
    out.reserve(target.size());
    for (std::size_t i = 0; i < target.size();) {
        const std::size_t nameLength = target[i] == ':' ? placeholderNameLength(target.substr(i + 1)) : 0;
        const std::string* value = nameLength ? bindings.find(target.substr(i + 1, nameLength)) : nullptr;
        if (value) {
            out += encodeValue(*value);
            i += 1 + nameLength;
        } else {
            const std::size_t next = target.find(':', i + 1 + nameLength);
            const std::size_t end = std::min(next, target.size());
            out.append(target.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

}  // namespace tovamere::site
