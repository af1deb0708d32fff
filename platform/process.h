#pragma once
// The running process: its command line, its executable, its environment and
// its end.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovamere::platform {

// One-time set-up before anything else runs (socket library, signal
// dispositions). Safe to call more than once.
void initProcess();

// Every word of the process's command line, the program's own name first.
// On Windows the command-line text is split by the rules of
// splitCommandLine (command_line_words.h); elsewhere the shell has split it.
std::vector<std::string> commandLineWords(int argc, char** argv);

// Full path of the running executable, or "" when the system cannot tell.
std::string executablePath();

// The path with every symbolic link (and, on Windows, junction) along it
// followed, in the form the file system stores; "" on any failure.
std::string resolveLinks(const std::string& path);

// Value of an environment variable; nullopt when it is not set. Names are
// case-insensitive on Windows.
std::optional<std::string> environmentVariable(std::string_view name);

// A trace of the calling thread's stack, as far as the system can tell;
// at most 65,536 bytes.
std::string callTrace();

// Gives the system back the pages that the heap holds free, after a passing
// use of a lot of memory (a list read once and reduced to a table). Does
// nothing where the system's heap has no such call.
void returnFreeMemory();

// How many files and sockets the process may hold open at once; nullopt
// where the system sets no such number for a process (Windows).
std::optional<std::size_t> openDescriptorLimit();

// Ends the process at once with the given status: no clean-up, no flushing,
// other threads cut off wherever they stand.
[[noreturn]] void exitProcessNow(int status);

}  // namespace tovamere::platform
