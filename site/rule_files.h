#pragma once
// What the site's two rule files, _headers and _redirects, share: the lines
// they are read in and the problems reported for lines that cannot be used.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovamere::site {

// A line of a rule file that was skipped, whole or in part.
struct RuleProblem {
    int line = 0;      // 1-based
    std::string text;  // what was wrong and what was skipped, as a user reads it
    friend bool operator==(const RuleProblem&, const RuleProblem&) = default;
};

// Calls visit(number, line) for every line of the text, numbered from 1: a
// UTF-8 byte-order mark at the start is dropped, lines end at LF, and a CR
// before the LF (or at the very end) is dropped.
template <class Visit>
void forEachRuleLine(std::string_view text, Visit&& visit) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        visit(++number, line);
    }
}

// True when the text holds a control character other than a tab (CR, LF,
// NUL, ESC, DEL, ...).
bool holdsControl(std::string_view text);

// The text in double quotes for a problem printed on the console: control
// characters shown as "?" (a line may hold anything, and the console must not
// take any of it as a command), and a long text cut to its first 60 bytes,
// at a character's start, followed by "...".
std::string quoted(std::string_view text);

}  // namespace tovamere::site
