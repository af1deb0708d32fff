#pragma once
// What answers a request to the site, decided before a byte is written: a
// file, a page, a folder listing, a redirect or a plain-text error, with its
// status, the name whose type it carries, its coding and the site's own
// fields. Every rule of what a folder serves is a step of `decideAnswer`;
// `writeAnswer` (answer_writer.h) only writes what was decided.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.h"
#include "site/served_files.h"
#include "site/site_path.h"

namespace tovamere::site {

struct SiteRules;

// How a file's stored bytes are coded.
enum class ContentCoding : std::uint8_t { identity, gzip, br };

// As Content-Encoding and Accept-Encoding name it.
constexpr std::string_view codingName(ContentCoding coding) {
    switch (coding) {
        case ContentCoding::gzip: return "gzip";
        case ContentCoding::br: return "br";
        case ContentCoding::identity: break;
    }
    return "identity";
}

struct Answer {
    enum class Kind : std::uint8_t {
        file,      // a file's bytes; conditions and ranges apply when the status is 200
        page,      // an HTML page, the page addition in it
        listing,   // a folder's listing
        redirect,  // a Location and a 3xx status, no body
        error,     // a plain-text answer
    };
    Kind kind = Kind::error;
    int status = 404;
    // The file of a file or page answer, the folder of a listing.
    std::shared_ptr<ServedFile> file;
    // A page's bytes, when it is composed in memory: kept with the file, or
    // read for this answer. Neither: it goes out from its file, the addition
    // at `markerAt`.
    std::optional<std::string_view> keptPage;
    std::optional<std::string> readPage;
    std::int64_t markerAt = 0;
    std::string location;   // redirect
    std::string_view text;  // error: the body's text, a line feed follows
    // File: how the stored bytes are coded, the name whose extension gives
    // the type (the file's own, or the name inside a precompressed one), and
    // whether the answer depends on the request's Accept-Encoding. The name
    // is a part of the file's own, which the answer holds.
    ContentCoding coding = ContentCoding::identity;
    std::string_view typeName;
    bool variesByCoding = false;
    // The site's own fields for this path.
    std::vector<std::pair<std::string, std::string>> fields;

    // A page's bytes in memory, when it has them.
    std::optional<std::string_view> pageBytes() const {
        if (keptPage) return keptPage;
        if (readPage) return std::string_view(*readPage);
        return std::nullopt;
    }
};

// What the site answers to a request for `path` (the request's own path, in
// the site's form). `pages`: HTML files are answered as pages (the page
// addition goes into them), else as files. Opens what it needs through
// `files`; the answer holds what it opened.
//
// The order, as static hosts document it: the site's forced rules; the
// folder's files as requested (a page first, where pages are on), then the
// same name with ".html" (a clean URL, GET and HEAD only); the site's other
// rules; the site's "404.html" (GET and HEAD only); the plain 404. A rule's
// path goes through the same checks as a requested one.
Answer decideAnswer(const http::Request& request, const SitePath& path, ServedFiles& files, const SiteRules& rules,
                    bool pages);

}  // namespace tovamere::site
