#include "platform/launch_rules.h"

#include <map>

#include "platform/path_text.h"

namespace tovamere::platform {

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\x" and "\\server\share\x" are absolute; "x", ".\x", "C:x" and "\x"
// depend on the working directory or drive.
bool isAbsoluteWindowsPath(std::string_view path) {
    const bool driveLetter = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (driveLetter && path[1] == ':' && isWindowsSeparator(path[2])) return true;
    return path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1]);
}

// The first of `base` (when `tryUnchanged`) and `base` with each extension
// that names a program file.
std::optional<std::string> firstProgramFile(const std::string& base, bool tryUnchanged,
                                            const std::vector<std::string>& extensions,
                                            const ProgramSearchSystem& system) {
    if (tryUnchanged && system.isProgramFile(base)) return base;
    for (const std::string& extension : extensions) {
        std::string candidate = base + extension;
        if (system.isProgramFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// The name of a "NAME=value" entry. A name may itself begin with "=", as the
// per-drive working folders ("=C:=C:\x") do.
std::string_view environmentName(std::string_view entry) { return entry.substr(0, entry.find('=', 1)); }

std::string foldedName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = asciiUpper(c);
    return folded;
}

}  // namespace

std::vector<std::string> windowsProgramExtensions(const std::optional<std::string>& pathext) {
    if (!pathext || pathext->empty()) return {".com", ".exe", ".bat", ".cmd"};
    std::vector<std::string> extensions;
    std::string_view rest = *pathext;
    while (true) {
        const std::size_t end = rest.find(';');
        std::string piece(rest.substr(0, end));
        if (!piece.empty()) {
            for (char& c : piece) c = asciiLower(c);
            if (piece.front() != '.') piece.insert(piece.begin(), '.');
            extensions.push_back(std::move(piece));
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return extensions;
}

std::vector<std::string> splitWindowsSearchPath(std::string_view path) {
    std::vector<std::string> entries;
    std::string entry;
    bool quoted = false;
    for (char c : path) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            if (!entry.empty()) entries.push_back(std::move(entry));
            entry.clear();
        } else {
            entry += c;
        }
    }
    if (!entry.empty()) entries.push_back(std::move(entry));
    return entries;
}

ProgramSearchResult findWindowsProgram(std::string_view name, const ProgramSearchSystem& system) {
    const std::vector<std::string> extensions = windowsProgramExtensions(system.variable("PATHEXT"));
    // A name that carries an extension of its own is tried as it stands first.
    const bool tryUnchanged = name.find('.') != std::string_view::npos || extensions.empty();
    auto lookIn = [&](std::string_view folder) {
        return firstProgramFile(windowsJoin(folder, name), tryUnchanged, extensions, system);
    };

    std::optional<std::string> currentFolderMatch;
    if (!system.variable("NoDefaultCurrentDirectoryInExePath")) currentFolderMatch = lookIn(".");

    for (const std::string& folder : splitWindowsSearchPath(system.variable("path").value_or(""))) {
        std::optional<std::string> match = lookIn(folder);
        if (!match) continue;
        if (currentFolderMatch && !system.sameFile(*currentFolderMatch, *match))
            return {ProgramSearchVerdict::refused, *currentFolderMatch};
        // Judged on the path found: cleaning can make an entry such as "\\"
        // relative to the drive.
        if (!isAbsoluteWindowsPath(*match)) return {ProgramSearchVerdict::refused, *match};
        return {ProgramSearchVerdict::found, *match};
    }
    if (currentFolderMatch) return {ProgramSearchVerdict::refused, *currentFolderMatch};
    return {};
}

ProgramSearchResult findPosixProgram(std::string_view name, const ProgramSearchSystem& system) {
    const std::optional<std::string> path = system.variable("PATH");
    if (!path) return {};
    std::string_view rest = *path;
    while (true) {
        const std::size_t end = rest.find(':');
        const std::string_view entry = rest.substr(0, end);
        // An empty entry stands for the working directory.
        const std::string folder = entry.empty() ? std::string(".") : std::string(entry);
        std::string candidate = posixJoin(folder, name);
        if (system.isProgramFile(candidate)) {
            if (folder.front() != '/') return {ProgramSearchVerdict::refused, std::move(candidate)};
            return {ProgramSearchVerdict::found, std::move(candidate)};
        }
        if (end == std::string_view::npos) return {};
        rest.remove_prefix(end + 1);
    }
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& entries, std::string_view systemRoot) {
    std::vector<std::string> result;
    std::map<std::string, std::size_t> placeOfName;
    for (const std::string& entry : entries) {
        if (entry.empty()) continue;
        const auto [place, added] = placeOfName.try_emplace(foldedName(environmentName(entry)), result.size());
        if (added) {
            result.push_back(entry);
        } else {
            result[place->second] = entry;
        }
    }
    if (!placeOfName.contains("SYSTEMROOT")) result.push_back("SYSTEMROOT=" + std::string(systemRoot));
    return result;
}

std::string quoteWindowsWord(std::string_view word) {
    if (word.empty()) return "\"\"";
    const bool blank = word.find_first_of(" \t") != std::string_view::npos;
    const bool special = word.find_first_of("\"\\") != std::string_view::npos;
    if (!special) return blank ? "\"" + std::string(word) + "\"" : std::string(word);

    std::string quoted;
    if (blank) quoted += '"';
    std::size_t backslashes = 0;  // the run of backslashes just written
    for (char c : word) {
        if (c == '"') {
            // The run before a quote is doubled, and the quote escaped.
            quoted.append(backslashes + 1, '\\');
            backslashes = 0;
        } else {
            backslashes = c == '\\' ? backslashes + 1 : 0;
        }
        quoted += c;
    }
    if (blank) {
        // The run before the closing quote is doubled too.
        quoted.append(backslashes, '\\');
        quoted += '"';
    }
    return quoted;
}

std::string windowsCommandLine(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += ' ';
        text += quoteWindowsWord(word);
    }
    return text;
}

}  // namespace tovamere::platform
