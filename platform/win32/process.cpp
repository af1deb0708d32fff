#include "platform/process.h"

#include <cstdint>
#include <cstdio>

#include "platform/command_line_words.h"
#include "platform/path_text.h"
#include "platform/win32/text.h"

namespace tovamere::platform {

void initProcess() {}

std::vector<std::string> commandLineWords(int, char**) {
    std::vector<std::string> words = splitCommandLine(win32::toUtf8(GetCommandLineW()));
    if (words.empty()) words.push_back(executablePath());
    return words;
}

std::string executablePath() {
    std::wstring buffer;
    for (DWORD size = 1024;; size += 1024) {
        buffer.resize(size);
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) return "";
        if (length < size) {
            buffer.resize(length);
            return win32::toUtf8(buffer);
        }
    }
}

std::string resolveLinks(const std::string& path) {
    if (path.empty()) return "";
    // Opening the file follows every link and junction on the way; the
    // handle's final path is the resolved one, in the stored letter case. A
    // long path opens only in the "\\?\" form.
    HANDLE file = CreateFileW(win32::systemPath(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(file);
    if (length == 0 || length >= buffer.size()) return "";
    buffer.resize(length);
    return windowsPlainFinalPath(win32::toUtf8(buffer));
}

std::optional<std::string> environmentVariable(std::string_view name) {
    std::wstring wideName = win32::toWide(name);
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    value.resize(length);
    return win32::toUtf8(value);
}

std::string callTrace() {
    void* frames[64];
    USHORT count = CaptureStackBackTrace(0, 64, frames, nullptr);
    std::string trace;
    for (USHORT i = 0; i < count; ++i) {
        // Each frame as module+offset, which a map file or debugger resolves.
        HMODULE module = nullptr;
        std::string name = "?";
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(frames[i]), &module)) {
            wchar_t path[MAX_PATH];
            DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
            std::string full = win32::toUtf8(std::wstring_view(path, length));
            name = full.substr(full.find_last_of("\\/") + 1);
        }
        char line[64];
        std::snprintf(line, sizeof line, "+0x%llx\n",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(frames[i]) -
                                                      reinterpret_cast<std::uintptr_t>(module)));
        trace += "  " + name + line;
    }
    return trace;
}

// The process heap keeps its free blocks committed; nothing to ask for.
void returnFreeMemory() {}

std::optional<std::size_t> openDescriptorLimit() { return std::nullopt; }

void exitProcessNow(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));  // not reached
}

}  // namespace tovamere::platform
