#pragma once
// The static file service: answers a request with a file below the served
// folder, a redirect to the path's canonical form, a folder listing, or a
// plain-text error. Keeps no state between requests and caches nothing.

#include <string>

#include "web/handler.h"

namespace tovamere::web {

Handler makeStaticFileService(std::string servedFolder);

}  // namespace tovamere::web
