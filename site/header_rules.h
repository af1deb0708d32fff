#pragma once
// A site's _headers file: blocks of a URL pattern on a line of its own and
// the header fields for the paths it matches on indented "Name: value" lines
// below it, in the format Netlify and Cloudflare Pages read:
//
//   # Cross-origin isolation for the whole site
//   /*
//     Cross-Origin-Opener-Policy: same-origin
//     Cross-Origin-Embedder-Policy: require-corp
//   /*.jpg
//     ! Cross-Origin-Embedder-Policy
//
// Where the hosts differ, or say nothing, this code settles:
// - Every matching block adds its fields, in file order. A name given more
//   than once (by several blocks, or twice in one) appears once, its values
//   joined by ", " (Cloudflare documents this), except Set-Cookie, whose
//   values cannot be joined (RFC 9110, section 5.3) and stay one field each.
// - "! Name" (Cloudflare's) removes what the blocks before it added for the
//   path; a later block may add the name again. Netlify does not know the
//   line; accepting it costs nothing there and lets Cloudflare's files work.
// - Placeholders and ":splat" of the block's pattern are replaced in its
//   values (Cloudflare documents this), with the matched text written as in a
//   URL: "%20" for a space, and never a control character.
// - Names the server frames or routes answers with are refused (see
//   refusedHeaderReason): a field that contradicted the server's own would
//   leave an answer a browser cannot read. Netlify ignores most of them too.
// - A line a host would not take either is skipped with a problem rather than
//   guessed at, so that what works here also works once published.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "site/path_pattern.h"
#include "site/rule_files.h"

namespace tovamere::site {

struct HeaderRuleField {
    std::string name;   // as written
    std::string value;  // trimmed; empty for a detach
    bool detach = false;          // "! Name"
    bool expands = false;         // the value names a placeholder of the block's pattern
    std::uint32_t nameId = 0;     // the same for every spelling of a name
};

struct HeaderRuleBlock {
    PathPattern pattern;
    std::vector<HeaderRuleField> fields;
    int line = 0;          // of the pattern
    bool expands = false;  // a field's value names a placeholder: matches bind
};

class HeaderRules {
public:
    // The fields for a response to the decoded, clean request path: every
    // matching block's fields in file order, joined and detached as above,
    // each name in the place where it first appeared. Nothing is allocated
    // for a path no block matches. Linear in the blocks and their fields.
    std::vector<std::pair<std::string, std::string>> fieldsFor(std::string_view path) const;

    bool empty() const { return blocks_.empty(); }
    const std::vector<HeaderRuleBlock>& blocks() const { return blocks_; }

private:
    friend HeaderRules parseHeaderRules(std::string_view text, std::vector<RuleProblem>& problems);

    std::vector<HeaderRuleBlock> blocks_;
    std::uint32_t nameCount_ = 0;
    std::uint32_t setCookieId_ = UINT32_MAX;
};

// The rules of a _headers file's text. Every line that cannot be used is
// skipped, with one problem appended for it (a block whose pattern cannot be
// used is skipped with its fields, with one problem for the pattern's line);
// the rest applies.
HeaderRules parseHeaderRules(std::string_view text, std::vector<RuleProblem>& problems);

// Why a _headers file may not set this field (the name compared without
// regard to case): a sentence fragment such as "is set by the server and
// cannot be set here"; "" when it may.
std::string_view refusedHeaderReason(std::string_view name);

}  // namespace tovamere::site
