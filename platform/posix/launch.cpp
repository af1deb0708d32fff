#include "platform/launch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/launch_rules.h"
#include "platform/process.h"

namespace tovamere::platform {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat data {};
    return ::stat(path.c_str(), &data) == 0 && S_ISREG(data.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Runs in the grandchild, which a multi-threaded parent forked: only
// async-signal-safe calls until the program replaces it.
[[noreturn]] void becomeProgram(const char* file, char* const* argv) {
    // A session of its own: a Ctrl+C meant for us does not reach the browser.
    ::setsid();
    // We ignore SIGPIPE; an ignored signal would stay ignored in the program.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaultAction, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Standard input first, so that the write side cannot land on 0.
    int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, 0) < 0) ::_exit(127);
    int output = ::open("/dev/null", O_WRONLY);
    if (output < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) ::_exit(127);
    // Ours are close-on-exec; this also drops any our own parent left open.
    ::close_range(3, ~0U, 0);

    ::execv(file, argv);
    ::_exit(127);
}

}  // namespace

std::vector<std::string> webAddressOpener(std::string_view address) { return {"xdg-open", std::string(address)}; }

bool startProgram(const std::vector<std::string>& words) {
    if (words.empty()) return false;
    const ProgramSearchResult program =
        findPosixProgram(words.front(), {environmentVariable, isExecutableFile, nullptr});
    if (program.verdict != ProgramSearchVerdict::found) return false;

    // Everything the children use is built before the fork.
    std::vector<std::string> arguments = words;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Fork twice: the middle process ends at once and is reaped here, so the
    // program is adopted by the system and never left as a zombie of ours.
    const pid_t middle = ::fork();
    if (middle < 0) return false;
    if (middle == 0) {
        const pid_t started = ::fork();
        if (started == 0) becomeProgram(program.path.c_str(), argv.data());
        ::_exit(started < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tovamere::platform
