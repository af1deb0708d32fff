#pragma once
// UTF-8 <-> UTF-16, paths for the system's calls and the system's error
// texts, shared by the Windows files.

#include <windows.h>

#include <string>
#include <string_view>

namespace tovamere::platform::win32 {

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// A clean path as the system's file calls take it: an absolute path beyond
// the classic length limit in the "\\?\" form, which lifts the limit.
std::wstring systemPath(const std::string& path);

// The system's message for an error code: United States English where the
// system has it, else the default language, else "winapi error #" and the
// code; without the trailing line break.
std::string systemMessage(DWORD code);

}  // namespace tovamere::platform::win32
