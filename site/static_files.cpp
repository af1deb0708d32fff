#include "site/static_files.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/fs.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "site/conditions.h"
#include "site/content_types.h"
#include "site/folder_listing.h"
#include "site/open_in_folder.h"
#include "site/ranges.h"
#include "http/ascii.h"
#include "http/log.h"

namespace tovamere::site {

using http::Async;
using http::HeaderMap;
using http::Request;
using http::RequestField;
using http::Response;
using http::Task;
using http::WriteResult;
using http::respondWithError;
using http::logEntry;

namespace {

constexpr std::string_view indexSuffix = "/index.html";

Task<WriteResult> openFailureAnswer(Response& response, OpenFailure failure) {
    switch (failure) {
        case OpenFailure::notFound: return respondWithError(response, 404, "404 page not found");
        case OpenFailure::permissionDenied: return respondWithError(response, 403, "403 Forbidden");
        case OpenFailure::none:
        case OpenFailure::invalidPath:
        case OpenFailure::other: break;
    }
    return respondWithError(response, 500, "500 Internal Server Error");
}

void notModifiedAnswer(Response& response) {
    HeaderMap& headers = response.headers();
    headers.remove("Content-Type");
    headers.remove("Content-Length");
    headers.remove("Content-Encoding");
    response.setStatus(304);
}

// A relative location, which the browser resolves against the URL it asked
// for; the query goes along as it arrived.
void redirectAnswer(Response& response, const Request& request, std::string_view target) {
    std::string location = linkEncoding(target);
    if (!request.rawQuery().empty()) {
        location += '?';
        location += request.rawQuery();
    }
    response.headers().setCanonical("Location", std::move(location));
    response.setStatus(301);
}

std::string lastElement(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return std::string(path.substr(path.rfind('/') + 1));
}

// The first value of each, in one pass over the request's fields.
ConditionHeaders conditionHeadersOf(const Request& request) {
    ConditionHeaders found;
    const std::array<std::pair<std::string_view, std::string_view*>, 6> wanted{{
        {"If-Match", &found.ifMatch},
        {"If-Unmodified-Since", &found.ifUnmodifiedSince},
        {"If-None-Match", &found.ifNoneMatch},
        {"If-Modified-Since", &found.ifModifiedSince},
        {"Range", &found.range},
        {"If-Range", &found.ifRange},
    }};
    std::array<bool, wanted.size()> seen{};
    for (const RequestField& field : request.fields()) {
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (seen[i] || !http::equalsIgnoringCase(field.name, wanted[i].first)) continue;
            seen[i] = true;
            *wanted[i].second = field.value;
            break;
        }
    }
    return found;
}

void setLastModified(Response& response, const ServedFile& served) {
    if (served.lastModified) response.headers().setCanonical("Last-Modified", *served.lastModified);
}

// A range of the file's bytes as body bytes: a short one from memory, a long
// one straight from the file, without copying.
Async<WriteResult> writeRange(Response& response, ServedFiles& files, ServedFile& served, const ByteRange& range,
                              bool mayRead = true) {
    if (std::optional<std::string_view> kept = files.bytes(served, range.start, range.length, mayRead)) {
        return response.write(*kept);
    }
    return response.writeFile(served.file, range.start, range.length);
}

// Several ranges: each part's delimiter and header lines, then its bytes
// from what memory holds already, else straight from the file; no part is
// newly kept, as the parts would only replace each other. Stops at the first
// failure, which leaves the answer short of its announced length.
Task<void> writeParts(Response& response, ServedFiles& files, ServedFile& served,
                      const std::vector<ByteRange>& ranges, std::int64_t size, std::string_view boundary,
                      std::string_view contentType) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const WriteResult head = co_await response.write(partHead(boundary, i, ranges[i], size, contentType));
        if (!head.ok) co_return;
        const WriteResult sent = co_await writeRange(response, files, served, ranges[i], false);
        if (!sent.ok || static_cast<std::int64_t>(sent.count) != ranges[i].length) co_return;
    }
    co_await response.write(closingDelimiter(boundary));
}

// Holds the file for as long as the answer runs: it may be the only holder.
Task<void> serveFileContent(Response& response, const Request& request, ServedFiles& files,
                            std::shared_ptr<ServedFile> held) {
    ServedFile& served = *held;
    const std::string_view name = served.info.name;
    const platform::FileTime& modified = served.info.modified;
    const std::int64_t size = served.info.size;
    platform::File& file = served.file;
    HeaderMap& headers = response.headers();
    setLastModified(response, served);

    const ConditionOutcome conditions = evaluateConditions(request.method(), conditionHeadersOf(request), modified);
    if (conditions.kind == ConditionOutcome::Kind::notModified) co_return notModifiedAnswer(response);
    if (conditions.kind == ConditionOutcome::Kind::preconditionFailed) co_return response.setStatus(412);

    // Kept with the file: a change to it, which could change the sniffed
    // type, ends the kept entry as well.
    if (!served.contentType) served.contentType = contentTypeForFile(name, file);
    const std::optional<std::string>& type = served.contentType;
    headers.setCanonical("Content-Type", *type);

    RangeOutcome parsed = parseByteRanges(conditions.range, size);
    if (parsed.kind == RangeOutcome::Kind::invalid) {
        co_await respondWithError(response, 416, invalidRangeMessage);
        co_return;
    }
    if (parsed.kind == RangeOutcome::Kind::noOverlap && size != 0) {
        headers.setCanonical("Content-Range", "bytes */" + std::to_string(size));
        co_await respondWithError(response, 416, noOverlapMessage);
        co_return;
    }
    std::vector<ByteRange> ranges = std::move(parsed.ranges);
    if (exceedsSize(ranges, size)) ranges.clear();

    int status = 200;
    ByteRange body{0, size};
    std::string boundary;
    if (ranges.size() == 1) {
        body = ranges.front();
        status = 206;
        headers.setCanonical("Content-Range", contentRange(body, size));
    } else if (ranges.size() > 1) {
        std::array<std::uint8_t, boundaryRandomBytes> random{};
        // Without randomness there is no boundary that the content cannot
        // contain; better no answer than a body that may parse wrongly.
        if (!platform::secureRandom(random)) {
            co_await respondWithError(response, 500, "500 Internal Server Error");
            co_return;
        }
        boundary = boundaryText(random);
        status = 206;
        body.length = multipartSize(ranges, size, *type);
        headers.setCanonical("Content-Type", "multipart/byteranges; boundary=" + boundary);
    }
    headers.setCanonical("Accept-Ranges", "bytes");
    headers.setCanonical("Content-Length", std::to_string(body.length));
    response.setStatus(status);

    if (request.method() == "HEAD") co_return;
    if (ranges.size() > 1) {
        co_await writeParts(response, files, served, ranges, size, boundary, *type);
        co_return;
    }
    co_await writeRange(response, files, served, body);
}

Task<void> writeFolderListing(Response& response, ServedFiles& files, ServedFile& folder,
                              const PageAddition& addition) {
    if (!folder.listing) {
        platform::FsOutcome<std::vector<platform::FolderEntry>> entries = folder.file.entries();
        if (!entries.ok()) {
            logEntry("http: error reading directory: " + entries.error().message);
            co_await respondWithError(response, 500, "Error reading directory");
            co_return;
        }
        files.keepListing(folder, folderListing(entries.value()));
    }
    HeaderMap& headers = response.headers();
    headers.setCanonical("Content-Type", "text/html; charset=utf-8");
    for (const auto& [name, value] : addition.fields) headers.set(name, value);
    co_await response.write(*folder.listing);
    // A listing has no "</body>": the markup ends it.
    if (!addition.markup.empty()) co_await response.write(addition.markup);
}

Task<void> serveListing(Response& response, const Request& request, ServedFiles& files,
                        std::shared_ptr<ServedFile> folder, const PageAddition& listingAddition) {
    if (listingAddition.empty()) {
        if (notModifiedSince(request.method(), request.header("If-Modified-Since"), folder->info.modified)) {
            co_return notModifiedAnswer(response);
        }
        setLastModified(response, *folder);
    }
    co_await writeFolderListing(response, files, *folder, listingAddition);
}

Task<void> serveOpenFailure(Response& response, OpenFailure failure) { co_await openFailureAnswer(response, failure); }

// For answers complete once their fields are set.
Task<void> answered() { co_return; }

// Not a coroutine: every decision here is made at once, and the task that
// writes the answer is handed straight to the caller.
Task<void> servePath(Response& response, const Request& request, ServedFiles& files, std::string_view cleanPath,
                     const PageAddition& listingAddition) {
    const std::string& path = request.path();
    if (path.ends_with(indexSuffix)) {
        redirectAnswer(response, request, "./");
        return answered();
    }

    ServedOpen opened = files.open(cleanPath);
    if (!opened.ok()) return serveOpenFailure(response, opened.failure);
    const platform::FileInfo& info = opened.file->info;

    const bool endsInSlash = path.ends_with('/');
    if (info.isFolder != endsInSlash) {
        redirectAnswer(response, request, info.isFolder ? lastElement(path) + "/" : "../" + lastElement(path));
        return answered();
    }
    if (!info.isFolder) return serveFileContent(response, request, files, std::move(opened.file));

    std::string indexPath(cleanPath);
    if (indexPath.ends_with('/')) indexPath.pop_back();
    indexPath += indexSuffix;
    // A folder named index.html is no page: its listing would be shown
    // under the wrong URL, with every link in it broken.
    ServedOpen index = files.open(indexPath);
    if (index.ok() && !index.file->info.isFolder) {
        return serveFileContent(response, request, files, std::move(index.file));
    }
    return serveListing(response, request, files, std::move(opened.file), listingAddition);
}

}  // namespace

http::Handler makeStaticFileService(ServedFolder servedFolder, PageAddition listingAddition) {
    return [servedFolder = std::move(servedFolder), listingAddition = std::move(listingAddition)](
               Response& response, Request& request) -> Task<void> {
        if (!request.path().starts_with('/')) request.setPath("/" + request.path());
        ServedFiles& files = servedFolder->of(request);
        files.lookForChanges();
        const std::string& path = request.path();
        // A clean path, the common case, is used as it stands, without a copy.
        if (platform::isCleanPosixPath(path)) return servePath(response, request, files, path, listingAddition);
        return servePath(response, request, files, platform::cleanPosixPath(path), listingAddition);
    };
}

}  // namespace tovamere::site
