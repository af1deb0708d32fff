#include "site/answer.h"

#include <algorithm>
#include <array>
#include <limits>

#include "http/accept_encoding.h"
#include "http/ascii.h"
#include "site/folder_listing.h"
#include "site/page_marker.h"
#include "site/site_rules.h"

namespace tovamere::site {

namespace {

using Kind = Answer::Kind;

constexpr std::string_view indexName = "index.html";
constexpr std::string_view indexSuffix = "/index.html";
constexpr std::string_view notFoundPage = "/404.html";
constexpr std::string_view cleanUrlSuffix = ".html";
constexpr std::array<std::string_view, 2> pageSuffixes = {".html", ".htm"};
// Precompressed files: "NAME.EXT.gz" or "NAME.EXT.br" where EXT is a type
// browsers load as a resource (a game's data and symbols among them). Pages
// are not among them: the addition cannot go into coded bytes.
constexpr std::array<std::pair<std::string_view, ContentCoding>, 2> codingSuffixes = {{
    {".gz", ContentCoding::gzip},
    {".br", ContentCoding::br},
}};
constexpr std::array<std::string_view, 11> precompressedExtensions = {
    ".js", ".mjs", ".cjs", ".wasm", ".json", ".css", ".svg", ".xml", ".txt", ".data", ".map",
};
// Pages up to this size are composed in memory; larger ones are sent
// straight from their file around the addition, so that a large page costs
// no more memory than a small one.
constexpr std::int64_t composedInMemory = ServedFiles::fromMemoryLimit;

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && http::equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// In any letter case: Windows opens "INDEX.HTM" under any spelling, and
// folders made by older tools are full of such names.
bool isPageName(std::string_view path) {
    return std::any_of(pageSuffixes.begin(), pageSuffixes.end(),
                       [path](std::string_view suffix) { return endsWithIgnoringCase(path, suffix); });
}

bool isGetOrHead(const http::Request& request) { return request.method() == "GET" || request.method() == "HEAD"; }

Answer errorAnswer(int status, std::string_view text) {
    Answer answer;
    answer.kind = Kind::error;
    answer.status = status;
    answer.text = text;
    return answer;
}

Answer openFailureAnswer(OpenFailure failure) {
    switch (failure) {
        case OpenFailure::notFound: return errorAnswer(404, "404 page not found");
        case OpenFailure::permissionDenied: return errorAnswer(403, "403 Forbidden");
        case OpenFailure::none:
        case OpenFailure::invalidPath:
        case OpenFailure::other: break;
    }
    return errorAnswer(500, "500 Internal Server Error");
}

bool isNotFound(const Answer& answer) { return answer.kind == Kind::error && answer.status == 404; }

// A relative location, which the browser resolves against the URL it asked
// for; the query goes along as it arrived.
Answer relativeRedirect(const http::Request& request, std::string_view target) {
    Answer answer;
    answer.kind = Kind::redirect;
    answer.status = 301;
    answer.location = linkEncoding(target);
    if (!request.rawQuery().empty()) {
        answer.location += '?';
        answer.location += request.rawQuery();
    }
    return answer;
}

// The request's Accept-Encoding fields as one list.
std::string acceptedCodings(const http::Request& request) {
    std::string list;
    for (const http::RequestField& field : request.fields()) {
        if (!http::equalsIgnoringCase(field.name, "Accept-Encoding")) continue;
        if (!list.empty()) list += ", ";
        list += field.value;
    }
    return list;
}

// A file's own answer; a precompressed one is sent with its coding, and
// typed by the name inside, when the request takes that coding.
Answer fileAnswer(const http::Request& request, std::shared_ptr<ServedFile> file, int status) {
    Answer answer;
    answer.kind = Kind::file;
    answer.status = status;
    const std::string_view name = file->info.name;
    answer.typeName = name;
    // Both suffixes are a dot and two letters.
    const bool mayBeCoded = name.size() > 3 && name[name.size() - 3] == '.';
    for (const auto& [suffix, coding] : codingSuffixes) {
        if (!mayBeCoded || !endsWithIgnoringCase(name, suffix)) continue;
        const std::string_view inner = name.substr(0, name.size() - suffix.size());
        for (std::string_view extension : precompressedExtensions) {
            if (!endsWithIgnoringCase(inner, extension) || inner.size() == extension.size()) continue;
            answer.variesByCoding = true;
            if (http::acceptsContentCoding(acceptedCodings(request), codingName(coding))) {
                answer.coding = coding;
                answer.typeName = inner;
            }
            break;
        }
        break;
    }
    answer.file = std::move(file);
    return answer;
}

// A file as a page: its bytes in memory (kept already, or read now) when it
// is small, else where its addition goes; nullopt when it cannot be read.
std::optional<Answer> pageAnswer(ServedFiles& files, std::shared_ptr<ServedFile> file, int status) {
    Answer answer;
    answer.kind = Kind::page;
    answer.status = status;
    const std::int64_t size = file->info.size;
    if (size <= composedInMemory) {
        answer.keptPage = files.bytes(*file, 0, size);
        if (!answer.keptPage) {
            answer.readPage = platform::readUpTo(file->file, std::numeric_limits<std::size_t>::max(),
                                                 static_cast<std::size_t>(size));
            if (!answer.readPage) return std::nullopt;
        }
    } else {
        const std::optional<std::int64_t> marker =
            findLastMarker(size, [&opened = file->file](char* into, std::size_t count, std::int64_t at) {
                return platform::readExactlyAt(opened, into, count, at);
            });
        if (!marker) return std::nullopt;
        answer.markerAt = *marker;
    }
    answer.file = std::move(file);
    return answer;
}

// A file that is to be answered: as a page where pages are on and its name
// is a page's, else (or when it cannot be read as one) as a file.
Answer contentAnswer(const http::Request& request, ServedFiles& files, std::shared_ptr<ServedFile> file, int status,
                     bool pages) {
    if (pages && isPageName(file->info.name)) {
        if (std::optional<Answer> page = pageAnswer(files, file, status)) return std::move(*page);
    }
    return fileAnswer(request, std::move(file), status);
}

// A folder's index page, or (for status 200) its listing; nullopt for
// another status where it has no index. A folder named index.html is no
// page: its listing would be shown under the wrong URL, every link broken.
std::optional<Answer> folderAnswer(const http::Request& request, const SitePath& path,
                                   std::shared_ptr<ServedFile> folder, ServedFiles& files, int status, bool pages) {
    ServedOpen index = files.open(path.child(indexName));
    if (index.ok() && !index.file->info.isFolder) {
        return contentAnswer(request, files, std::move(index.file), status, pages);
    }
    if (status != 200) return std::nullopt;
    Answer listing;
    listing.kind = Kind::listing;
    listing.status = 200;
    listing.file = std::move(folder);
    return listing;
}

// What the folder's files answer for the path as requested, as they always
// have: a page (where pages are on), a file, a folder's index or listing, a
// redirect to the path's canonical form, or an error.
Answer answerFromFiles(const http::Request& request, const SitePath& path, ServedFiles& files, bool pages) {
    if (pages) {
        // A page path is opened as it is named, a folder's "/" standing for
        // its index; whatever cannot be read as a page is left to the rest.
        const bool folderIndex = path.endsInSlash();
        if (folderIndex || isPageName(path.text())) {
            const SitePath page = folderIndex ? path.child(indexName) : path;
            ServedOpen opened = files.open(page);
            if (opened.ok() && !opened.file->info.isFolder) {
                if (std::optional<Answer> answer = pageAnswer(files, std::move(opened.file), 200)) {
                    return std::move(*answer);
                }
            }
        }
    }

    if (path.text().ends_with(indexSuffix)) return relativeRedirect(request, "./");
    ServedOpen opened = files.open(path);
    if (!opened.ok()) return openFailureAnswer(opened.failure);
    const bool isFolder = opened.file->info.isFolder;
    if (isFolder != path.endsInSlash()) {
        const std::string last(path.lastElement());
        return relativeRedirect(request, isFolder ? last + "/" : "../" + last);
    }
    if (!isFolder) return fileAnswer(request, std::move(opened.file), 200);
    return *folderAnswer(request, path, std::move(opened.file), files, 200, pages);
}

// The content a rule or a convention names, as if it had been asked for but
// without the redirects to a canonical form (the browser's URL stays as it
// is): a file or page, a folder's index, or (for status 200) its listing.
// nullopt when there is nothing there to answer with.
std::optional<Answer> contentAt(const http::Request& request, const SitePath& path, ServedFiles& files, int status,
                                bool pages) {
    ServedOpen opened = files.open(path);
    if (!opened.ok()) return std::nullopt;
    if (!opened.file->info.isFolder) return contentAnswer(request, files, std::move(opened.file), status, pages);
    return folderAnswer(request, path, std::move(opened.file), files, status, pages);
}

// A clean URL: "/about" for "about.html", where no file or folder "about" is.
std::optional<Answer> cleanUrlAnswer(const http::Request& request, const SitePath& path, ServedFiles& files,
                                     bool pages) {
    const std::string_view name = path.lastElement();
    if (path.endsInSlash() || name.empty() || isPageName(name)) return std::nullopt;
    ServedOpen opened = files.open(path.withSuffix(cleanUrlSuffix));
    if (!opened.ok() || opened.file->info.isFolder) return std::nullopt;
    return contentAnswer(request, files, std::move(opened.file), 200, pages);
}

// What a matching rule of the site's _redirects answers: a redirect to its
// target, or the content there (a rewrite, status 200; a page for a missing
// path, status 404). nullopt when no content is there: the request goes on
// as if no rule had matched. A rule's path is cleaned and checked like a
// requested one, so it cannot lead out of the folder either.
std::optional<Answer> ruleAnswer(const http::Request& request, RedirectMatch match, ServedFiles& files,
                                 bool pages) {
    if (match.status != 200 && match.status != 404) {
        Answer answer;
        answer.kind = Kind::redirect;
        answer.status = match.status;
        answer.location = std::move(match.target);
        return answer;
    }
    return contentAt(request, SitePath::owning(match.target), files, match.status, pages);
}

// A forced rule's answer where one applies, else what the files answer.
Answer forcedRuleOrFiles(const http::Request& request, const SitePath& path, ServedFiles& files,
                         const RedirectRules& redirects, bool pages) {
    if (redirects.hasForced()) {
        if (std::optional<RedirectMatch> forced = redirects.firstMatch(path.text(), request.rawQuery(), true)) {
            std::optional<Answer> answer = ruleAnswer(request, std::move(*forced), files, pages);
            if (answer) return std::move(*answer);
        }
    }
    return answerFromFiles(request, path, files, pages);
}

// Where the files have nothing: a clean URL, the other rules, the site's 404
// page; nullopt where none of them answers either.
std::optional<Answer> answerForMissing(const http::Request& request, const SitePath& path, ServedFiles& files,
                                       const RedirectRules& redirects, bool pages) {
    const bool getOrHead = isGetOrHead(request);
    if (getOrHead) {
        if (std::optional<Answer> clean = cleanUrlAnswer(request, path, files, pages)) return clean;
    }
    if (std::optional<RedirectMatch> rule = redirects.firstMatch(path.text(), request.rawQuery(), false)) {
        if (std::optional<Answer> ruled = ruleAnswer(request, std::move(*rule), files, pages)) return ruled;
    }
    if (!getOrHead) return std::nullopt;
    return contentAt(request, SitePath::of(notFoundPage), files, 404, pages);
}

}  // namespace

Answer decideAnswer(const http::Request& request, const SitePath& path, ServedFiles& files, const SiteRules& rules,
                    bool pages) {
    // One answer, built in place and moved only where the files have none:
    // the common request costs no copy of it.
    Answer answer = forcedRuleOrFiles(request, path, files, rules.redirects, pages);
    if (isNotFound(answer)) {
        if (std::optional<Answer> instead = answerForMissing(request, path, files, rules.redirects, pages)) {
            answer = std::move(*instead);
        }
    }
    // By the path asked for, whatever answers it.
    if (!rules.headers.empty()) answer.fields = rules.headers.fieldsFor(path.text());
    return answer;
}

}  // namespace tovamere::site
