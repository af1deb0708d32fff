#include "platform/poller.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace tovamere::platform {

struct PollerSlot {
    int epoll;
    int socket;
    void* context;
    bool added;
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
    auto slot = std::make_unique<PollerSlot>(PollerSlot{static_cast<int>(handle_), descriptor, context, false});
    return PollerSlotPtr(slot.release());
}

bool Poller::arm(PollerSlot& slot) {
    // One-shot: after a report the socket is silent until armed again, so no
    // two threads ever hold the same connection.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = slot.context;
    int operation = slot.added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    slot.added = true;
    return ::epoll_ctl(slot.epoll, operation, slot.socket, &event) == 0;
}

void* Poller::wait() {
    for (;;) {
        epoll_event event{};
        int n = ::epoll_wait(static_cast<int>(handle_), &event, 1, -1);
        if (n == 1) return event.data.ptr;
        if (n < 0 && errno != EINTR) return nullptr;
    }
}

}  // namespace tovamere::platform
