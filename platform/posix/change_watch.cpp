#include "platform/change_watch.h"

#include <cerrno>
#include <cstdint>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/fs.h"

namespace tovamere::platform {

namespace {

// Everything that could change what a path names or holds.
constexpr std::uint32_t watchedEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_MOVED_FROM | IN_MOVED_TO;

int newInstance() { return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

}  // namespace

ChangeWatch::ChangeWatch() : handle_(newInstance()) {}

ChangeWatch::~ChangeWatch() {
    if (handle_ >= 0) ::close(handle_);
}

bool ChangeWatch::valid() const { return handle_ >= 0; }

bool ChangeWatch::watch(const std::string& path) {
    return handle_ >= 0 && ::inotify_add_watch(handle_, path.c_str(), watchedEvents) >= 0;
}

bool ChangeWatch::changed() {
    if (handle_ < 0) return true;
    // The system queues a report while the change is made, before the call
    // that made it returns; whatever came after the last look is here now.
    alignas(inotify_event) char reports[4096];
    for (;;) {
        const ssize_t n = ::read(handle_, reports, sizeof reports);
        if (n > 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return false;
        break;  // a failure: the count is lost
    }
    // A new instance drops every watch at once, with whatever else is queued.
    ::close(handle_);
    handle_ = newInstance();
    return true;
}

bool changesReportedAtOnce(const File& file) {
    struct statfs system {};
    if (::fstatfs(static_cast<int>(file.native()), &system) != 0) return false;
    // Disks and memory of this machine; a share or a user-space file system
    // may change under us without a report.
    switch (static_cast<std::uint32_t>(system.f_type)) {
        case 0xEF53u:      // ext2, ext3, ext4
        case 0x58465342u:  // xfs
        case 0x9123683Eu:  // btrfs
        case 0x01021994u:  // tmpfs
        case 0xF2F52010u:  // f2fs
        case 0x2FC12FC1u:  // zfs
        case 0x794C7630u:  // overlayfs
        case 0x52654973u:  // reiserfs
        case 0x3153464Au:  // jfs
            return true;
        default:
            return false;
    }
}

}  // namespace tovamere::platform
