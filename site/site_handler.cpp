#include "site/site_handler.h"

#include <utility>

#include "site/answer.h"
#include "site/answer_writer.h"
#include "site/site_path.h"
#include "site/site_rules.h"

namespace tovamere::site {

http::Handler makeSiteHandler(ServedFolder servedFolder, PageAddition addition) {
    return [servedFolder = std::move(servedFolder), addition = std::move(addition)](
               http::Response& response, http::Request& request) -> http::Task<void> {
        const SitePath path = SitePath::of(request.path());
        ServedFiles& files = servedFolder->of(request);
        // A change made before the request was sent is seen by it.
        files.lookForChanges();
        static const SiteRules none;
        Answer answer = decideAnswer(request, path, files, none, !addition.empty());
        return writeAnswer(response, request, files, std::move(answer), addition);
    };
}

}  // namespace tovamere::site
