#include "platform/launch.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/launch_rules.h"
#include "platform/process.h"
#include "platform/win32/text.h"

namespace tovamere::platform {

namespace {

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (valid()) CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// The storage of a thread attribute list, deleted with it.
class AttributeList {
public:
    explicit AttributeList(DWORD count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.resize(size / sizeof(std::max_align_t) + 1);
        if (InitializeProcThreadAttributeList(get(), count, 0, &size)) initialised_ = true;
    }
    ~AttributeList() {
        if (initialised_) DeleteProcThreadAttributeList(get());
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;

    bool valid() const { return initialised_; }
    LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

private:
    std::vector<std::max_align_t> storage_;
    bool initialised_ = false;
};

bool isProgramFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(win32::toWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool sameFile(const std::string& a, const std::string& b) {
    auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& data) {
        OwnedHandle file(CreateFileW(win32::toWide(path).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return file.valid() && GetFileInformationByHandle(file.get(), &data);
    };
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    if (!identify(a, first) || !identify(b, second)) return false;
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

std::vector<std::string> ownEnvironment() {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return entries;
    for (const wchar_t* entry = block; *entry != L'\0';) {
        std::wstring_view text(entry);
        entries.push_back(win32::toUtf8(text));
        entry += text.size() + 1;
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

// "NAME=value\0NAME=value\0\0", as process creation takes it.
std::wstring environmentBlock(const std::vector<std::string>& entries) {
    std::wstring block;
    for (const std::string& entry : entries) {
        block += win32::toWide(entry);
        block += L'\0';
    }
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

OwnedHandle openNullDevice(DWORD access) {
    // Inheritable: these are the handles the started program gets.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return OwnedHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

std::vector<std::string> webAddressOpener(std::string_view address) {
    return {"rundll32", "url.dll,FileProtocolHandler", std::string(address)};
}

bool startProgram(const std::vector<std::string>& words) {
    if (words.empty()) return false;
    const ProgramSearchResult program = findWindowsProgram(words.front(), {environmentVariable, isProgramFile, sameFile});
    if (program.verdict != ProgramSearchVerdict::found) return false;

    const OwnedHandle input = openNullDevice(GENERIC_READ);
    const OwnedHandle output = openNullDevice(GENERIC_WRITE);
    const OwnedHandle error = openNullDevice(GENERIC_WRITE);
    if (!input.valid() || !output.valid() || !error.valid()) return false;

    // Only these three are inherited, whatever else happens to be inheritable.
    HANDLE inherited[] = {input.get(), output.get(), error.get()};
    AttributeList attributes(1);
    if (!attributes.valid() ||
        !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof(inherited),
                                   nullptr, nullptr)) {
        return false;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = error.get();
    startup.lpAttributeList = attributes.get();

    std::wstring environment =
        environmentBlock(childEnvironment(ownEnvironment(), environmentVariable("SYSTEMROOT").value_or("")));
    std::wstring commandLine = win32::toWide(windowsCommandLine(words));
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(win32::toWide(program.path).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, environment.data(), nullptr,
                        &startup.StartupInfo, &started)) {
        return false;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

}  // namespace tovamere::platform
