#pragma once
// Files and folders, opened for reading only.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovamere::platform {

// Seconds and nanoseconds since the Unix epoch, UTC.
struct FileTime {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct FileInfo {
    std::string name;  // last element of the path that was opened, as written there
    bool isFolder = false;
    std::int64_t size = 0;
    FileTime modified;
};

struct FolderEntry {
    std::string name;
    bool isFolder = false;  // judged on the entry itself: a link to a folder is no folder
};

enum class FsErrorKind { notFound, permissionDenied, other };

struct FsError {
    FsErrorKind kind = FsErrorKind::other;
    std::string message;  // the system's text, with the failing operation and path
};

// A value or the file-system failure that prevented it.
template <class T>
class FsOutcome {
public:
    FsOutcome(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
    FsOutcome(FsError error) : state_(std::move(error)) {}  // NOLINT
    bool ok() const { return state_.index() == 0; }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const FsError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, FsError> state_;
};

// An open file or folder; closed when the object goes.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const;
    void close();

    // Reads from the current position: the count read, 0 at the end, -1 on failure
    // (always for a folder).
    std::int64_t read(char* buffer, std::size_t size);
    // Reads from an absolute offset, leaving the position alone (as far as
    // the system allows); the same results as read().
    std::int64_t readAt(char* buffer, std::size_t size, std::int64_t offset);
    FsOutcome<FileInfo> info() const;
    // Every entry but "." and "..", hidden and system ones included, unsorted.
    FsOutcome<std::vector<FolderEntry>> entries() const;

    // For the socket layer's zero-copy send.
    std::intptr_t native() const { return handle_; }

private:
    friend FsOutcome<File> openForReading(const std::string& path);
    File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}

    std::intptr_t handle_ = -1;
    std::string path_;
};

// Exactly `size` bytes from `offset`, read in as many calls as it takes;
// false when the file fails or ends first.
inline bool readExactlyAt(File& file, char* into, std::size_t size, std::int64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const std::int64_t n = file.readAt(into + got, size - got, offset + static_cast<std::int64_t>(got));
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The file's bytes from its start to its end, or to `limit` where it goes
// on; nullopt when a read fails (as reading a folder does). Room for the
// `expected` size and one more byte is made at once, so that a file of that
// size takes one read and the one that finds its end.
inline std::optional<std::string> readUpTo(File& file, std::size_t limit, std::size_t expected) {
    std::string content(std::min(expected, limit - 1) + 1, '\0');
    std::size_t used = 0;
    while (used < limit) {
        if (used == content.size()) content.resize(std::min(content.size() * 2, limit));
        const std::int64_t count =
            file.readAt(content.data() + used, content.size() - used, static_cast<std::int64_t>(used));
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        used += static_cast<std::size_t>(count);
    }
    content.resize(used);
    return content;
}

// Opens a file or folder for reading, sharing it with every other user.
FsOutcome<File> openForReading(const std::string& path);

// Information on the thing a path names, links followed.
FsOutcome<FileInfo> pathInfo(const std::string& path);

// The system's path separator.
char pathSeparator();

// Joins a folder and a relative path by the system's rules and cleans the result.
std::string joinPath(const std::string& folder, const std::string& relative);

// The directory part of a path in clean form; "." for a path without one.
std::string directoryPart(const std::string& path);

// True when the system resolves this single path element to a device (on
// Windows: a full path in the \\.\ namespace). Always false where the file
// system has no device names.
bool elementNamesDevice(std::string_view element);

}  // namespace tovamere::platform
