#pragma once
// The rules for starting another program: finding its file along the search
// path, the environment handed to it, and the quoting of its command-line
// words. Pure, so that both builds can test both families' rules; launch.h
// applies the host's.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovamere::platform {

// What a program search sees of the system.
struct ProgramSearchSystem {
    // The value of an environment variable, nullopt when it is not set.
    std::function<std::optional<std::string>(std::string_view name)> variable;
    // True when the path names a file that may be started (it exists and is
    // no folder; on POSIX systems also executable).
    std::function<bool(const std::string& path)> isProgramFile;
    // True when both paths name the same file (Windows search only).
    std::function<bool(const std::string& a, const std::string& b)> sameFile;
};

enum class ProgramSearchVerdict { found, notFound, refused };

struct ProgramSearchResult {
    ProgramSearchVerdict verdict = ProgramSearchVerdict::notFound;
    std::string path;  // the file found, or the one refused
};

// Windows: the extensions to try, from the value of "PATHEXT": lower case,
// each with a leading "."; ".com .exe .bat .cmd" when it is empty or unset.
std::vector<std::string> windowsProgramExtensions(const std::optional<std::string>& pathext);

// Windows: the entries of a "path" value, split at each ";" outside double
// quotes, the quotes removed, empty entries dropped.
std::vector<std::string> splitWindowsSearchPath(std::string_view path);

// Windows: finds the file for a bare program name (no colon, backslash or
// slash). The working directory is searched first unless
// "NoDefaultCurrentDirectoryInExePath" is set, then each "path" entry. A
// match in the working directory is refused unless the first "path" match is
// that same file, and a match in a relative "path" entry is refused: such a
// file would run only because of where the program was started from.
ProgramSearchResult findWindowsProgram(std::string_view name, const ProgramSearchSystem& system);

// POSIX: finds the file for a bare program name along "PATH". The first
// entry that holds it decides: an empty or relative entry (one that means the
// working directory) refuses it.
ProgramSearchResult findPosixProgram(std::string_view name, const ProgramSearchSystem& system);

// Windows: the environment for a started program from the program's own
// entries ("NAME=value"): a name that occurs more than once (letter case
// ignored) is kept once, in its first place, with its last value; a
// "SYSTEMROOT" entry with `systemRoot` is added when there is none.
std::vector<std::string> childEnvironment(const std::vector<std::string>& entries, std::string_view systemRoot);

// Windows: one word written so that the system's command-line splitting
// gives it back unchanged.
std::string quoteWindowsWord(std::string_view word);

// Windows: the words quoted and joined by single spaces.
std::string windowsCommandLine(const std::vector<std::string>& words);

}  // namespace tovamere::platform
