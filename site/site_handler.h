#pragma once
// The catch-all route: every request the route table gives no other handler
// is answered from the served folder, as decideAnswer settles and
// writeAnswer writes.

#include <string>

#include "http/handler.h"
#include "site/page_addition.h"

namespace tovamere::site {

// Serves `folder` ("" for the working directory). With an addition, HTML
// pages and folder listings carry it (its markup before a page's last
// "</body>", or at its end, and its fields); without one, pages go out as
// the files they are.
http::Handler makeSiteHandler(std::string folder, PageAddition addition = {});

}  // namespace tovamere::site
