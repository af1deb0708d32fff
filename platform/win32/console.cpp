#include "platform/console.h"

#include "platform/win32/text.h"

namespace tovamere::platform {

namespace {

void writeTo(DWORD which, std::string_view text) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // A console window shows UTF-16 correctly whatever its code page.
        std::wstring wide = win32::toWide(text);
        std::wstring_view rest(wide);
        while (!rest.empty()) {
            DWORD written = 0;
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
            if (!WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) || written == 0) return;
            rest.remove_prefix(written);
        }
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
        if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

}  // namespace

void writeStdout(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }
void writeStderr(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

}  // namespace tovamere::platform
