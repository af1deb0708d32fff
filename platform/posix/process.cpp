#include "platform/process.h"

#include <climits>
#include <csignal>
#include <execinfo.h>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#endif
#include <unistd.h>

namespace tovamere::platform {

void initProcess() {
    // A peer that goes away must show up as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> commandLineWords(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
    if (words.empty()) words.push_back(executablePath());
    return words;
}

std::string executablePath() {
    // /proc/self/exe names the executable itself, links already followed.
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return "";
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string resolveLinks(const std::string& path) {
    if (path.empty()) return "";
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return "";
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::optional<std::string> environmentVariable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string callTrace() {
    void* frames[64];
    int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    if (symbols == nullptr) return "";
    std::string trace;
    for (int i = 0; i < count && trace.size() < 65536; ++i) {
        trace += symbols[i];
        trace += '\n';
    }
    std::free(symbols);
    if (trace.size() > 65536) trace.resize(65536);
    return trace;
}

void returnFreeMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

std::optional<std::size_t> openDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::size_t>(limit.rlim_cur);
}

void exitProcessNow(int status) { ::_exit(status); }

}  // namespace tovamere::platform
