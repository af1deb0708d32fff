#include "platform/fs.h"

#include "platform/path_text.h"
#include "platform/win32/text.h"

namespace tovamere::platform {

namespace {

HANDLE handleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

FsError errorFor(const char* operation, const std::string& path, DWORD code) {
    FsErrorKind kind = FsErrorKind::other;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH) {
        kind = FsErrorKind::notFound;
    } else if (code == ERROR_ACCESS_DENIED) {
        kind = FsErrorKind::permissionDenied;
    }
    return FsError{kind, std::string(operation) + " " + path + ": " + win32::systemMessage(code)};
}

std::string baseName(const std::string& path) {
    std::string_view view(path);
    while (view.size() > 1 && (view.back() == '\\' || view.back() == '/')) view.remove_suffix(1);
    if (view.empty()) return ".";
    std::size_t separator = view.find_last_of("\\/");
    std::string_view base = separator == std::string_view::npos ? view : view.substr(separator + 1);
    if (base.empty()) return "\\";
    return std::string(base);
}

FileTime toFileTime(const FILETIME& time) {
    // FILETIME counts 100 ns intervals since 1601-01-01 UTC.
    constexpr std::int64_t epochOffset = 116444736000000000LL;
    std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime) - epochOffset;
    std::int64_t seconds = ticks / 10000000;
    std::int64_t rest = ticks % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    return FileTime{seconds, static_cast<std::int32_t>(rest * 100)};
}

FsOutcome<FileInfo> infoOfHandle(HANDLE handle, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION data{};
    if (!GetFileInformationByHandle(handle, &data)) return errorFor("GetFileInformationByHandle", path, GetLastError());
    FileInfo info;
    info.name = baseName(path);
    info.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.size = static_cast<std::int64_t>(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
    info.modified = toFileTime(data.ftLastWriteTime);
    return info;
}

HANDLE openShared(const std::string& path, DWORD access) {
    return CreateFileW(win32::systemPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

void File::close() {
    if (handle_ != -1) {
        CloseHandle(handleOf(handle_));
        handle_ = -1;
    }
}

std::int64_t File::read(char* buffer, std::size_t size) {
    DWORD got = 0;
    if (!ReadFile(handleOf(handle_), buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30)), &got,
                  nullptr)) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

std::int64_t File::readAt(char* buffer, std::size_t size, std::int64_t offset) {
    // On a handle opened for synchronous use the offset in OVERLAPPED says
    // where to read; the position moves to the end of what was read.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!ReadFile(handleOf(handle_), buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30)), &got, &at)) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

FsOutcome<FileInfo> File::info() const { return infoOfHandle(handleOf(handle_), path_); }

FsOutcome<std::vector<FolderEntry>> File::entries() const {
    std::wstring pattern = win32::systemPath(windowsJoin(path_, "*"));
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    std::vector<FolderEntry> entries;
    if (search == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return entries;  // nothing at all, not even "."
        return errorFor("FindFirstFile", path_, code);
    }
    do {
        std::wstring_view name(found.cFileName);
        if (name == L"." || name == L"..") continue;
        // A symbolic link or junction to a folder lists as no folder.
        bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                    (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link;
        entries.push_back(FolderEntry{win32::toUtf8(name), folder});
    } while (FindNextFileW(search, &found));
    DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) return errorFor("FindNextFile", path_, code);
    return entries;
}

FsOutcome<File> openForReading(const std::string& path) {
    HANDLE handle = openShared(path, GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) return errorFor("open", path, GetLastError());
    return File(reinterpret_cast<std::intptr_t>(handle), path);
}

FsOutcome<FileInfo> pathInfo(const std::string& path) {
    HANDLE handle = openShared(path, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) return errorFor("stat", path, GetLastError());
    FsOutcome<FileInfo> info = infoOfHandle(handle, path);
    CloseHandle(handle);
    return info;
}

char pathSeparator() { return '\\'; }

std::string joinPath(const std::string& folder, const std::string& relative) { return windowsJoin(folder, relative); }

std::string directoryPart(const std::string& path) { return windowsDirectoryPart(path); }

bool elementNamesDevice(std::string_view element) {
    std::wstring wide = win32::toWide(element);
    wchar_t buffer[MAX_PATH];
    DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH, buffer, nullptr);
    return length > 0 && length < MAX_PATH && std::wstring_view(buffer, length).starts_with(L"\\\\.\\");
}

}  // namespace tovamere::platform
