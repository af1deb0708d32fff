#include "platform/poller.h"

#include <winsock2.h>

namespace tovamere::platform {

// Readiness through a completion port: a zero-byte receive completes as soon
// as the socket has bytes, or its end, to receive.
struct PollerSlot {
    OVERLAPPED overlapped;
    SOCKET socket;
    HANDLE port;
    void* context;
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
    auto slot = std::make_unique<PollerSlot>(PollerSlot{OVERLAPPED{}, handle, port, context});
    if (CreateIoCompletionPort(reinterpret_cast<HANDLE>(handle), port, reinterpret_cast<ULONG_PTR>(slot.get()), 0) ==
        nullptr) {
        return PollerSlotPtr();
    }
    return PollerSlotPtr(slot.release());
}

bool Poller::arm(PollerSlot& slot) {
    slot.overlapped = OVERLAPPED{};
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

void* Poller::wait() {
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        GetQueuedCompletionStatus(reinterpret_cast<HANDLE>(handle_), &bytes, &key, &overlapped, INFINITE);
        auto* slot = reinterpret_cast<PollerSlot*>(key);
        // Only the zero-byte receive counts; a completion of any other
        // operation on the socket is no readiness report.
        if (slot != nullptr && overlapped == &slot->overlapped) return slot->context;
        if (overlapped == nullptr && key == 0) return nullptr;
    }
}

}  // namespace tovamere::platform
