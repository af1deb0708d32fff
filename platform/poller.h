#pragma once
// Readiness reports for connected sockets: which connection has bytes (or its
// end) to receive. Each arm() yields at most one report, so a connection is
// only ever handed to one waiting thread at a time. Any number of threads may
// wait at once.

#include <cstdint>
#include <memory>

#include "platform/net.h"

namespace tovamere::platform {

struct PollerSlot;  // per registered socket; its layout is the system's
struct PollerSlotDeleter {
    void operator()(PollerSlot* slot) const;
};
using PollerSlotPtr = std::unique_ptr<PollerSlot, PollerSlotDeleter>;

class Poller {
public:
    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    bool valid() const;
    // Registers the socket (switching it to non-blocking mode); its reports
    // carry `context`. Nothing is reported before the first arm(). The slot
    // must outlive the registration and may only go while the slot is not
    // armed.
    PollerSlotPtr attach(const Socket& socket, void* context);
    // Asks for one report as soon as the socket has something to receive.
    bool arm(PollerSlot& slot);
    // Waits for the next report and returns its context. Reports come from
    // the system in batches, kept per calling thread.
    void* wait();
    // Gives the reports this thread has taken but not yet returned from
    // wait() back to the other waiting threads.
    void releaseTaken();

private:
    std::intptr_t handle_;
};

}  // namespace tovamere::platform
