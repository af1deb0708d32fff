#include "site/page_handler.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/ascii.h"
#include "platform/fs.h"
#include "site/page_marker.h"

namespace tovamere::site {

using http::BodyPart;
using http::HeaderMap;
using http::Request;
using http::Response;
using http::Task;

namespace {

constexpr std::string_view folderIndexName = "index.html";
constexpr std::string_view pageSuffixes[] = {".html", ".htm"};
// Pages up to this size are composed in memory; larger ones are sent
// straight from their file around the markup, so that a large page costs
// no more memory than a small one.
constexpr std::int64_t composedInMemory = ServedFiles::fromMemoryLimit;

// In any letter case: Windows opens "INDEX.HTM" under any spelling, and
// folders made by older tools are full of such names.
bool isPagePath(std::string_view path) {
    for (std::string_view suffix : pageSuffixes) {
        if (path.size() >= suffix.size() &&
            http::equalsIgnoringCase(path.substr(path.size() - suffix.size()), suffix)) {
            return true;
        }
    }
    return false;
}

// The whole page in memory, or nullopt when a read fails part-way (a folder
// never reads).
std::optional<std::string> readWhole(platform::File& file, std::int64_t sizeHint) {
    std::string content(static_cast<std::size_t>(sizeHint) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) content.resize(content.size() * 2);
        const std::int64_t count = file.readAt(content.data() + used, content.size() - used,
                                               static_cast<std::int64_t>(used));
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        used += static_cast<std::size_t>(count);
    }
    content.resize(used);
    return content;
}

// The page's bytes before its last marker, the markup, and the rest (the
// markup goes at the end of a page without a marker).
std::array<http::BodyPart, 3> around(std::string_view page, std::string_view markup) {
    const std::size_t at = std::min(page.rfind(insertionMarker), page.size());
    return {BodyPart::fromBytes(page.substr(0, at)), BodyPart::fromBytes(markup), BodyPart::fromBytes(page.substr(at))};
}

}  // namespace

http::Handler makePageHandler(ServedFolder servedFolder, http::Handler staticFileService, PageAddition addition) {
    if (addition.empty()) return staticFileService;
    return [folder = std::move(servedFolder), fallback = std::move(staticFileService),
            addition = std::move(addition)](Response& response, Request& request) -> Task<void> {
        std::string path = request.path();
        if (!path.empty() && path.back() == '/') path += folderIndexName;
        if (!isPagePath(path)) {
            co_await fallback(response, request);
            co_return;
        }

        // The page file stays open until the answer is given, the fallback's too.
        ServedFiles& files = folder->of(request);
        files.lookForChanges();
        ServedOpen opened = files.open(path);
        // A folder cannot be read as a page.
        std::shared_ptr<ServedFile> served = opened.ok() && !opened.file->info.isFolder ? opened.file : nullptr;

        // The page's bytes around the markup: kept in memory already, read
        // now when small, or sent from the file when large.
        std::string read;
        std::optional<std::array<BodyPart, 3>> parts;
        std::optional<std::string_view> kept;
        if (served && served->info.size <= composedInMemory) kept = files.bytes(*served, 0, served->info.size);
        if (kept) {
            parts = around(*kept, addition.markup);
        } else if (served && served->info.size <= composedInMemory) {
            if (std::optional<std::string> whole = readWhole(served->file, served->info.size)) {
                read = std::move(*whole);
                parts = around(read, addition.markup);
            }
        } else if (served) {
            const std::optional<std::int64_t> marker = findLastMarker(
                served->info.size, [&file = served->file](char* into, std::size_t size, std::int64_t at) {
                    return platform::readExactlyAt(file, into, size, at);
                });
            if (marker) {
                parts = std::array{BodyPart::fromFile(served->file, 0, *marker), BodyPart::fromBytes(addition.markup),
                                   BodyPart::fromFile(served->file, *marker, served->info.size - *marker)};
            }
        }
        if (!parts) {
            co_await fallback(response, request);
            co_return;
        }

        HeaderMap& headers = response.headers();
        headers.set("Content-Type", "text/html; charset=utf-8");
        for (const auto& [name, value] : addition.fields) headers.set(name, value);
        // One write, framed as the joined bytes would be.
        (void)co_await response.write(*parts);
    };
}

}  // namespace tovamere::site
