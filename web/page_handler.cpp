#include "web/page_handler.h"

#include <optional>
#include <utility>

#include "web/open_in_folder.h"

namespace tovamere::web {

namespace {

constexpr std::string_view folderIndexName = "index.html";
constexpr std::string_view pageSuffix = ".html";
constexpr std::string_view insertionMarker = "</body>";

static_assert(heartbeatScript.size() == 54);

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

// The page is not parsed: the last marker written exactly so is the place.
std::string withHeartbeat(std::string page) {
    const std::size_t marker = page.rfind(insertionMarker);
    page.insert(marker == std::string::npos ? page.size() : marker, heartbeatScript);
    return page;
}

}  // namespace

Handler makePageHandler(Mode mode, std::string servedFolder, Handler staticFileService) {
    if (mode == Mode::stable) return staticFileService;
    return [folder = std::move(servedFolder), fallback = std::move(staticFileService)](
               Response& response, Request& request) -> Task<void> {
        std::string path = request.path();
        if (!path.empty() && path.back() == '/') path += folderIndexName;
        if (!path.ends_with(pageSuffix)) {
            co_await fallback(response, request);
            co_return;
        }

        // The page file stays open until the answer is given, the fallback's too.
        OpenOutcome opened = openInServedFolder(folder, path);
        std::optional<std::string> page;
        if (opened.ok()) page = readWhole(opened.file);
        if (!page) {
            co_await fallback(response, request);
            co_return;
        }

        response.headers().set("Content-Type", "text/html; charset=utf-8");
        const std::string composed = withHeartbeat(std::move(*page));
        (void)co_await response.write(composed);
    };
}

}  // namespace tovamere::web
