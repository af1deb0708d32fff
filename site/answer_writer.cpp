#include "site/answer_writer.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/ascii.h"
#include "http/log.h"
#include "platform/random.h"
#include "site/conditions.h"
#include "site/content_types.h"
#include "site/folder_listing.h"
#include "site/page_marker.h"
#include "site/ranges.h"

namespace tovamere::site {

using http::BodyPart;
using http::HeaderMap;
using http::Request;
using http::RequestField;
using http::Response;
using http::Task;
using http::WriteResult;
using http::respondWithError;

namespace {

using Kind = Answer::Kind;

constexpr std::string_view contentTypeName = "Content-Type";
constexpr std::string_view htmlType = "text/html; charset=utf-8";
// The type of a precompressed file whose inner name has none of its own:
// its bytes, once decoded, are the site's to interpret.
constexpr std::string_view unknownType = "application/octet-stream";

// The site's fields first: the answer's own, set after them, take their place.
void setSiteFields(Response& response, const Answer& answer) {
    HeaderMap& headers = response.headers();
    for (const auto& [name, value] : answer.fields) headers.set(name, value);
}

// Content answers keep a type the site set for them.
bool siteSetsType(const Answer& answer) {
    for (const auto& field : answer.fields) {
        if (http::equalsIgnoringCase(field.first, contentTypeName)) return true;
    }
    return false;
}

void setContentType(Response& response, const Answer& answer, std::string_view type) {
    if (!siteSetsType(answer)) response.headers().setCanonical(contentTypeName, type);
}

void setAdditionFields(Response& response, const PageAddition& addition) {
    HeaderMap& headers = response.headers();
    for (const auto& [name, value] : addition.fields) headers.set(name, value);
}

void notModifiedAnswer(Response& response) {
    HeaderMap& headers = response.headers();
    headers.remove("Content-Type");
    headers.remove("Content-Length");
    headers.remove("Content-Encoding");
    response.setStatus(304);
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

// The type of a file answer: by its own name (kept with the file, which a
// change to it, one that could change a sniffed type too, lets go), or by
// the name inside a precompressed one. The text lives with the file or in
// the table.
std::string_view fileType(const Answer& answer) {
    ServedFile& served = *answer.file;
    if (answer.coding == ContentCoding::identity) {
        if (!served.contentType) served.contentType = contentTypeForFile(served.info.name, served.file);
        return *served.contentType;
    }
    const std::string_view name = answer.typeName;
    const std::size_t dot = name.rfind('.');
    const std::optional<std::string_view> type =
        dot == std::string_view::npos ? std::nullopt : extensionTypeFor(name.substr(dot));
    return type.value_or(unknownType);
}

// A file answer's type, that of its bytes once decoded, and their coding.
void setTypeAndCoding(Response& response, const Answer& answer) {
    setContentType(response, answer, fileType(answer));
    if (answer.coding != ContentCoding::identity) {
        response.headers().setCanonical("Content-Encoding", codingName(answer.coding));
    }
}

// A range of the file's bytes as body bytes: a short one from memory, a long
// one straight from the file, without copying.
platform::Async<WriteResult> writeRange(Response& response, ServedFiles& files, ServedFile& served,
                                        const ByteRange& range, bool mayRead = true) {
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

// A file's own answer: Last-Modified, conditions, type, ranges, then the
// bytes. The answer holds the file for as long as it runs: it may be the
// only holder.
Task<void> writeFileContent(Response& response, const Request& request, ServedFiles& files, Answer& answer) {
    ServedFile& served = *answer.file;
    const std::int64_t size = served.info.size;
    HeaderMap& headers = response.headers();
    setSiteFields(response, answer);
    setLastModified(response, served);
    if (answer.variesByCoding) headers.add("Vary", "Accept-Encoding");

    const ConditionOutcome conditions =
        evaluateConditions(request.method(), conditionHeadersOf(request), served.info.modified);
    if (conditions.kind == ConditionOutcome::Kind::notModified) co_return notModifiedAnswer(response);
    if (conditions.kind == ConditionOutcome::Kind::preconditionFailed) co_return response.setStatus(412);

    setTypeAndCoding(response, answer);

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
    // Multipart parts carry the type the whole would have.
    std::string partType;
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
        partType = *headers.getCanonical(contentTypeName);
        body.length = multipartSize(ranges, size, partType);
        headers.setCanonical(contentTypeName, "multipart/byteranges; boundary=" + boundary);
    }
    headers.setCanonical("Accept-Ranges", "bytes");
    headers.setCanonical("Content-Length", std::to_string(body.length));
    response.setStatus(status);

    if (request.method() == "HEAD") co_return;
    if (ranges.size() > 1) {
        co_await writeParts(response, files, served, ranges, size, boundary, partType);
        co_return;
    }
    co_await writeRange(response, files, served, body);
}

// A file under another status (a site's page for paths it does not have):
// the whole file and its type; no validators and no ranges, as those belong
// to the file's own URL.
Task<void> writeFileAsIs(Response& response, const Request& request, ServedFiles& files, Answer& answer) {
    ServedFile& served = *answer.file;
    HeaderMap& headers = response.headers();
    setSiteFields(response, answer);
    if (answer.variesByCoding) headers.add("Vary", "Accept-Encoding");
    setTypeAndCoding(response, answer);
    headers.setCanonical("Content-Length", std::to_string(served.info.size));
    response.setStatus(answer.status);
    if (request.method() == "HEAD") co_return;
    co_await writeRange(response, files, served, ByteRange{0, served.info.size});
}

// The page's bytes before its last marker, the markup, and the rest (the
// markup goes at the end of a page without a marker).
std::array<BodyPart, 3> around(std::string_view page, std::string_view markup) {
    const std::size_t at = std::min(page.rfind(insertionMarker), page.size());
    return {BodyPart::fromBytes(page.substr(0, at)), BodyPart::fromBytes(markup), BodyPart::fromBytes(page.substr(at))};
}

Task<void> writePage(Response& response, const Answer& answer, const PageAddition& addition) {
    setSiteFields(response, answer);
    setContentType(response, answer, htmlType);
    setAdditionFields(response, addition);
    response.setStatus(answer.status);
    ServedFile& served = *answer.file;
    std::array<BodyPart, 3> parts;
    if (const std::optional<std::string_view> bytes = answer.pageBytes()) {
        parts = around(*bytes, addition.markup);
    } else {
        parts = {BodyPart::fromFile(served.file, 0, answer.markerAt), BodyPart::fromBytes(addition.markup),
                 BodyPart::fromFile(served.file, answer.markerAt, served.info.size - answer.markerAt)};
    }
    // One write, framed as the joined bytes would be.
    (void)co_await response.write(parts);
}

Task<void> writeListingBody(Response& response, ServedFiles& files, ServedFile& folder, const Answer& answer,
                            const PageAddition& addition) {
    if (!folder.listing) {
        platform::FsOutcome<std::vector<platform::FolderEntry>> entries = folder.file.entries();
        if (!entries.ok()) {
            http::logEntry("http: error reading directory: " + entries.error().message);
            co_await respondWithError(response, 500, "Error reading directory");
            co_return;
        }
        files.keepListing(folder, folderListing(entries.value()));
    }
    setContentType(response, answer, htmlType);
    setAdditionFields(response, addition);
    co_await response.write(*folder.listing);
    // A listing has no "</body>": the markup ends it.
    if (!addition.markup.empty()) co_await response.write(addition.markup);
}

Task<void> writeListing(Response& response, const Request& request, ServedFiles& files, const Answer& answer,
                        const PageAddition& addition) {
    setSiteFields(response, answer);
    ServedFile& folder = *answer.file;
    if (addition.empty()) {
        if (notModifiedSince(request.method(), request.header("If-Modified-Since"), folder.info.modified)) {
            co_return notModifiedAnswer(response);
        }
        setLastModified(response, folder);
    }
    co_await writeListingBody(response, files, folder, answer, addition);
}

Task<void> writeError(Response& response, const Answer& answer) {
    setSiteFields(response, answer);
    co_await respondWithError(response, answer.status, answer.text);
}

// For answers complete once their fields are set.
Task<void> answered() { co_return; }

}  // namespace

// Not a coroutine: the task that writes the answer is handed straight to the
// caller.
Task<void> writeAnswer(Response& response, const Request& request, ServedFiles& files, Answer& answer,
                       const PageAddition& addition) {
    switch (answer.kind) {
        case Kind::file:
            if (answer.status == 200) return writeFileContent(response, request, files, answer);
            return writeFileAsIs(response, request, files, answer);
        case Kind::page: return writePage(response, answer, addition);
        case Kind::listing: return writeListing(response, request, files, answer, addition);
        case Kind::redirect:
            setSiteFields(response, answer);
            response.headers().setCanonical("Location", answer.location);
            response.setStatus(answer.status);
            return answered();
        case Kind::error: return writeError(response, answer);
    }
    return answered();
}

}  // namespace tovamere::site
