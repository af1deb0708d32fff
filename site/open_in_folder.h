#pragma once
// Maps a decoded URL path onto a file or folder below a served folder and
// opens it for reading. No URL path, however it is written, leads above the
// folder: the path is cleaned as a rooted path first, and whatever could still
// change its meaning on some system (a colon, a backslash, a NUL byte, a
// device name) is refused.

#include <string>
#include <string_view>

#include "platform/fs.h"

namespace tovamere::site {

enum class OpenFailure { none, notFound, permissionDenied, invalidPath, other };

inline constexpr std::string_view invalidPathMessage = "http: invalid or unsafe file path";

struct OpenOutcome {
    platform::File file;  // open when failure is none
    OpenFailure failure = OpenFailure::none;
    std::string message;  // the failure's text
    bool ok() const { return failure == OpenFailure::none; }
};

// The relative path below the served folder that a URL path names, with "/"
// separators ("." for the folder itself), or "" when the path is refused as
// invalid or unsafe. `namesDevice` is asked about an element whose base is a
// device name but which carries more than the base (as in "NUL.txt").
std::string servedRelativePath(std::string_view urlPath, bool (*namesDevice)(std::string_view));

// Opens the file or folder that the URL path names below the folder ("" is
// the working directory). Only reads; never creates or changes anything.
OpenOutcome openInServedFolder(const std::string& folder, std::string_view urlPath);

// The kind of a failure to read a handle's information.
OpenFailure failureOf(const platform::FsError& error);

}  // namespace tovamere::site
