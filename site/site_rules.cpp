#include "site/site_rules.h"

#include <functional>
#include <map>
#include <mutex>

#include "http/log.h"
#include "site/open_in_folder.h"

namespace tovamere::site {

namespace {

// Every loop reads the files for itself; a problem is told once per text of
// the file, whichever loop reads it first, and again once the text changes.
void tellProblemsOnce(std::string_view file, std::string_view text, const std::vector<RuleProblem>& problems) {
    static std::mutex told;
    static std::map<std::string, std::size_t, std::less<>> lastToldText;
    const std::size_t hash = std::hash<std::string_view>{}(text);
    {
        const std::lock_guard lock(told);
        auto [at, added] = lastToldText.try_emplace(std::string(file), hash);
        if (!added && at->second == hash) return;
        at->second = hash;
    }
    for (const RuleProblem& problem : problems) {
        http::logEntry(std::string(file) + " line " + std::to_string(problem.line) + ": " + problem.text);
    }
}

std::string rootPath(const std::string& folder, std::string_view name) {
    return platform::joinPath(folderPathOf(folder), std::string(name));
}

}  // namespace

HeaderRules headerRulesOf(std::string_view file, std::string_view text) {
    std::vector<RuleProblem> problems;
    HeaderRules rules = parseHeaderRules(text, problems);
    tellProblemsOnce(file, text, problems);
    return rules;
}

RedirectRules redirectRulesOf(std::string_view file, std::string_view text) {
    std::vector<RuleProblem> problems;
    RedirectRules rules = parseRedirectRules(text, problems);
    tellProblemsOnce(file, text, problems);
    return rules;
}

std::optional<std::string> readRootFile(const std::string& folder, std::string_view name) {
    platform::FsOutcome<platform::File> opened = platform::openForReading(rootPath(folder, name));
    if (!opened.ok()) return std::nullopt;
    // A folder, or a file that fails part-way, declares nothing.
    return platform::readUpTo(opened.value(), siteRulesFileLimit, 16 * 1024);
}

void checkSiteRules(const std::string& folder) {
    if (std::optional<std::string> text = readRootFile(folder, headersFileName)) {
        (void)headerRulesOf(headersFileName, *text);
    }
    if (std::optional<std::string> text = readRootFile(folder, redirectsFileName)) {
        (void)redirectRulesOf(redirectsFileName, *text);
    }
}

SiteRulesCache::Stamp SiteRulesCache::stampOf(std::string_view name) const {
    platform::FsOutcome<platform::FileInfo> info = platform::pathInfo(rootPath(folder_, name));
    if (!info.ok() || info.value().isFolder) return {};
    return Stamp{true, info.value().size, info.value().modified};
}

const SiteRules& SiteRulesCache::readAgain(ServedFiles& files) {
    // The watch comes first: a change after it is reported, one before it
    // is in what is read below.
    const bool reported = read_ && trusted_;
    trusted_ = files.watchFolderFiles({headersFileName, redirectsFileName});
    changesSeen_ = files.changesSeen();

    // After a report the files are read again whatever their stamps say: a
    // file's time may not move between two quick writes of the same size.
    const Stamp headers = stampOf(headersFileName);
    if (!read_ || reported || headers != headersStamp_) {
        headersStamp_ = headers;
        const std::optional<std::string> text = readRootFile(folder_, headersFileName);
        rules_.headers = text ? headerRulesOf(headersFileName, *text) : HeaderRules{};
    }
    const Stamp redirects = stampOf(redirectsFileName);
    if (!read_ || reported || redirects != redirectsStamp_) {
        redirectsStamp_ = redirects;
        const std::optional<std::string> text = readRootFile(folder_, redirectsFileName);
        rules_.redirects = text ? redirectRulesOf(redirectsFileName, *text) : RedirectRules{};
    }
    read_ = true;
    return rules_;
}

}  // namespace tovamere::site
