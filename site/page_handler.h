#pragma once
// The catch-all route: HTML pages are served with the page addition in them,
// everything else goes to the static file service.

#include <string>

#include "http/handler.h"
#include "site/page_addition.h"
#include "site/served_files.h"

namespace tovamere::site {

// Without an addition, the static file service itself. With one: a path
// ending in ".html" or ".htm" in any letter case (or in "/", standing for its
// folder's "index.html") is opened under the name it gives and answered from
// the served folder with the addition's markup before the page's last
// "</body>", or after its end when it has none, and with its fields; whenever
// the page cannot be read, the static file service answers the request as it
// came.
http::Handler makePageHandler(ServedFolder servedFolder, http::Handler staticFileService, PageAddition addition);

}  // namespace tovamere::site
