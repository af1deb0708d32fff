#include "platform/launch.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/launch_rules.h"
#include "platform/process.h"

extern char** environ;

namespace tovamere::platform {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat data {};
    return ::stat(path.c_str(), &data) == 0 && S_ISREG(data.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// What the started program gets: the null device as its standard streams,
// none of our other descriptors (ours are close-on-exec; this also drops any
// our own parent left open), a session of its own so that a Ctrl+C meant for
// us does not reach it, and the signal state of a fresh process.
class SpawnSetUp {
public:
    SpawnSetUp() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetUp() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetUp(const SpawnSetUp&) = delete;
    SpawnSetUp& operator=(const SpawnSetUp&) = delete;

    bool prepare() {
        sigset_t none;
        ::sigemptyset(&none);
        // We ignore SIGPIPE and SIGCHLD; an ignored signal would stay ignored
        // in the program.
        sigset_t defaults;
        ::sigemptyset(&defaults);
        ::sigaddset(&defaults, SIGPIPE);
        ::sigaddset(&defaults, SIGCHLD);
        return ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
               ::posix_spawn_file_actions_adddup2(&actions_, 1, 2) == 0 &&
               ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0 &&
               ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                            POSIX_SPAWN_SETSIGDEF) == 0 &&
               ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
               ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

std::vector<std::string> webAddressOpener(std::string_view address) { return {"xdg-open", std::string(address)}; }

bool startProgram(const std::vector<std::string>& words) {
    if (words.empty()) return false;
    const ProgramSearchResult program =
        findPosixProgram(words.front(), {environmentVariable, isExecutableFile, nullptr});
    if (program.verdict != ProgramSearchVerdict::found) return false;

    std::vector<std::string> arguments = words;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    SpawnSetUp setUp;
    if (!setUp.prepare()) return false;
    // The system reaps children of a process that ignores SIGCHLD, so the
    // program never stays behind as a zombie of ours and nothing waits for it.
    ::signal(SIGCHLD, SIG_IGN);
    // posix_spawn shares our memory until the program is loaded instead of
    // copying a serving process's page tables twice over, as a double fork
    // did: the caller is back in a fraction of the time.
    pid_t started = 0;
    return ::posix_spawn(&started, program.path.c_str(), setUp.actions(), setUp.attributes(), argv.data(),
                         environ) == 0;
}

}  // namespace tovamere::platform
