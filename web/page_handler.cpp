#include "web/page_handler.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "web/open_in_folder.h"

namespace tovamere::web {

namespace {

constexpr std::string_view folderIndexName = "index.html";
constexpr std::string_view pageSuffixes[] = {".html", ".htm"};
constexpr std::string_view insertionMarker = "</body>";

// The whole file, or nullopt when a read fails part-way (a folder never reads).
std::optional<std::string> readWhole(platform::File& file) {
    std::string content;
    constexpr std::size_t step = 64 * 1024;
    for (;;) {
        const std::size_t used = content.size();
        content.resize(used + step);
        const std::int64_t count = file.read(content.data() + used, step);
        if (count < 0) return std::nullopt;
        content.resize(used + static_cast<std::size_t>(count));
        if (count == 0) return content;
    }
}

// Byte for byte: upper-case suffixes stay the static file service's.
bool isPagePath(std::string_view path) {
    for (std::string_view suffix : pageSuffixes) {
        if (path.ends_with(suffix)) return true;
    }
    return false;
}

// The page is not parsed: the last marker written exactly so is the place.
std::string withMarkup(std::string page, std::string_view markup) {
    const std::size_t marker = page.rfind(insertionMarker);
    page.insert(marker == std::string::npos ? page.size() : marker, markup);
    return page;
}

}  // namespace

Handler makePageHandler(std::string servedFolder, Handler staticFileService, PageAddition addition) {
    if (addition.empty()) return staticFileService;
    return [folder = std::move(servedFolder), fallback = std::move(staticFileService),
            addition = std::move(addition)](Response& response, Request& request) {
        std::string path = request.path();
        if (!path.empty() && path.back() == '/') path += folderIndexName;
        if (!isPagePath(path)) return fallback(response, request);

        // The page file stays open until the answer is given, the fallback's too.
        OpenOutcome opened = openInServedFolder(folder, path);
        if (!opened.ok()) return fallback(response, request);
        std::optional<std::string> page = readWhole(opened.file);
        if (!page) return fallback(response, request);

        HeaderMap& headers = response.headers();
        headers.set("Content-Type", "text/html; charset=utf-8");
        for (const auto& [name, value] : addition.fields) headers.set(name, value);
        (void)response.write(withMarkup(std::move(*page), addition.markup));
    };
}

}  // namespace tovamere::web
