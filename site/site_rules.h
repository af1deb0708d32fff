#pragma once
// What a site declares for its own serving, in the plain-text files static
// hosts read at its root: `_headers` (fields to add to answers by path) and
// `_redirects` (redirects and rewrites by path). They are read at start and
// again after a change, and a line that cannot be used is told once on the
// console, with its line number, and skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "site/header_rules.h"
#include "site/redirect_rules.h"
#include "site/served_files.h"

namespace tovamere::site {

inline constexpr std::string_view headersFileName = "_headers";
inline constexpr std::string_view redirectsFileName = "_redirects";
// Read up to this much of each; a site's rules are a few kilobytes.
inline constexpr std::size_t siteRulesFileLimit = 1024 * 1024;

struct SiteRules {
    HeaderRules headers;
    RedirectRules redirects;
};

// The rules of the file's text, each problem told on the console once for
// this text (`file` names it there).
HeaderRules headerRulesOf(std::string_view file, std::string_view text);
RedirectRules redirectRulesOf(std::string_view file, std::string_view text);

// What a file at the folder's root holds now: its text (at most
// siteRulesFileLimit bytes), or none when it is missing, a folder or
// unreadable.
std::optional<std::string> readRootFile(const std::string& folder, std::string_view name);

// Reads both files now, so that a line that cannot be used is told on the
// console at start rather than at the first request.
void checkSiteRules(const std::string& folder);

// A loop's copy of the rules. Where the served files get change reports at
// once, it is read again only after a report; elsewhere the files' sizes and
// times are looked at for every request.
class SiteRulesCache {
public:
    explicit SiteRulesCache(std::string folder) : folder_(std::move(folder)) {}

    // The rules as the files held them when the request came in; `files`
    // has looked for changes already.
    const SiteRules& current(ServedFiles& files) {
        if (read_ && trusted_ && changesSeen_ == files.changesSeen()) return rules_;
        return readAgain(files);
    }

private:
    struct Stamp {
        bool exists = false;
        std::int64_t size = 0;
        platform::FileTime modified;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    Stamp stampOf(std::string_view name) const;
    const SiteRules& readAgain(ServedFiles& files);

    std::string folder_;
    bool read_ = false;     // read at least once
    bool trusted_ = false;  // changes to them are reported
    std::uint64_t changesSeen_ = 0;
    Stamp headersStamp_;
    Stamp redirectsStamp_;
    SiteRules rules_;
};

}  // namespace tovamere::site
