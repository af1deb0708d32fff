#include "platform/fs.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/path_text.h"

namespace tovamere::platform {

namespace {

FsError errorFor(const char* operation, const std::string& path, int code) {
    FsErrorKind kind = FsErrorKind::other;
    if (code == ENOENT) kind = FsErrorKind::notFound;
    if (code == EACCES || code == EPERM) kind = FsErrorKind::permissionDenied;
    return FsError{kind, std::string(operation) + " " + path + ": " + std::strerror(code)};
}

// The last element of a path, as filepath.Base-like tools give it.
std::string baseName(const std::string& path) {
    std::string_view view(path);
    while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
    if (view.empty()) return ".";
    if (view == "/") return "/";
    std::size_t slash = view.find_last_of('/');
    return std::string(slash == std::string_view::npos ? view : view.substr(slash + 1));
}

FileInfo infoFrom(const struct stat& status, std::string name) {
    FileInfo info;
    info.name = std::move(name);
    info.isFolder = S_ISDIR(status.st_mode);
    info.size = status.st_size;
    info.modified = FileTime{status.st_mtim.tv_sec, static_cast<std::int32_t>(status.st_mtim.tv_nsec)};
    return info;
}

}  // namespace

void File::close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

std::int64_t File::read(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : n;
    }
}

std::int64_t File::readAt(char* buffer, std::size_t size, std::int64_t offset) {
    for (;;) {
        ssize_t n = ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : n;
    }
}

FsOutcome<FileInfo> File::info() const {
    struct stat status {};
    if (::fstat(static_cast<int>(handle_), &status) != 0) return errorFor("stat", path_, errno);
    return infoFrom(status, baseName(path_));
}

FsOutcome<std::vector<FolderEntry>> File::entries() const {
    // A stream of its own, so that the handle's position stays untouched.
    int folder = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errorFor("readdirent", path_, errno);
    DIR* stream = ::fdopendir(folder);
    if (stream == nullptr) {
        int code = errno;
        ::close(folder);
        return errorFor("readdirent", path_, code);
    }
    std::vector<FolderEntry> entries;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            int code = errno;
            ::closedir(stream);
            if (code != 0) return errorFor("readdirent", path_, code);
            return entries;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            isFolder = ::fstatat(::dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(status.st_mode);
        }
        entries.push_back(FolderEntry{std::string(name), isFolder});
    }
}

FsOutcome<File> openForReading(const std::string& path) {
    // Non-blocking so that a named pipe in the folder cannot hang the request;
    // regular files and folders read the same either way.
    int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle < 0) return errorFor("open", path, errno);
    return File(handle, path);
}

FsOutcome<FileInfo> pathInfo(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return errorFor("stat", path, errno);
    return infoFrom(status, baseName(path));
}

char pathSeparator() { return '/'; }

std::string joinPath(const std::string& folder, const std::string& relative) {
    return posixJoin(folder, relative);
}

std::string directoryPart(const std::string& path) { return posixDirectoryPart(path); }

bool elementNamesDevice(std::string_view) { return false; }

}  // namespace tovamere::platform
