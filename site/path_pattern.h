#pragma once
// URL path patterns as a site's _headers and _redirects files write them:
// literal text, ":name" placeholders that match one path segment, and one "*"
// (the splat) that matches any run of characters, "/" included.
//
// The two hosts that read these files agree on most of it and leave the rest
// unsaid; what this code settles, and why:
// - Letter case counts ("/About" is not "/about"), as Netlify documents;
//   Cloudflare says nothing either way.
// - A trailing "/" does not: "/about" matches "/about/" and "/about/" matches
//   "/about", as Netlify documents (it normalises the path before matching).
//   For a pattern ending in "/*" this makes "/blog/*" match "/blog" (and
//   "/blog/") with an empty splat. Cloudflare's own examples ("/trailing
//   /trailing/ 301") would then name the path they came from; the redirect
//   rules skip such a rule (see redirect_rules.h), so both read as meant.
// - A placeholder is ":" followed by a letter, then letters, digits and
//   underscores, and matches one or more characters up to the next "/"
//   (Cloudflare's rule; Netlify writes the same names). It may share its
//   segment with literal text ("/:slug.html"), but not with another
//   placeholder or the splat: either would leave the split ambiguous. A ":"
//   that no letter follows is literal text.
// - One "*" per pattern (Cloudflare's limit), anywhere ("/*.jpg" appears in
//   Cloudflare's examples; Netlify documents only "/path/*"). It matches
//   greedily: what follows it is matched at the path's end.
// - The text is written as in a URL ("%20" for a space, which Netlify asks
//   for) and matched against the request's decoded path, so escapes are
//   decoded once here; "%2A" and "%3A" write a literal "*" or ":".
// - A pattern names a path of this folder, so it begins with "/". An absolute
//   URL ("https://example.com/*", domain-level rules of both hosts) names a
//   host this local server never is and is not a usable pattern.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovamere::site {

// What a match bound: each placeholder's name (without its colon), and
// "splat" for the splat, with the decoded text it matched.
struct PatternBindings {
    std::vector<std::pair<std::string, std::string>> values;
    // The value bound to the name, or nullptr.
    const std::string* find(std::string_view name) const;
};

class PathPattern {
public:
    // The pattern written as `text`, or nullopt when it is no usable pattern;
    // then `whyNot`, if given, receives the reason as a fragment such as
    // `holds more than one "*"`.
    static std::optional<PathPattern> parse(std::string_view text, std::string* whyNot = nullptr);

    // True when the pattern matches the decoded, clean request path (it
    // begins with "/" and holds no query, "//", "." or ".." segment). The
    // bindings, if asked for, are replaced by the match's; nothing is
    // allocated when they are not.
    bool matches(std::string_view path, PatternBindings* bindings = nullptr) const;

    // True when a match binds the name: one of the placeholders, or "splat"
    // in a pattern with a splat.
    bool binds(std::string_view name) const;

    // As written in the file.
    const std::string& text() const { return text_; }

private:
    enum class Kind : std::uint8_t { literal, placeholder, splat };
    struct Piece {
        Kind kind = Kind::literal;
        std::uint32_t start = 0;   // of its text (decoded literal, or name) in decoded_
        std::uint32_t length = 0;
        std::uint32_t head = 0;    // placeholder: literal bytes before it in its segment
        std::uint32_t tail = 0;    // placeholder: literal bytes after it in its segment
    };
    struct Pieces {
        std::vector<Piece> pieces;
        int splat = -1;                // index of the splat, if any
        bool bindsEmptySplat = false;  // a splat was dropped: bind "splat" to ""
    };

    std::string_view textOf(const Piece& piece) const { return std::string_view(decoded_).substr(piece.start, piece.length); }
    bool matchPieces(const Pieces& list, std::string_view path, PatternBindings* bindings) const;
    static void measureSegments(Pieces& list, std::string_view decoded);

    std::string text_;
    std::string decoded_;  // literal text decoded, and placeholder names
    Pieces pieces_;
    std::vector<std::uint32_t> namesInOrder_;  // the placeholders' pieces, sorted by name
    // The pattern without its final "/" (and splat, if "/*" ended it), tried
    // for a path that does not end in "/"; empty when no such variant exists.
    std::optional<Pieces> slashless_;
};

// The length of the placeholder name at the start of `text` (the bytes after
// a colon): a letter, then letters, digits and underscores; 0 when no letter
// begins it.
std::size_t placeholderNameLength(std::string_view text);

// The target with every ":name" that the bindings bind replaced by
// encodeValue(value); the name is the longest run of name characters after
// the colon, so ":idx" is not ":id" followed by "x". A ":name" the bindings do
// not bind, like any other text, stays as written: targets are URLs, and URLs
// hold colons of their own ("https:", "a:b").
std::string expandTarget(std::string_view target, const PatternBindings& bindings,
                         std::string (*encodeValue)(std::string_view));

}  // namespace tovamere::site
