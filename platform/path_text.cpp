#include "platform/path_text.h"

#include <vector>

namespace tovamere::platform {

namespace {

// Cleans the part of a path after its volume, with `sep` as the output
// separator and `isSep` telling which input bytes separate.
// True when cleaning would leave the path as it is: separators are `sep`,
// no element is empty, "." or "..", and nothing trails.
template <class IsSep>
bool alreadyClean(std::string_view path, char sep, IsSep isSep) {
    if (path.empty()) return false;
    std::size_t start = isSep(path.front()) ? 1 : 0;
    if (start == 1 && path.size() == 1) return path.front() == sep;
    if (start == 1 && path.front() != sep) return false;
    for (std::size_t i = start; i <= path.size(); ++i) {
        if (i < path.size() && !isSep(path[i])) continue;
        std::string_view element = path.substr(start, i - start);
        if (element.empty() || element == "." || element == "..") return false;
        if (i < path.size() && path[i] != sep) return false;
        start = i + 1;
    }
    return true;
}

template <class IsSep>
std::string cleanElements(std::string_view path, char sep, IsSep isSep) {
    if (alreadyClean(path, sep, isSep)) return std::string(path);
    const bool rooted = !path.empty() && isSep(path.front());
    std::vector<std::string_view> kept;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && isSep(path[i])) ++i;
        std::size_t start = i;
        while (i < path.size() && !isSep(path[i])) ++i;
        std::string_view element = path.substr(start, i - start);
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!rooted) {
                kept.push_back(element);  // a relative path may climb
            }
            continue;  // ".." at the root stays at the root
        }
        kept.push_back(element);
    }
    std::string out;
    if (rooted) out += sep;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) out += sep;
        out += kept[k];
    }
    if (out.empty()) return std::string(".");
    return out;
}

bool isPosixSep(char c) { return c == '/'; }
bool isWindowsSep(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the volume name at the front of a Windows path: "C:" or
// "\\server\share"; 0 when there is none.
std::size_t windowsVolumeLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) return 2;
    if (path.size() >= 5 && isWindowsSep(path[0]) && isWindowsSep(path[1]) && !isWindowsSep(path[2]) &&
        path[2] != '.') {
        std::size_t i = 3;
        while (i < path.size() && !isWindowsSep(path[i])) ++i;  // server
        if (i + 1 < path.size() && !isWindowsSep(path[i + 1])) {
            ++i;
            while (i < path.size() && !isWindowsSep(path[i])) ++i;  // share
            return i;
        }
    }
    return 0;
}

std::string windowsVolume(std::string_view path) {
    std::string volume(path.substr(0, windowsVolumeLength(path)));
    for (char& c : volume) {
        if (c == '/') c = '\\';
    }
    return volume;
}

}  // namespace

std::string cleanPosixPath(std::string_view path) {
    if (isCleanPosixPath(path)) return std::string(path);
    return cleanElements(path, '/', isPosixSep);
}

// Asked of every request's path, so it looks only at the elements' first
// bytes and leaves the search for "/" to memchr.
bool isCleanPosixPath(std::string_view path) {
    if (path.empty()) return false;
    if (path == "/") return true;
    if (path.back() == '/') return false;
    std::size_t start = path.front() == '/' ? 1 : 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::size_t length = end - start;
        if (length == 0) return false;
        if (path[start] == '.' && (length == 1 || (length == 2 && path[start + 1] == '.'))) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string posixDirectoryPart(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return ".";
    return cleanPosixPath(path.substr(0, slash + 1));
}

std::string posixJoin(std::string_view folder, std::string_view relative) {
    if (folder.empty()) return relative.empty() ? std::string() : cleanPosixPath(relative);
    std::string joined(folder);
    joined += '/';
    joined += relative;
    return cleanPosixPath(joined);
}

std::string cleanWindowsPath(std::string_view path) {
    std::size_t volumeLength = windowsVolumeLength(path);
    std::string volume = windowsVolume(path);
    std::string_view rest = path.substr(volumeLength);
    if (rest.empty()) return volume.empty() ? "." : volume;
    std::string cleaned = cleanElements(rest, '\\', isWindowsSep);
    // "C:" followed by a relative "." stays "C:." so that it still names the
    // drive's current folder rather than becoming "C:".
    return volume + cleaned;
}

std::string windowsDirectoryPart(std::string_view path) {
    std::size_t volumeLength = windowsVolumeLength(path);
    std::size_t i = path.size();
    while (i > volumeLength && !isWindowsSep(path[i - 1])) --i;
    std::string volume = windowsVolume(path);
    std::string dir = cleanWindowsPath(path.substr(volumeLength, i - volumeLength));
    if (dir == "." && volume.size() > 2) return volume;  // a UNC share is its own root
    return volume + dir;
}

std::string windowsJoin(std::string_view folder, std::string_view relative) {
    if (folder.empty()) return relative.empty() ? std::string() : cleanWindowsPath(relative);
    std::string joined(folder);
    if (!isWindowsSep(joined.back())) joined += '\\';
    joined += relative;
    return cleanWindowsPath(joined);
}

std::string windowsPlainFinalPath(std::string_view path) {
    std::string out;
    if (path.starts_with("\\\\?\\UNC\\")) {
        out = "\\\\" + std::string(path.substr(8));
    } else if (path.starts_with("\\\\?\\")) {
        out = std::string(path.substr(4));
    } else {
        out = std::string(path);
    }
    if (out.size() >= 2 && out[1] == ':' && out[0] >= 'a' && out[0] <= 'z') {
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    }
    return out;
}

}  // namespace tovamere::platform
