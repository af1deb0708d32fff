#include "platform/poller.h"

#include <winsock2.h>

#include <atomic>

namespace tovamere::platform {

// Readiness through a completion port: a zero-byte receive completes as soon
// as the socket has bytes, or its end, to receive.
struct PollerSlot {
    OVERLAPPED overlapped;
    SOCKET socket;
    HANDLE port;
    void* context;
    // Orders everything done before arm() before the matching report.
    std::atomic<std::uint32_t> handoff{0};
};

void PollerSlotDeleter::operator()(PollerSlot* slot) const { std::default_delete<PollerSlot>()(slot); }

Poller::Poller()
    : handle_(reinterpret_cast<std::intptr_t>(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0))) {}

Poller::~Poller() {
    if (handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool Poller::valid() const { return handle_ != 0; }

PollerSlotPtr Poller::attach(const Socket& socket, void* context) {
    auto handle = static_cast<SOCKET>(socket.native());
    u_long nonBlocking = 1;
    ioctlsocket(handle, FIONBIO, &nonBlocking);
    auto port = reinterpret_cast<HANDLE>(handle_);
    auto slot = std::make_unique<PollerSlot>();
    slot->socket = handle;
    slot->port = port;
    slot->context = context;
    if (CreateIoCompletionPort(reinterpret_cast<HANDLE>(handle), port, reinterpret_cast<ULONG_PTR>(slot.get()), 0) ==
        nullptr) {
        return PollerSlotPtr();
    }
    return PollerSlotPtr(slot.release());
}

bool Poller::arm(PollerSlot& slot) {
    slot.overlapped = OVERLAPPED{};
    slot.handoff.fetch_add(1, std::memory_order_release);
    char none = 0;
    WSABUF buffer{0, &none};
    DWORD flags = 0;
    if (WSARecv(slot.socket, &buffer, 1, nullptr, &flags, &slot.overlapped, nullptr) == 0 ||
        WSAGetLastError() == WSA_IO_PENDING) {
        return true;  // the completion arrives through the port either way
    }
    // The receive could not even start (the connection is already broken):
    // report it, so that its owner finds out and closes it.
    return PostQueuedCompletionStatus(slot.port, 0, reinterpret_cast<ULONG_PTR>(&slot), &slot.overlapped) != 0;
}

namespace {

// Completions taken from the port but not yet handed out, per thread.
struct Taken {
    OVERLAPPED_ENTRY entries[32];
    ULONG count = 0;
    ULONG next = 0;
};

thread_local Taken taken;

}  // namespace

void* Poller::wait() {
    for (;;) {
        while (taken.next == taken.count) {
            taken.next = 0;
            if (!GetQueuedCompletionStatusEx(reinterpret_cast<HANDLE>(handle_), taken.entries, 32, &taken.count,
                                             INFINITE, FALSE)) {
                taken.count = 0;
                return nullptr;
            }
        }
        const OVERLAPPED_ENTRY& entry = taken.entries[taken.next++];
        auto* slot = reinterpret_cast<PollerSlot*>(entry.lpCompletionKey);
        // Only the zero-byte receive counts; a completion of any other
        // operation on the socket is no readiness report.
        if (slot != nullptr && entry.lpOverlapped == &slot->overlapped) {
            (void)slot->handoff.load(std::memory_order_acquire);
            return slot->context;
        }
    }
}

void Poller::releaseTaken() {
    while (taken.next < taken.count) {
        const OVERLAPPED_ENTRY& entry = taken.entries[taken.next++];
        PostQueuedCompletionStatus(reinterpret_cast<HANDLE>(handle_), entry.dwNumberOfBytesTransferred,
                                   entry.lpCompletionKey, entry.lpOverlapped);
    }
}

}  // namespace tovamere::platform
