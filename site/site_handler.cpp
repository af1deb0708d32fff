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

// Decides, then writes: the answer stays in this frame while it is written.
http::Task<void> answerRequest(http::Response& response, const http::Request& request, LoopSite& loop,
                               const PageAddition& addition) {
    // A change made before the request was sent is seen by it.
    loop.files.lookForChanges();
    const SiteRules& rules = loop.rules.current(loop.files);
    Answer answer = decideAnswer(request, SitePath::of(request), loop.files, rules, !addition.empty());
    co_await writeAnswer(response, request, loop.files, answer, addition);
}

}  // namespace

http::Handler makeSiteHandler(std::string folder, PageAddition addition) {
    const std::size_t entries = ServedFiles::defaultEntriesLimit(platform::usableProcessorCount());
    auto site = std::make_shared<http::LoopLocal<LoopSite>>([folder, entries] {
        return std::make_unique<LoopSite>(folder, entries);
    });
    // The addition lives with the handler, for as long as the route table.
    return [site = std::move(site), addition = std::move(addition)](http::Response& response,
                                                                    http::Request& request) -> http::Task<void> {
        return answerRequest(response, request, site->of(request), addition);
    };
}

}  // namespace tovamere::site
