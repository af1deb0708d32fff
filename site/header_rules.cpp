#include "site/header_rules.h"

#include <optional>
#include <unordered_map>

#include "http/ascii.h"
#include "http/url.h"

namespace tovamere::site {

namespace {

// "https://host/..." and the like: a URL pattern, not a "Name: value" line.
bool looksLikeUrl(std::string_view text) {
    const std::size_t colon = text.find(':');
    return colon != std::string_view::npos && text.substr(colon).starts_with("://");
}

// True when the value names a placeholder that the pattern binds.
bool namesPlaceholderOf(std::string_view value, const PathPattern& pattern) {
    for (std::size_t colon = value.find(':'); colon != std::string_view::npos; colon = value.find(':', colon + 1)) {
        const std::size_t length = placeholderNameLength(value.substr(colon + 1));
        if (length && pattern.binds(value.substr(colon + 1, length))) return true;
    }
    return false;
}

constexpr std::string_view setByServer = "is set by the server and cannot be set here";

}  // namespace

std::string_view refusedHeaderReason(std::string_view name) {
    // The fields that frame an answer or the connection, or that answer
    // ranges, conditions and codings, which the server decides per request.
    static constexpr std::string_view framing[] = {
        "Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive", "Proxy-Connection", "Upgrade",
        "TE", "Trailer", "Content-Range", "Accept-Ranges", "Date", "Content-Encoding",
    };
    for (std::string_view refused : framing) {
        if (http::equalsIgnoringCase(name, refused)) return setByServer;
    }
    if (http::equalsIgnoringCase(name, "Location")) {
        return "is set by the server for redirects, which go in the _redirects file";
    }
    if (http::equalsIgnoringCase(name, "Last-Modified") || http::equalsIgnoringCase(name, "ETag")) {
        return "would mislead conditional requests, which the server answers from the file itself";
    }
    return {};
}

HeaderRules parseHeaderRules(std::string_view text, std::vector<RuleProblem>& problems) {
    HeaderRules rules;
    std::unordered_map<std::string, std::uint32_t> ids;  // every name met, in lower case
    auto idOf = [&](std::string_view name) {
        return ids.try_emplace(http::asciiLower(name), static_cast<std::uint32_t>(ids.size())).first->second;
    };
    enum class Block { none, open, skipped } block = Block::none;

    forEachRuleLine(text, [&](int number, std::string_view line) {
        auto problem = [&](std::string what) { problems.push_back({number, std::move(what)}); };
        const std::string_view content = http::trimSpacesAndTabs(line);
        if (content.empty() || content.front() == '#') return;

        if (!http::isSpaceOrTab(line.front())) {
            // A pattern line, unless it is a field that lost its indentation.
            const std::size_t colon = content.find(':');
            if (content.front() == '!' ||
                (colon != std::string_view::npos && http::isToken(http::trimSpacesAndTabs(content.substr(0, colon))) &&
                 !looksLikeUrl(content))) {
                problem(quoted(content) + " is not indented; header lines go indented below their URL pattern; line skipped");
                return;
            }
            std::string whyNot;
            std::optional<PathPattern> pattern = PathPattern::parse(content, &whyNot);
            if (!pattern) {
                problem("pattern " + quoted(content) + ' ' + whyNot + "; block skipped");
                block = Block::skipped;
                return;
            }
            rules.blocks_.push_back({std::move(*pattern), {}, number});
            block = Block::open;
            return;
        }

        if (block == Block::skipped) return;  // its pattern's problem said so
        if (block == Block::none) {
            problem(quoted(content) + " comes before any URL pattern; line skipped");
            return;
        }
        HeaderRuleBlock& current = rules.blocks_.back();
        if (content.front() == '!') {
            const std::string_view name = http::trimSpacesAndTabs(content.substr(1));
            if (!http::isToken(name)) {
                problem(quoted(content) + " does not name a header to remove; line skipped");
                return;
            }
            current.fields.push_back({std::string(name), {}, true, false, idOf(name)});
            return;
        }
        const std::size_t colon = content.find(':');
        if (content.front() == '/' || looksLikeUrl(content)) {
            problem(quoted(content) + " is indented, but URL patterns begin at the start of a line; line skipped");
            return;
        }
        if (colon == std::string_view::npos) {
            problem(quoted(content) + " is no \"Name: value\" line; line skipped");
            return;
        }
        const std::string_view name = http::trimSpacesAndTabs(content.substr(0, colon));
        const std::string_view value = http::trimSpacesAndTabs(content.substr(colon + 1));
        if (!http::isToken(name)) {
            problem(quoted(name) + " is no valid header name; field skipped");
            return;
        }
        if (const std::string_view reason = refusedHeaderReason(name); !reason.empty()) {
            problem(quoted(name) + ' ' + std::string(reason) + "; field skipped");
            return;
        }
        if (holdsControl(value)) {
            problem("the value of " + quoted(name) + " holds a control character; field skipped");
            return;
        }
        const bool expands = namesPlaceholderOf(value, current.pattern);
        current.expands = current.expands || expands;
        current.fields.push_back({std::string(name), std::string(value), false, expands, idOf(name)});
    });

    rules.nameCount_ = static_cast<std::uint32_t>(ids.size());
    if (const auto setCookie = ids.find("set-cookie"); setCookie != ids.end()) rules.setCookieId_ = setCookie->second;
    return rules;
}

std::vector<std::pair<std::string, std::string>> HeaderRules::fieldsFor(std::string_view path) const {
    std::vector<std::pair<std::string, std::string>> out;
    // Per name: where its joined field is in `out` (-1: none now), and the
    // size of `out` when it was last removed (its fields before that go).
    struct NameState {
        std::int64_t at = -1;
        std::size_t removedBefore = 0;
    };
    std::vector<NameState> state;
    std::vector<std::uint32_t> idAt;  // the name id of each field in `out`
    PatternBindings bindings;
    bool removedAny = false;

    for (const HeaderRuleBlock& block : blocks_) {
        if (block.fields.empty()) continue;
        if (!block.pattern.matches(path, block.expands ? &bindings : nullptr)) continue;
        if (state.empty()) state.resize(nameCount_);
        for (const HeaderRuleField& field : block.fields) {
            NameState& name = state[field.nameId];
            if (field.detach) {
                name = {-1, out.size()};
                removedAny = true;
                continue;
            }
            std::string value = field.expands ? expandTarget(field.value, bindings, http::escapePath) : field.value;
            if (name.at >= 0 && field.nameId != setCookieId_) {
                std::string& joined = out[static_cast<std::size_t>(name.at)].second;
                joined += ", ";
                joined += value;
            } else {
                name.at = static_cast<std::int64_t>(out.size());
                out.emplace_back(field.name, std::move(value));
                idAt.push_back(field.nameId);
            }
        }
    }
    if (removedAny) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (i < state[idAt[i]].removedBefore) continue;
            if (kept != i) out[kept] = std::move(out[i]);
            ++kept;
        }
        out.resize(kept);
    }
    return out;
}

}  // namespace tovamere::site
