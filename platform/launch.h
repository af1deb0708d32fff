#pragma once
// Starting other programs, never waited for.

#include <string>
#include <string_view>
#include <vector>

namespace tovamere::platform {

// The command that opens a web address in the user's default browser; its
// first word is a bare program name.
std::vector<std::string> webAddressOpener(std::string_view address);

// Starts the program named by the first word, found along the system's
// search path (launch_rules.h: a file found only because of the working
// directory is never started), with the other words as its arguments, the
// null device as its standard streams and no other handle of ours. Returns
// once the process exists, without waiting for it and without leaving
// anything behind that needs reaping; false when nothing was started. On
// POSIX systems the process ignores SIGCHLD from the first call on, so that
// the system reaps what it starts.
bool startProgram(const std::vector<std::string>& words);

}  // namespace tovamere::platform
