#include "site/site_handler.h"

#include <memory>
#include <utility>

#include "platform/event_loop.h"
#include "http/loop_local.h"
#include "site/answer.h"
#include "site/answer_writer.h"
#include "site/served_files.h"
#include "site/site_path.h"
#include "site/site_rules.h"

namespace tovamere::site {

namespace {

// What each event loop keeps of the site, used by that loop's thread alone.
struct LoopSite {
    LoopSite(const std::string& folder, std::size_t entries) : files(folder, entries), rules(folder) {}
    ServedFiles files;
    SiteRulesCache rules;
};

}  // namespace

http::Handler makeSiteHandler(std::string folder, PageAddition addition) {
    const std::size_t entries = ServedFiles::defaultEntriesLimit(platform::usableProcessorCount());
    auto site = std::make_shared<http::LoopLocal<LoopSite>>([folder, entries] {
        return std::make_unique<LoopSite>(folder, entries);
    });
    return [site = std::move(site), addition = std::move(addition)](http::Response& response,
                                                                    http::Request& request) -> http::Task<void> {
        const SitePath path = SitePath::of(request.path());
        LoopSite& loop = site->of(request);
        // A change made before the request was sent is seen by it.
        loop.files.lookForChanges();
        const SiteRules& rules = loop.rules.current(loop.files);
        Answer answer = decideAnswer(request, path, loop.files, rules, !addition.empty());
        return writeAnswer(response, request, loop.files, std::move(answer), addition);
    };
}

}  // namespace tovamere::site
