#pragma once
// Lexical path operations for both families of systems. Pure, so that either
// build can test the other's rules; fs.h picks the host's.

#include <string>
#include <string_view>

namespace tovamere::platform {

// "/"-separated paths.
std::string cleanPosixPath(std::string_view path);
// True when no element is empty, "." or "..", and nothing trails: then
// cleanPosixPath returns the path unchanged.
bool isCleanPosixPath(std::string_view path);
std::string posixDirectoryPart(std::string_view path);
std::string posixJoin(std::string_view folder, std::string_view relative);

// Windows paths: "\" and "/" both separate, the result uses "\"; a drive
// ("C:") or UNC share ("\\server\share") prefix is kept as the volume.
std::string cleanWindowsPath(std::string_view path);
std::string windowsDirectoryPart(std::string_view path);
std::string windowsJoin(std::string_view folder, std::string_view relative);
// Drops the "\\?\" prefix of a final path ("\\?\UNC\s\x" becomes "\\s\x")
// and upper-cases the drive letter.
std::string windowsPlainFinalPath(std::string_view path);

}  // namespace tovamere::platform
