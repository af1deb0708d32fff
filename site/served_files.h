#pragma once
// Files and folders below the served folder, opened with their information
// and, for small files, their bytes, and kept open from one request to the
// next while the system reports no change to them or to a folder on their
// way. A change made before a request was sent is always seen by that
// request: nothing here goes stale by time, and where the system cannot
// report changes at once (network shares, Windows) nothing is kept.
//
// One set per event loop, used only by that loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/change_watch.h"
#include "platform/fs.h"
#include "http/loop_local.h"
#include "site/open_in_folder.h"

namespace tovamere::site {

struct ServedFile {
    platform::File file;
    platform::FileInfo info;
    std::optional<std::string> lastModified;  // the modification time as the field gives it
    std::optional<std::string> contentType;   // once it has been served: from the name or the bytes
    bool bytesKept = false;
    std::string bytes;  // bytesKept: the whole file as it was when opened
    // A folder's listing, once it has been served: its entries cannot change
    // while the folder is kept, as a change to them is reported.
    std::optional<std::string> listing;
    bool kept = false;  // kept from one request to the next
};

struct ServedOpen {
    std::shared_ptr<ServedFile> file;  // set on success
    OpenFailure failure = OpenFailure::none;
    bool ok() const { return failure == OpenFailure::none; }
};

class ServedFiles {
public:
    explicit ServedFiles(std::string folder) : folder_(std::move(folder)) {}

    // Forgets everything kept if the system reported a change since the last
    // look. Called once at the start of each request, before it opens
    // anything: a change made before the request was sent is reported by then.
    void lookForChanges();

    // openInServedFolder(folder, urlPath), then the information of what it
    // opened; a failure of either is given as its kind.
    ServedOpen open(std::string_view urlPath);

    // Keeps the listing with the folder for the requests to come, counted
    // with the kept bytes of files; past their limit everything kept starts
    // over. A folder that is not kept holds it for this request only.
    void keepListing(ServedFile& folder, std::string text);

private:
    bool watchWay(std::string_view urlPath);

    std::string folder_;
    platform::ChangeWatch changes_;
    // Looked up by the request's path as it stands, without a copy of it.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const noexcept { return std::hash<std::string_view>{}(path); }
    };
    std::unordered_map<std::string, std::shared_ptr<ServedFile>, PathHash, std::equal_to<>> kept_;
    std::int64_t keptBytes_ = 0;
};

// The served folder's files, as every loop keeps them.
using ServedFolder = std::shared_ptr<http::LoopLocal<ServedFiles>>;

inline ServedFolder makeServedFolder(std::string folder) {
    return std::make_shared<http::LoopLocal<ServedFiles>>(
        [folder = std::move(folder)] { return std::make_unique<ServedFiles>(folder); });
}

}  // namespace tovamere::site
