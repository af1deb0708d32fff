#pragma once
// Console output. Text is UTF-8; every call writes at once, unbuffered, so a
// line is complete before the process can end. On a Windows console window
// the text is handed over as UTF-16 so that non-ASCII names read correctly;
// anywhere else (pipes, files, Linux terminals) the bytes go out unchanged.
// Write failures are ignored: there is nobody left to tell.

#include <string_view>

namespace tovamere::platform {

void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

}  // namespace tovamere::platform
