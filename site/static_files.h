#pragma once
// The static file service: answers a request with a file below the served
// folder, a redirect to the path's canonical form, a folder listing, or a
// plain-text error. What it keeps between requests (open files, their bytes,
// listings) lives in the served folder's per-loop sets (served_files.h).

#include <string>

#include "http/handler.h"
#include "site/page_addition.h"
#include "site/served_files.h"

namespace tovamere::site {

// A folder listing carries the addition's markup at the end of its body and
// its fields. Such a listing is composed anew for every request, like the
// page handler's pages, with no Last-Modified and no 304: a copy that a
// browser kept from a run without the addition would lack the markup.
http::Handler makeStaticFileService(ServedFolder servedFolder, PageAddition listingAddition = {});

}  // namespace tovamere::site
