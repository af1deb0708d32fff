#pragma once
// Files and folders below the served folder, kept open with their
// information from one request to the next while the system reports no
// change to them or to a folder on their way. A change made before a request
// was sent is always seen by that request: nothing here goes stale by time,
// and where the system cannot report changes at once (network shares,
// Windows) nothing is kept.
//
// The rule: a loop keeps the files and folders it served most recently, at
// most `entriesLimit` of them, and bytes only for what it answers from
// memory (a file of at most 64 KiB whole, else the last short range of it,
// and a folder's listing), at most `bytesLimit` in all; past either bound the
// least recently used entry goes, one at a time; a reported change forgets
// everything.
//
// The bounds, and why:
// - entries: each holds an open descriptor. A loop keeps at most a quarter
//   of the process's descriptor limit shared among the loops (the rest is
//   for connections), and never more than 1,024, which covers a large site
//   while a miss costs only an open and a look at the file.
// - bytes: 8 MiB per loop. Bytes are kept only where they are sent from
//   memory anyway: answers up to 64 KiB go out in one send with their head,
//   so a kept copy saves a read per request; a larger answer goes straight
//   from the file to the socket, where a copy in memory would only cost.
//
// One set per event loop, used only by that loop's thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/change_watch.h"
#include "platform/fs.h"
#include "site/open_in_folder.h"

namespace tovamere::site {

struct ServedFile {
    platform::File file;
    platform::FileInfo info;
    std::optional<std::string> lastModified;  // the modification time as the field gives it
    std::optional<std::string> contentType;   // once it has been served: from the name or the bytes
    // Bytes of the file from `bytesAt`, read when an answer was first
    // served from memory: the whole file, or a short range of a larger one.
    std::optional<std::string> bytes;
    std::int64_t bytesAt = 0;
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
    // Answers of at most this many bytes are sent from memory.
    static constexpr std::int64_t fromMemoryLimit = 64 * 1024;
    static constexpr std::size_t defaultBytesLimit = 8 * 1024 * 1024;
    // A quarter of the descriptor limit shared among `loops`, at most 1,024.
    static std::size_t defaultEntriesLimit(std::size_t loops);

    ServedFiles(std::string folder, std::size_t entriesLimit, std::size_t bytesLimit = defaultBytesLimit);

    // Forgets everything kept if the system reported a change since the last
    // look. Called once at the start of each request, before it opens
    // anything: a change made before the request was sent is reported by then.
    void lookForChanges();

    // Change reports seen so far: what was read of the folder's files while
    // the count stood still is still what they hold, as far as they were
    // watched.
    std::uint64_t changesSeen() const { return changesSeen_; }
    // Watches the folder itself and those of the named files in it that
    // exist (links followed), so that a change to any of them moves
    // changesSeen(). False where such reports cannot be had at once: then
    // what is read of them holds for the request at hand only.
    bool watchFolderFiles(std::initializer_list<std::string_view> names);

    // openInServedFolder(folder, path), then the information of what it
    // opened; a failure of either is given as its kind.
    ServedOpen open(const SitePath& path);

    // `length` bytes of the file from `start`, from memory: kept already, or
    // (with `mayRead`) read now and kept when the file is kept and the range
    // is short. nullopt when they go straight from the file, or when the
    // file ends early, which means it is changing right now.
    std::optional<std::string_view> bytes(ServedFile& file, std::int64_t start, std::int64_t length,
                                          bool mayRead = true);

    // Keeps the listing with the folder for the requests to come, counted
    // with the kept bytes. A folder that is not kept holds it for this
    // request only.
    void keepListing(ServedFile& folder, std::string text);

    std::size_t keptEntries() const { return kept_.size(); }
    std::size_t keptBytes() const { return keptBytes_; }

private:
    struct Kept {
        std::string path;
        std::shared_ptr<ServedFile> file;
    };
    using Recency = std::list<Kept>;  // the most recently used first

    bool watchWay(const SitePath& path);
    // Counts a change of a kept file's bytes, then lets the least recently
    // used others go until the bounds hold again.
    void account(const ServedFile& file, std::size_t before);
    void keepWithinBounds();
    void forget(Recency::iterator entry);
    static std::size_t heldBytes(const ServedFile& file);

    std::string folder_;
    std::size_t entriesLimit_;
    std::size_t bytesLimit_;
    platform::ChangeWatch changes_;
    Recency recency_;
    // Looked up by the request's path as it stands, without a copy of it.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const noexcept { return std::hash<std::string_view>{}(path); }
    };
    std::unordered_map<std::string_view, Recency::iterator, PathHash, std::equal_to<>> kept_;
    std::size_t keptBytes_ = 0;
    std::uint64_t changesSeen_ = 0;
    std::optional<bool> folderReportsAtOnce_;  // once looked at
};

}  // namespace tovamere::site
