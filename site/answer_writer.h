#pragma once
// Writes an answer that decideAnswer settled: the fields, the status and the
// body, with conditional requests and ranges for a file's own answer.

#include "http/handler.h"
#include "site/answer.h"
#include "site/page_addition.h"
#include "site/served_files.h"

namespace tovamere::site {

// `addition` goes into pages and listings (its markup, its fields); a
// listing with an addition is composed anew for every request, with no
// Last-Modified and no 304, since a copy a browser kept from a run without
// the addition would lack it.
//
// The site's own fields come first and the answer's after them, except on a
// file, page or listing, whose Content-Type the site may set itself; a page's
// and listing's addition fields come last.
// The answer must outlive the task.
http::Task<void> writeAnswer(http::Response& response, const http::Request& request, ServedFiles& files,
                             Answer& answer, const PageAddition& addition);

}  // namespace tovamere::site
