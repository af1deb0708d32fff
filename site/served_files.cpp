#include "site/served_files.h"

#include <algorithm>
#include <cassert>

#include "platform/process.h"
#include "site/conditions.h"

namespace tovamere::site {

std::size_t ServedFiles::defaultEntriesLimit(std::size_t loops) {
    constexpr std::size_t most = 1024;
    const std::optional<std::size_t> descriptors = platform::openDescriptorLimit();
    if (!descriptors) return most;
    return std::clamp<std::size_t>(*descriptors / 4 / std::max<std::size_t>(loops, 1), 1, most);
}

ServedFiles::ServedFiles(std::string folder, std::size_t entriesLimit, std::size_t bytesLimit)
    : folder_(std::move(folder)), entriesLimit_(entriesLimit), bytesLimit_(bytesLimit) {}

void ServedFiles::lookForChanges() {
    if (!changes_.valid() || !changes_.changed()) return;
    ++changesSeen_;
    while (!recency_.empty()) forget(recency_.begin());
    assert(kept_.empty() && keptBytes_ == 0);
}

ServedOpen ServedFiles::open(const SitePath& path) {
    const std::string_view urlPath = path.target();
    if (auto found = kept_.find(urlPath); found != kept_.end()) {
        recency_.splice(recency_.begin(), recency_, found->second);
        return ServedOpen{found->second->file};
    }
    // The watches come first: a change after them is reported, and one
    // before them is already in what is opened and read below.
    const bool watched = changes_.valid() && watchWay(path);

    OpenOutcome opened = openInServedFolder(folder_, path);
    if (!opened.ok()) return ServedOpen{nullptr, opened.failure};
    platform::FsOutcome<platform::FileInfo> info = opened.file.info();
    if (!info.ok()) return ServedOpen{nullptr, failureOf(info.error())};

    auto served = std::make_shared<ServedFile>();
    served->file = std::move(opened.file);
    served->info = std::move(info.value());
    served->lastModified = lastModifiedValue(served->info.modified);
    if (!watched || !platform::changesReportedAtOnce(served->file)) return ServedOpen{served};

    served->kept = true;
    recency_.push_front(Kept{std::string(urlPath), served});
    kept_.emplace(recency_.front().path, recency_.begin());
    keepWithinBounds();
    return ServedOpen{served};
}

std::optional<std::string_view> ServedFiles::bytes(ServedFile& file, std::int64_t start, std::int64_t length,
                                                   bool mayRead) {
    assert(start >= 0 && length >= 0 && start + length <= file.info.size);
    if (file.bytes && start >= file.bytesAt &&
        start + length <= file.bytesAt + static_cast<std::int64_t>(file.bytes->size())) {
        return std::string_view(*file.bytes).substr(static_cast<std::size_t>(start - file.bytesAt),
                                                     static_cast<std::size_t>(length));
    }
    if (!mayRead || !file.kept || length > fromMemoryLimit || file.info.isFolder) return std::nullopt;

    // A small file is kept whole, so that every answer from it is served
    // from here; of a larger one, the range asked for.
    const bool whole = file.info.size <= fromMemoryLimit;
    const std::int64_t from = whole ? 0 : start;
    const std::int64_t count = whole ? file.info.size : length;
    std::string read(static_cast<std::size_t>(count), '\0');
    if (!platform::readExactlyAt(file.file, read.data(), read.size(), from)) return std::nullopt;

    const std::size_t before = heldBytes(file);
    file.bytes = std::move(read);
    file.bytesAt = from;
    account(file, before);
    return std::string_view(*file.bytes).substr(static_cast<std::size_t>(start - from),
                                                 static_cast<std::size_t>(length));
}

void ServedFiles::keepListing(ServedFile& folder, std::string text) {
    const std::size_t before = heldBytes(folder);
    folder.listing = std::move(text);
    if (folder.kept) account(folder, before);
}

void ServedFiles::account(const ServedFile& file, std::size_t before) {
    assert(file.kept && keptBytes_ >= before);
    keptBytes_ = keptBytes_ - before + heldBytes(file);
    keepWithinBounds();
}

void ServedFiles::keepWithinBounds() {
    // Even the entry just used goes when it alone is over the bytes (a huge
    // listing): the request that is being answered holds it anyway.
    while (!recency_.empty() && (recency_.size() > entriesLimit_ || keptBytes_ > bytesLimit_)) {
        forget(std::prev(recency_.end()));
    }
}

void ServedFiles::forget(Recency::iterator entry) {
    // A request that still holds it must not count its bytes here.
    entry->file->kept = false;
    keptBytes_ -= heldBytes(*entry->file);
    kept_.erase(entry->path);
    recency_.erase(entry);
}

std::size_t ServedFiles::heldBytes(const ServedFile& file) {
    return (file.bytes ? file.bytes->size() : 0) + (file.listing ? file.listing->size() : 0);
}

bool ServedFiles::watchWay(const SitePath& path) {
    const std::string relative = servedRelativePath(path, &platform::elementNamesDevice);
    if (relative.empty()) return false;
    // The folder itself and every folder on the way: a rename, a removal or
    // a new entry there changes what the path names.
    if (!changes_.watch(folderPathOf(folder_))) return false;
    if (relative == ".") return true;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
        if (!changes_.watch(platform::joinPath(folder_, relative.substr(0, slash)))) return false;
    }
    // The file itself, for changes made through another name (a link).
    return changes_.watch(platform::joinPath(folder_, relative));
}

bool ServedFiles::watchFolderFiles(std::initializer_list<std::string_view> names) {
    if (!changes_.valid()) return false;
    const std::string folder = folderPathOf(folder_);
    if (!folderReportsAtOnce_) {
        platform::FsOutcome<platform::File> opened = platform::openForReading(folder);
        folderReportsAtOnce_ = opened.ok() && platform::changesReportedAtOnce(opened.value());
    }
    if (!*folderReportsAtOnce_ || !changes_.watch(folder)) return false;
    // One that does not exist yet is reported by the folder's watch when
    // it comes.
    for (std::string_view name : names) (void)changes_.watch(platform::joinPath(folder, std::string(name)));
    return true;
}

}  // namespace tovamere::site
