#pragma once
// A site's _redirects file, in the format Netlify and Cloudflare Pages read:
// one rule a line,
//
//   FROM [KEY=VALUE ...] TO [STATUS[!]]
//
//   /*                  /index.html          200
//   /news/:year/*       /blog/:year/:splat   302
//   /store id=:id       /products/:id        301
//   /app/*              /app/index.html      200!
//
// FROM is a path pattern (path_pattern.h); KEY=VALUE words are conditions
// on the request's query (Netlify's): the parameter KEY must be present and
// equal VALUE, or, for VALUE ":name", hold a non-empty value that TO may use
// as ":name". TO is a path beginning with "/" or, for a redirect, an http://
// or https:// URL. STATUS is one of 200 (a rewrite: the file TO names answers,
// the browser's URL stays), 301, 302, 303, 307, 308 (a redirect to TO) or 404
// (the file TO names answers with status 404); "!" forces the rule.
//
// Where the hosts differ, or say nothing, this code settles:
// - The default status is 301, Netlify's (the format is Netlify's first;
//   Cloudflare Pages chose 302).
// - A rule applies only where no file answers the path, unless forced with
//   "!" (Netlify's shadowing; on Cloudflare every rule is forced). The caller
//   asks for forced rules before it looks for a file and for the others after.
// - A 200 or 404 rule serves a file of this folder: its TO is a path, never a
//   URL of another server (Netlify proxies those; a folder cannot).
// - A redirect that would name the very URL asked for is skipped, and the
//   next rule is tried: with a trailing "/" not counting in patterns, the
//   hosts' own examples ("/trailing /trailing/ 301") would otherwise send the
//   browser round in a loop.
// - The request's query goes onto a redirect's Location as Netlify documents
//   ("passes on all query string parameters"), unless TO has a query of its
//   own ("?" in TO, even an empty one) or the rule has query conditions: then
//   TO says what the query becomes, as in Netlify's own example, where
//   "/store?id=x" goes to "/blog/x". A rewrite's or 404's file is found by
//   TO's path alone; the browser keeps the URL it asked for, query and all.
// - Country, Language, Role and Cookie conditions (Netlify's, some of them
//   Cloudflare's too) make a rule apply to some visitors only, which a local
//   server cannot tell apart: such a rule is skipped with a problem, as is
//   any word the format does not define.
// - "#" at the start of a word begins a comment to the line's end (Netlify);
//   a "#" inside TO is its fragment (Cloudflare's "/page2/#fragment").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/path_pattern.h"
#include "site/rule_files.h"

namespace tovamere::site {

struct QueryCondition {
    std::string key;    // decoded
    std::string value;  // decoded: what the parameter must equal, or the placeholder's name
    bool bindsValue = false;
};

struct RedirectRule {
    PathPattern from;
    std::vector<QueryCondition> query;
    std::string to;  // as written, with bytes beyond ASCII percent-encoded
    int status = 301;
    bool forced = false;
    int line = 0;
};

struct RedirectMatch {
    int status = 0;  // 200, 301, 302, 303, 307, 308 or 404
    int line = 0;    // the rule's line in _redirects
    // What FROM and the query conditions bound.
    PatternBindings bindings;
    // For a redirect, whether the request's query was passed on (see above).
    bool passesQuery = false;
    // For a redirect, the Location value: TO with the bound values
    // percent-encoded (anything but letters, digits, "-", ".", "_", "~" and,
    // in a splat, "/"), and the request's query where it is passed on.
    // For 200 and 404, the decoded path of the file in the served folder,
    // TO's query and fragment left out: it goes through the same cleaning as
    // a requested path before it is opened.
    std::string target;
};

class RedirectRules {
public:
    // The first rule in file order with that forcing whose FROM matches the
    // decoded, clean request path and whose query conditions hold for the
    // request's raw query (the part after "?", "" for none), skipping
    // redirects that lead back to the URL asked for. Nothing is allocated
    // until a rule matches; linear in the rules.
    std::optional<RedirectMatch> firstMatch(std::string_view path, std::string_view rawQuery, bool forced) const;

    bool empty() const { return rules_.empty(); }
    bool hasForced() const { return forcedCount_ > 0; }
    bool hasUnforced() const { return rules_.size() > forcedCount_; }
    const std::vector<RedirectRule>& rules() const { return rules_; }

private:
    friend RedirectRules parseRedirectRules(std::string_view text, std::vector<RuleProblem>& problems);

    std::vector<RedirectRule> rules_;
    std::size_t forcedCount_ = 0;
};

// The rules of a _redirects file's text. Every line that cannot be used is
// skipped with one problem appended for it; the rest applies.
RedirectRules parseRedirectRules(std::string_view text, std::vector<RuleProblem>& problems);

}  // namespace tovamere::site
