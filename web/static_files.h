#pragma once
// The static file service: answers a request with a file below the served
// folder, a redirect to the path's canonical form, a folder listing, or a
// plain-text error. Keeps no state between requests and caches nothing.

#include <string>

#include "web/handler.h"
#include "web/page_addition.h"
#include "web/served_files.h"

namespace tovamere::web {

// A folder listing carries the addition's markup at the end of its body and
// its fields. Such a listing is composed anew for every request, like the
// page handler's pages, with no Last-Modified and no 304: a copy that a
// browser kept from a run without the addition would lack the markup.
Handler makeStaticFileService(ServedFolder servedFolder, PageAddition listingAddition = {});

}  // namespace tovamere::web
