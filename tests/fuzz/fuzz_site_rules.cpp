// Any text read as both a _headers and a _redirects file, matched against
// paths made from its own patterns: problems name a line of the text and
// hold no control character; every field name is a token and no value holds
// a control character but tab; a rewrite or 404 serves a path beginning with
// "/"; a Location is visible ASCII; a match binds what its pattern names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/ascii.h"
#include "http/url.h"
#include "site/header_rules.h"
#include "site/redirect_rules.h"

using namespace tovamere::site;

namespace {

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!tovamere::http::isTokenChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool isVisibleAscii(std::string_view text) {
    for (char c : text) {
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    return true;
}

// A path the pattern written on the line is likely to match: its first word
// with "*" and placeholders filled in.
std::string pathFrom(std::string_view line) {
    line = line.substr(0, line.find_first_of(" \t"));
    std::string path;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '*') {
            path += "s/t";
        } else if (line[i] == ':' && placeholderNameLength(line.substr(i + 1)) > 0) {
            path += 'v';
            i += placeholderNameLength(line.substr(i + 1));
        } else {
            path += line[i];
        }
    }
    return tovamere::http::percentDecode(path).value_or(path);
}

void check(const std::vector<RuleProblem>& problems, int lines) {
    for (const RuleProblem& problem : problems) {
        if (problem.line < 1 || problem.line > lines || problem.text.empty()) __builtin_trap();
        if (holdsControl(problem.text)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<RuleProblem> headerProblems, redirectProblems;
    const HeaderRules headers = parseHeaderRules(text, headerProblems);
    const RedirectRules redirects = parseRedirectRules(text, redirectProblems);

    std::vector<std::string> paths = {"/", "/index.html", "/a/b/"};
    int lines = 0;
    forEachRuleLine(text, [&](int number, std::string_view line) {
        lines = number;
        const std::string_view word = tovamere::http::trimSpacesAndTabs(line);
        if (word.starts_with('/') && paths.size() < 24) {
            paths.push_back(pathFrom(word));
            paths.push_back(paths.back() + '/');
        }
    });
    check(headerProblems, lines);
    check(redirectProblems, lines);

    for (const RedirectRule& rule : redirects.rules()) {
        if ((rule.status == 200 || rule.status == 404) && !rule.to.starts_with('/')) __builtin_trap();
        if (!isVisibleAscii(rule.to)) __builtin_trap();
    }
    for (const std::string& path : paths) {
        for (const auto& [name, value] : headers.fieldsFor(path)) {
            if (!isToken(name) || holdsControl(value)) __builtin_trap();
        }
        for (const HeaderRuleBlock& block : headers.blocks()) {
            PatternBindings bindings;
            const bool matched = block.pattern.matches(path, &bindings);
            if (matched != block.pattern.matches(path)) __builtin_trap();
            for (const auto& [name, value] : bindings.values) {
                if (!block.pattern.binds(name)) __builtin_trap();
                if (!isVisibleAscii(expandTarget(":" + name, bindings, tovamere::http::escapePath))) __builtin_trap();
            }
        }
        for (std::string_view query : {"", "id=1&q=a+b%20c", "x"}) {
            for (bool forced : {true, false}) {
                const std::optional<RedirectMatch> match = redirects.firstMatch(path, query, forced);
                if (!match) continue;
                if (match->line < 1 || match->line > lines) __builtin_trap();
                if (match->status == 200 || match->status == 404) {
                    if (!match->target.starts_with('/')) __builtin_trap();
                } else if (!isVisibleAscii(match->target) || match->target.empty()) {
                    __builtin_trap();
                }
            }
        }
    }
    return 0;
}
