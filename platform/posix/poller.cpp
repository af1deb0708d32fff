#include "platform/poller.h"

#include <cerrno>
#include <mutex>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace tovamere::platform {

struct PollerSlot {
    int epoll;
    int socket;
    void* context;
    bool added;
    // Held while the socket is armed, and taken by the thread that gets the
    // report: the kernel orders the two, but the memory model (and its
    // checkers) cannot see that, and the report may arrive before epoll_ctl
    // has returned.
    std::mutex arming;
};

void PollerSlotDeleter::operator()(PollerSlot* slot) const { std::default_delete<PollerSlot>()(slot); }

Poller::Poller() : handle_(::epoll_create1(EPOLL_CLOEXEC)) {}

Poller::~Poller() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool Poller::valid() const { return handle_ >= 0; }

PollerSlotPtr Poller::attach(const Socket& socket, void* context) {
    int descriptor = static_cast<int>(socket.native());
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    auto slot = std::make_unique<PollerSlot>();
    slot->epoll = static_cast<int>(handle_);
    slot->socket = descriptor;
    slot->context = context;
    slot->added = false;
    return PollerSlotPtr(slot.release());
}

bool Poller::arm(PollerSlot& slot) {
    // One-shot: after a report the socket is silent until armed again, so no
    // two threads ever hold the same connection.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = &slot;
    std::lock_guard hold(slot.arming);
    const int operation = slot.added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    slot.added = true;
    return ::epoll_ctl(slot.epoll, operation, slot.socket, &event) == 0;
}

namespace {

// Reports taken from the system but not yet handed out, per thread.
struct Taken {
    epoll_event events[32];
    int count = 0;
    int next = 0;
};

thread_local Taken taken;

}  // namespace

void* Poller::wait() {
    while (taken.next == taken.count) {
        taken.next = 0;
        taken.count = ::epoll_wait(static_cast<int>(handle_), taken.events, 32, -1);
        if (taken.count < 0) {
            taken.count = 0;
            if (errno != EINTR) return nullptr;
        }
    }
    auto* slot = static_cast<PollerSlot*>(taken.events[taken.next++].data.ptr);
    { std::lock_guard wait(slot->arming); }  // until the arming thread is done with the slot
    return slot->context;
}

void Poller::releaseTaken() {
    // Arming again makes the system report them anew to whoever waits.
    while (taken.next < taken.count) arm(*static_cast<PollerSlot*>(taken.events[taken.next++].data.ptr));
}

}  // namespace tovamere::platform
