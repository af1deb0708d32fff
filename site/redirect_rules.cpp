#include "site/redirect_rules.h"

#include <cassert>
#include <unordered_set>

#include "http/ascii.h"
#include "http/url.h"

namespace tovamere::site {

namespace {

bool isHex(char c) { return http::hexDigitValue(c) >= 0; }

bool escapesAreWellFormed(std::string_view text) {
    for (std::size_t percent = text.find('%'); percent != std::string_view::npos; percent = text.find('%', percent + 1)) {
        if (percent + 2 >= text.size() || !isHex(text[percent + 1]) || !isHex(text[percent + 2])) return false;
    }
    return true;
}

// A bound value as it goes into a URL: only unreserved characters (RFC 3986)
// and "/" stay, so that no value can end a path, begin a query or fragment,
// or split a query parameter.
std::string escapeBinding(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (kept) {
            out += c;
        } else {
            http::appendPercentEscape(out, byte);
        }
    }
    return out;
}

// A query parameter's key or value decoded as forms write them: "+" is a
// space. False for a malformed escape.
bool decodeQueryPart(std::string_view text, std::string& out) {
    if (!http::percentDecode(text, out)) return false;
    for (char& c : out) {
        if (c == '+') c = ' ';
    }
    return true;
}

bool startsWithScheme(std::string_view text, std::string_view scheme) {
    return text.size() >= scheme.size() && http::equalsIgnoringCase(text.substr(0, scheme.size()), scheme);
}

bool isHttpUrl(std::string_view text) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (startsWithScheme(text, scheme)) return text.size() > scheme.size() && text[scheme.size()] != '/';
    }
    return false;
}

bool isRedirectStatus(int status) { return status >= 301 && status <= 308 && status != 304 && status != 305 && status != 306; }

// The word's status (a number of three digits, "!" after it forcing), or 0.
int statusOf(std::string_view word, bool& forced) {
    forced = word.ends_with('!');
    if (forced) word.remove_suffix(1);
    if (word.size() != 3) return 0;
    int status = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

// Splits a target after expansion into its path, query (without "?"; absent
// when there is no "?") and fragment (with "#").
struct TargetParts {
    std::string_view path;
    std::optional<std::string_view> query;
    std::string_view fragment;
};

TargetParts partsOf(std::string_view target) {
    TargetParts parts;
    const std::size_t hash = target.find('#');
    parts.fragment = hash == std::string_view::npos ? std::string_view() : target.substr(hash);
    target = target.substr(0, hash);
    const std::size_t question = target.find('?');
    parts.path = target.substr(0, question);
    if (question != std::string_view::npos) parts.query = target.substr(question + 1);
    return parts;
}

// True when every query condition holds, binding the placeholders' values.
bool queryHolds(const std::vector<QueryCondition>& conditions, std::string_view rawQuery, PatternBindings& bindings) {
    std::string key, value;
    for (const QueryCondition& condition : conditions) {
        bool held = false;
        for (std::string_view rest = rawQuery; !held && !rest.empty();) {
            const std::size_t amp = rest.find('&');
            const std::string_view parameter = rest.substr(0, amp);
            rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
            const std::size_t equals = parameter.find('=');
            if (!decodeQueryPart(parameter.substr(0, equals), key) || key != condition.key) continue;
            const std::string_view rawValue = equals == std::string_view::npos ? std::string_view() : parameter.substr(equals + 1);
            if (!decodeQueryPart(rawValue, value)) continue;
            if (condition.bindsValue) {
                if (value.empty()) continue;
                bindings.values.emplace_back(condition.value, value);
                held = true;
            } else {
                held = value == condition.value;
            }
        }
        if (!held) return false;
    }
    return true;
}

}  // namespace

RedirectRules parseRedirectRules(std::string_view text, std::vector<RuleProblem>& problems) {
    RedirectRules rules;
    forEachRuleLine(text, [&](int number, std::string_view line) {
        auto problem = [&](std::string what) { problems.push_back({number, std::move(what)}); };
        std::vector<std::string_view> words;
        for (std::string_view rest = http::trimSpacesAndTabs(line); !rest.empty(); rest = http::trimSpacesAndTabs(rest)) {
            std::size_t end = 0;
            while (end < rest.size() && !http::isSpaceOrTab(rest[end])) ++end;
            if (rest.front() == '#') break;  // a comment to the line's end
            words.push_back(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        if (words.empty()) return;
        if (holdsControl(line)) {
            problem("the line holds a control character; rule skipped");
            return;
        }

        RedirectRule rule;
        rule.line = number;
        std::string whyNot;
        std::optional<PathPattern> from = PathPattern::parse(words[0], &whyNot);
        if (!from) {
            problem("pattern " + quoted(words[0]) + ' ' + whyNot + "; rule skipped");
            return;
        }
        rule.from = std::move(*from);

        std::size_t next = 1;
        std::unordered_set<std::string> queryNames;
        for (; next < words.size(); ++next) {
            const std::string_view word = words[next];
            const std::size_t equals = word.find('=');
            if (equals == std::string_view::npos || word.front() == '/' || isHttpUrl(word)) break;
            QueryCondition condition;
            const std::string_view rawValue = word.substr(equals + 1);
            const std::size_t nameLength = rawValue.starts_with(':') ? placeholderNameLength(rawValue.substr(1)) : 0;
            condition.bindsValue = nameLength > 0 && nameLength + 1 == rawValue.size();
            bool wellFormed = decodeQueryPart(word.substr(0, equals), condition.key);
            if (condition.bindsValue) {
                condition.value = rawValue.substr(1);
            } else {
                wellFormed = wellFormed && decodeQueryPart(rawValue, condition.value);
            }
            if (!wellFormed) {
                problem("query condition " + quoted(word) + " holds a \"%\" not followed by two hex digits; rule skipped");
                return;
            }
            if (condition.key.empty()) {
                problem("query condition " + quoted(word) + " names no parameter; rule skipped");
                return;
            }
            if (condition.bindsValue) {
                if (condition.value == "splat" || rule.from.binds(condition.value) ||
                    !queryNames.insert(condition.value).second) {
                    problem("query condition " + quoted(word) + " binds \":" + condition.value +
                            "\", which the rule binds already; rule skipped");
                    return;
                }
            }
            rule.query.push_back(std::move(condition));
        }
        if (next == words.size()) {
            problem(quoted(std::string_view(words.front().data(), words.back().data() + words.back().size() - words.front().data())) +
                    " has no target; a rule is a pattern, a target and an optional status; rule skipped");
            return;
        }

        const std::string_view to = words[next++];
        const bool toIsUrl = isHttpUrl(to);
        if (to.starts_with("//")) {
            problem("target " + quoted(to) + " begins with \"//\", which names another server; write the URL with "
                    "\"https:\" before it; rule skipped");
            return;
        }
        if (!to.starts_with('/') && !toIsUrl) {
            problem("target " + quoted(to) + " is neither a path beginning with \"/\" nor an http:// or https:// URL; "
                    "rule skipped");
            return;
        }
        if (!escapesAreWellFormed(to)) {
            problem("target " + quoted(to) + " holds a \"%\" not followed by two hex digits (write \"%25\" for a "
                    "percent sign); rule skipped");
            return;
        }
        for (char c : to) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                rule.to += c;
            } else {
                http::appendPercentEscape(rule.to, byte);
            }
        }

        if (next < words.size()) {
            bool forced = false;
            const int status = statusOf(words[next], forced);
            if (status != 0) {
                if (status != 200 && status != 404 && !isRedirectStatus(status)) {
                    problem("status " + quoted(words[next]) + " is not one this server answers with (200, 301, 302, "
                            "303, 307, 308 or 404); rule skipped");
                    return;
                }
                rule.status = status;
                rule.forced = forced;
                ++next;
            }
        }
        for (; next < words.size(); ++next) {
            const std::string_view word = words[next];
            const std::string_view key = word.substr(0, word.find('='));
            if (key.size() < word.size()) {
                for (std::string_view visitor : {"Country", "Language", "Role", "Cookie"}) {
                    if (http::equalsIgnoringCase(key, visitor)) {
                        problem(quoted(word) + " makes the rule apply to some visitors only, which a local server "
                                "cannot tell apart; rule skipped");
                        return;
                    }
                }
            }
            problem(quoted(word) + " after the target is no status (such as 301 or 200!) or option this server "
                    "knows; rule skipped");
            return;
        }

        if ((rule.status == 200 || rule.status == 404) && toIsUrl) {
            problem("status " + std::to_string(rule.status) + " answers with a file of this folder, and " + quoted(to) +
                    " is on another server; rule skipped");
            return;
        }
        rules.forcedCount_ += rule.forced ? 1 : 0;
        rules.rules_.push_back(std::move(rule));
    });
    return rules;
}

std::optional<RedirectMatch> RedirectRules::firstMatch(std::string_view path, std::string_view rawQuery,
                                                       bool forced) const {
    for (const RedirectRule& rule : rules_) {
        if (rule.forced != forced || !rule.from.matches(path)) continue;
        RedirectMatch match;
        rule.from.matches(path, &match.bindings);
        if (!queryHolds(rule.query, rawQuery, match.bindings)) continue;
        match.status = rule.status;
        match.line = rule.line;
        const std::string expanded = expandTarget(rule.to, match.bindings, escapeBinding);
        const TargetParts parts = partsOf(expanded);
        if (!isRedirectStatus(rule.status)) {
            const bool decoded = http::percentDecode(parts.path, match.target);
            assert(decoded && "targets are checked when read, and bound values are escaped");
            (void)decoded;
            return match;
        }
        match.passesQuery = !parts.query && rule.query.empty() && !rawQuery.empty();
        match.target = parts.path;
        if (match.passesQuery) {
            match.target += '?';
            // The request line holds no blanks or controls; should one come
            // anyway, it does not get into a header field.
            for (char c : rawQuery) {
                const auto byte = static_cast<unsigned char>(c);
                if (byte <= 0x20 || byte >= 0x7F) {
                    http::appendPercentEscape(match.target, byte);
                } else {
                    match.target += c;
                }
            }
        } else if (parts.query) {
            match.target += '?';
            match.target += *parts.query;
        }
        match.target += parts.fragment;
        if (!isHttpUrl(rule.to)) {
            const TargetParts location = partsOf(match.target);
            const std::optional<std::string> locationPath = http::percentDecode(location.path);
            if (locationPath == path && location.query.value_or("") == rawQuery) continue;  // leads back here
        }
        return match;
    }
    return std::nullopt;
}

}  // namespace tovamere::site
