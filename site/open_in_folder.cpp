#include "site/open_in_folder.h"

#include "platform/path_text.h"
#include "site/utf8.h"

namespace tovamere::site {

namespace {

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool equalsUpper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (asciiUpper(text[i]) != upper[i]) return false;
    }
    return true;
}

bool isDeviceBaseName(std::string_view base) {
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equalsUpper(base, name)) return true;
    }
    if (base.size() < 4 || !(equalsUpper(base.substr(0, 3), "COM") || equalsUpper(base.substr(0, 3), "LPT"))) {
        return false;
    }
    std::string_view number = base.substr(3);
    if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
    // The superscript digits one, two and three count as digits here.
    return number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3";
}

// The element up to its first "." or ":", trailing spaces dropped: what
// Windows compares with its device names.
std::string_view deviceBase(std::string_view element) {
    std::string_view base = element.substr(0, element.find_first_of(".:"));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    return base;
}

bool elementIsSafe(std::string_view element, bool (*namesDevice)(std::string_view)) {
    if (element.empty() || element == "." || element == "..") return false;
    std::string_view base = deviceBase(element);
    if (!isDeviceBaseName(base)) return true;
    if (base.size() == element.size()) return false;
    // Whether "NUL.txt" still names the device depends on the system.
    return !namesDevice(element);
}

// After a failure the system did not classify: a folder on the way that is no
// folder means the path cannot exist (as with "a.txt/b"); otherwise the
// failure stays unexplained. The last element is not on the way: a file that
// exists but cannot be opened (no descriptor left, a sharing violation) is a
// failure to open, not a missing file.
OpenFailure classifyByPrefixes(const std::string& path) {
    const char separator = platform::pathSeparator();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(separator, start);
        if (end == std::string::npos) return OpenFailure::other;
        if (end > start) {
            platform::FsOutcome<platform::FileInfo> info = platform::pathInfo(path.substr(0, end));
            if (!info.ok()) return OpenFailure::other;
            if (!info.value().isFolder) return OpenFailure::notFound;
        }
        start = end + 1;
    }
}

}  // namespace

std::string servedRelativePath(const SitePath& path, bool (*namesDevice)(std::string_view)) {
    std::string relative(path.target().substr(1));
    if (relative.empty()) return ".";

    if (!isValidUtf8(relative)) return {};
    if (relative.find_first_of(std::string_view(":\\\0", 3)) != std::string::npos) return {};
    std::size_t start = 0;
    for (;;) {
        std::size_t end = relative.find('/', start);
        std::string_view element = std::string_view(relative).substr(start, end - start);
        if (!elementIsSafe(element, namesDevice)) return {};
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return relative;
}

OpenFailure failureOf(const platform::FsError& error) {
    switch (error.kind) {
        case platform::FsErrorKind::notFound: return OpenFailure::notFound;
        case platform::FsErrorKind::permissionDenied: return OpenFailure::permissionDenied;
        case platform::FsErrorKind::other: break;
    }
    return OpenFailure::other;
}

OpenOutcome openInServedFolder(const std::string& folder, const SitePath& path) {
    std::string relative = servedRelativePath(path, platform::elementNamesDevice);
    if (relative.empty()) return OpenOutcome{{}, OpenFailure::invalidPath, std::string(invalidPathMessage)};
    if (platform::pathSeparator() != '/') {
        for (char& c : relative) {
            if (c == '/') c = platform::pathSeparator();
        }
    }
    const std::string joined = platform::joinPath(folderPathOf(folder), relative);

    platform::FsOutcome<platform::File> opened = platform::openForReading(joined);
    if (opened.ok()) return OpenOutcome{std::move(opened.value()), OpenFailure::none, {}};
    OpenFailure failure = failureOf(opened.error());
    if (failure == OpenFailure::other) failure = classifyByPrefixes(joined);
    return OpenOutcome{{}, failure, opened.error().message};
}

}  // namespace tovamere::site
