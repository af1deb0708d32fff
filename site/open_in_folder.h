#pragma once
// Maps a decoded URL path onto a file or folder below a served folder and
// opens it for reading. No URL path, however it is written, leads above the
// folder: a site path holds no ".." element, and whatever could still change
// its meaning on some system (a colon, a backslash, a NUL byte, a device
// name) is refused.

#include <string>
#include <string_view>

#include "platform/fs.h"
#include "site/site_path.h"

namespace tovamere::site {

enum class OpenFailure { none, notFound, permissionDenied, invalidPath, other };

inline constexpr std::string_view invalidPathMessage = "http: invalid or unsafe file path";

struct OpenOutcome {
    platform::File file;  // open when failure is none
    OpenFailure failure = OpenFailure::none;
    std::string message;  // the failure's text
    bool ok() const { return failure == OpenFailure::none; }
};

// The relative path below the served folder that a site path names, with "/"
// separators ("." for the folder itself), or "" when the path is refused as
// invalid or unsafe. `namesDevice` is asked about an element whose base is a
// device name but which carries more than the base (as in "NUL.txt").
std::string servedRelativePath(const SitePath& path, bool (*namesDevice)(std::string_view));

// The served folder as the system names it: "" (the working directory) is ".".
inline std::string folderPathOf(const std::string& folder) { return folder.empty() ? std::string(".") : folder; }

// Opens the file or folder that the site path names below the folder ("" is
// the working directory). Only reads; never creates or changes anything.
OpenOutcome openInServedFolder(const std::string& folder, const SitePath& path);

// The kind of a failure to read a handle's information.
OpenFailure failureOf(const platform::FsError& error);

}  // namespace tovamere::site
