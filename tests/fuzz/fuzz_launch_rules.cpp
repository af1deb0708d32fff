// Any environment (lines: the program's name, "path"/"PATH", "PATHEXT", then
// "NAME=value" entries) on a made-up file system: a program is found only at
// an absolute path, never in a folder that depends on the working directory,
// and a started program's environment holds each name once, SYSTEMROOT too.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launch_rules.h"

using namespace tovamere::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> lines;
    for (std::string_view rest(reinterpret_cast<const char*>(data), size); !rest.empty();) {
        lines.emplace_back(rest.substr(0, rest.find('\n')));
        rest.remove_prefix(std::min(rest.size(), lines.back().size() + 1));
    }
    if (lines.size() < 3 || lines[0].empty() || lines[0].find_first_of("/\\:") != std::string::npos) return 0;
    const std::string& name = lines[0];
    const ProgramSearchSystem system{
        [&](std::string_view variable) -> std::optional<std::string> {
            if (variable == "path" || variable == "PATH") return lines[1];
            if (variable == "PATHEXT") return lines[2];
            return std::nullopt;
        },
        [](const std::string& path) { return std::hash<std::string>{}(path) % 3 == 0; },
        [](const std::string& a, const std::string& b) { return a == b; },
    };
    const ProgramSearchResult windows = findWindowsProgram(name, system);
    const std::string& w = windows.path;
    const bool driveAbsolute = w.size() >= 3 && std::isalpha(static_cast<unsigned char>(w[0])) && w[1] == ':' &&
                               (w[2] == '\\' || w[2] == '/');
    const bool uncAbsolute = w.size() >= 2 && (w[0] == '\\' || w[0] == '/') && (w[1] == '\\' || w[1] == '/');
    if (windows.verdict == ProgramSearchVerdict::found && !(driveAbsolute || uncAbsolute)) __builtin_trap();
    const ProgramSearchResult posix = findPosixProgram(name, system);
    if (posix.verdict == ProgramSearchVerdict::found && !posix.path.starts_with('/')) __builtin_trap();

    const std::vector<std::string> entries(lines.begin() + 3, lines.end());
    std::set<std::string> names;
    for (const std::string& entry : childEnvironment(entries, "C:\\Windows")) {
        std::string folded = entry.substr(0, entry.find('=', 1));
        for (char& c : folded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (entry.empty() || !names.insert(folded).second) __builtin_trap();
    }
    if (!names.contains("SYSTEMROOT")) __builtin_trap();
    return 0;
}
