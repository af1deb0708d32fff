#include "site/served_files.h"

#include "site/conditions.h"

namespace tovamere::site {

namespace {

// Files up to this size are kept with their bytes, up to a total; so many
// entries at most.
constexpr std::int64_t keptFileBytesLimit = 1024 * 1024;
constexpr std::int64_t keptBytesLimit = 8 * 1024 * 1024;
constexpr std::size_t keptEntriesLimit = 256;

}  // namespace

void ServedFiles::lookForChanges() {
    if (changes_.valid() && changes_.changed()) {
        kept_.clear();
        keptBytes_ = 0;
    }
}

ServedOpen ServedFiles::open(std::string_view urlPath) {
    if (auto found = kept_.find(urlPath); found != kept_.end()) return ServedOpen{found->second};
    // The watches come first: a change after them is reported, and one
    // before them is already in what is opened and read below.
    const bool watched = changes_.valid() && watchWay(urlPath);

    OpenOutcome opened = openInServedFolder(folder_, urlPath);
    if (!opened.ok()) return ServedOpen{nullptr, opened.failure};
    platform::FsOutcome<platform::FileInfo> info = opened.file.info();
    if (!info.ok()) return ServedOpen{nullptr, failureOf(info.error())};

    auto served = std::make_shared<ServedFile>();
    served->file = std::move(opened.file);
    served->info = std::move(info.value());
    served->lastModified = lastModifiedValue(served->info.modified);
    if (!watched || !platform::changesReportedAtOnce(served->file)) return ServedOpen{served};

    if (kept_.size() >= keptEntriesLimit) {
        kept_.clear();
        keptBytes_ = 0;
    }
    if (!served->info.isFolder && served->info.size <= keptFileBytesLimit &&
        keptBytes_ + served->info.size <= keptBytesLimit) {
        served->bytes.resize(static_cast<std::size_t>(served->info.size));
        // A file that ends early is changing right now: keep nothing of it.
        if (!platform::readExactlyAt(served->file, served->bytes.data(), served->bytes.size(), 0)) {
            return ServedOpen{served};
        }
        served->bytesKept = true;
        keptBytes_ += served->info.size;
    }
    served->kept = true;
    kept_.emplace(std::string(urlPath), served);
    return ServedOpen{served};
}

void ServedFiles::keepListing(ServedFile& folder, std::string text) {
    const auto size = static_cast<std::int64_t>(text.size());
    folder.listing = std::move(text);
    if (!folder.kept) return;
    keptBytes_ += size;
    if (keptBytes_ > keptBytesLimit) {
        kept_.clear();
        keptBytes_ = 0;
    }
}

bool ServedFiles::watchWay(std::string_view urlPath) {
    const std::string relative = servedRelativePath(urlPath, &platform::elementNamesDevice);
    if (relative.empty()) return false;
    // The folder itself and every folder on the way: a rename, a removal or
    // a new entry there changes what the path names.
    if (!changes_.watch(folder_.empty() ? std::string(".") : folder_)) return false;
    if (relative == ".") return true;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
        if (!changes_.watch(platform::joinPath(folder_, relative.substr(0, slash)))) return false;
    }
    // The file itself, for changes made through another name (a link).
    return changes_.watch(platform::joinPath(folder_, relative));
}

}  // namespace tovamere::site
