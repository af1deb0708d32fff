#include "platform/event_loop.h"

#include <winsock2.h>

#include <algorithm>
#include <cassert>
#include <vector>

#include "platform/fs.h"

namespace tovamere::platform {

// Waits are overlapped operations completed on the loop's I/O completion
// port: a zero-byte receive says when bytes (or the end) can be received,
// and a send that the socket cannot take at once is handed over whole and
// completes when the socket has taken it. Every operation's OVERLAPPED lives
// in the socket's state until its completion has been taken from the port,
// which is why closing waits for the outstanding ones.
namespace {

struct Operation {
    OVERLAPPED overlapped{};
    bool pending = false;
    bool failed = false;  // completed with an error (or was cancelled)
    DWORD transferred = 0;
};

constexpr ULONG_PTR wakeKey = 0;

// Completion statuses of the system's own, as the port reports them.
constexpr ULONG_PTR statusSuccess = 0;

}  // namespace

struct AsyncSocket::State {
    SOCKET socket = INVALID_SOCKET;
    // The zero-byte receive that tells when bytes (or the end) can be
    // received. While one is pending, nothing else receives: a withdrawn
    // wait cancels it, and receiving waits for the cancellation to complete.
    Operation readiness;
    Wait* reader = nullptr;
    // The send handed over whole, and the wait for its completion. A wait
    // withdrawn before it cancels the send, whose buffers stay in use until
    // its completion is in.
    Operation sending;
    Wait* sender = nullptr;
    std::coroutine_handle<> closeWaiter;
    bool gone = false;  // a receive found the end or failed, or a send failed
};

struct EventLoop::System {
    HANDLE port = nullptr;
    OVERLAPPED_ENTRY entries[64];
};

namespace {

void wakeCloser(EventLoop& loop, AsyncSocket::State& state) {
    if (state.closeWaiter && !state.readiness.pending && !state.sending.pending) {
        loop.resumeSoon(std::exchange(state.closeWaiter, {}));
    }
}

}  // namespace

EventLoop::EventLoop() : system_(std::make_unique<System>()) {
    system_->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
}

EventLoop::~EventLoop() {
    if (system_->port != nullptr) CloseHandle(system_->port);
}

bool EventLoop::valid() const { return system_->port != nullptr; }

void EventLoop::wakePoll() { PostQueuedCompletionStatus(system_->port, 0, wakeKey, nullptr); }

int EventLoop::poll(int timeoutMs) {
    System& system = *system_;
    ULONG count = 0;
    if (!GetQueuedCompletionStatusEx(system.port, system.entries, 64, &count,
                                     timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs), FALSE)) {
        return GetLastError() == WAIT_TIMEOUT ? 0 : -1;
    }
    for (ULONG i = 0; i < count; ++i) {
        const OVERLAPPED_ENTRY& entry = system.entries[i];
        if (entry.lpCompletionKey == wakeKey) {
            wakePosted();
            continue;
        }
        auto* state = reinterpret_cast<AsyncSocket::State*>(entry.lpCompletionKey);
        const bool readiness = entry.lpOverlapped == &state->readiness.overlapped;
        Operation& operation = readiness ? state->readiness : state->sending;
        assert(operation.pending);
        operation.pending = false;
        operation.failed = entry.lpOverlapped->Internal != statusSuccess;
        operation.transferred = entry.dwNumberOfBytesTransferred;
        // A cancelled readiness wait that a new wait took over reports as
        // ready too: the receive that follows tells what there is.
        if (readiness) {
            if (Wait* reader = std::exchange(state->reader, nullptr)) reader->wake(Woken::readable);
        } else if (Wait* sender = std::exchange(state->sender, nullptr)) {
            sender->wake(Woken::sendable);
        }
        wakeCloser(*this, *state);
    }
    return static_cast<int>(count);
}

unsigned usableProcessorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

// ---- Sockets ----

AsyncSocket::AsyncSocket(EventLoop& loop, Socket socket)
    : loop_(loop), socket_(std::move(socket)), state_(std::make_unique<State>()) {
    state_->socket = static_cast<SOCKET>(socket_.native());
    u_long nonBlocking = 1;
    registered_ = ioctlsocket(state_->socket, FIONBIO, &nonBlocking) == 0 &&
                  CreateIoCompletionPort(reinterpret_cast<HANDLE>(state_->socket), loop_.system().port,
                                         reinterpret_cast<ULONG_PTR>(state_.get()), 0) != nullptr;
    if (!registered_) socket_.close();
}

AsyncSocket::~AsyncSocket() = default;

std::int64_t AsyncSocket::receive(char* buffer, std::size_t size) {
    if (state_->readiness.pending) return wouldBlock;
    const int n = recv(state_->socket, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    if (n == 0) state_->gone = true;
    if (n != SOCKET_ERROR) return n;
    if (WSAGetLastError() == WSAEWOULDBLOCK) return wouldBlock;
    state_->gone = true;
    return -1;
}

bool AsyncSocket::peerGone() const { return state_->gone; }

std::int64_t AsyncSocket::peek(char* buffer, std::size_t size) {
    if (state_->readiness.pending) return wouldBlock;
    const int n = recv(state_->socket, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), MSG_PEEK);
    if (n != SOCKET_ERROR) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? wouldBlock : -1;
}

// Whether bytes wait is known only by asking: every wait for reading starts
// a zero-byte receive.
bool AsyncSocket::mayReceive() const { return false; }

void AsyncSocket::awaitReadable(Wait& wait) {
    State& state = *state_;
    assert(state.reader == nullptr);  // one wait for reading at a time
    state.reader = &wait;
    // A receive still pending (cancelled, its completion not yet in) serves
    // this wait as well.
    if (state.readiness.pending) return;
    Operation& operation = state.readiness;
    operation.overlapped = OVERLAPPED{};
    char none = 0;
    WSABUF buffer{0, &none};
    DWORD flags = 0;
    if (WSARecv(state.socket, &buffer, 1, nullptr, &flags, &operation.overlapped, nullptr) == 0 ||
        WSAGetLastError() == WSA_IO_PENDING) {
        // The completion comes through the port, also when it was immediate.
        operation.pending = true;
        return;
    }
    // The receive could not even start: the connection is broken, which the
    // receive that follows reports.
    state.reader = nullptr;
    wait.wake(Woken::readable);
}

void AsyncSocket::withdrawReadable(Wait& wait) {
    State& state = *state_;
    if (state.reader != &wait) return;
    state.reader = nullptr;
    if (state.readiness.pending) CancelIoEx(reinterpret_cast<HANDLE>(state.socket), &state.readiness.overlapped);
}

namespace {

// The pieces from `done` bytes in, as the system's buffer list.
std::vector<WSABUF> buffersFrom(std::span<const std::string_view> pieces, std::size_t done) {
    std::vector<WSABUF> buffers;
    for (std::string_view piece : pieces) {
        if (done >= piece.size()) {
            done -= piece.size();
            continue;
        }
        piece.remove_prefix(done);
        done = 0;
        while (!piece.empty()) {
            const auto chunk = static_cast<ULONG>(std::min<std::size_t>(piece.size(), 1 << 30));
            buffers.push_back(WSABUF{chunk, const_cast<char*>(piece.data())});
            piece.remove_prefix(chunk);
        }
    }
    return buffers;
}

}  // namespace

bool AsyncSocket::maySend() const { return !state_->sending.pending; }

void AsyncSocket::awaitSendable(Wait& wait) {
    assert(state_->sender == nullptr);  // one send at a time
    state_->sender = &wait;
}

void AsyncSocket::withdrawSendable(Wait& wait) {
    State& state = *state_;
    if (state.sender != &wait) return;
    state.sender = nullptr;
    if (state.sending.pending) CancelIoEx(reinterpret_cast<HANDLE>(state.socket), &state.sending.overlapped);
}

Async<bool> AsyncSocket::send(std::span<const std::string_view> pieces, SendLimits limits) {
    const std::size_t total = byteCount(pieces);
    if (total == 0) return true;
    // What the socket takes at once needs no wait.
    std::vector<WSABUF> buffers = buffersFrom(pieces, 0);
    DWORD sent = 0;
    if (WSASend(state_->socket, buffers.data(), static_cast<DWORD>(buffers.size()), &sent, 0, nullptr, nullptr) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            state_->gone = true;
            return false;
        }
        sent = 0;
    }
    if (sent == total) return true;
    return sendRest(pieces, sent, limits);
}

Task<bool> AsyncSocket::sendRest(std::span<const std::string_view> pieces, std::size_t done, SendLimits limits) {
    const std::size_t total = byteCount(pieces);
    while (done < total) {
        std::vector<WSABUF> buffers = buffersFrom(pieces, done);
        Operation& operation = state_->sending;
        operation.overlapped = OVERLAPPED{};
        if (WSASend(state_->socket, buffers.data(), static_cast<DWORD>(buffers.size()), nullptr, 0,
                    &operation.overlapped, nullptr) != 0 &&
            WSAGetLastError() != WSA_IO_PENDING) {
            state_->gone = true;
            co_return false;
        }
        operation.pending = true;
        const WaitFor room{.sendable = this, .deadline = limits.deadline, .signal = limits.signal};
        const Woken woken = co_await Wait(loop_, room);
        if (woken != Woken::sendable) {
            // The withdrawn wait cancelled the send: the pieces are in use
            // until its completion is in.
            (void)co_await Wait(loop_, {.sendable = this, .deadline = std::nullopt, .signal = nullptr});
            state_->gone = true;
            co_return false;
        }
        if (operation.failed || operation.transferred == 0) {
            state_->gone = true;
            co_return false;
        }
        done += operation.transferred;
    }
    co_return true;
}

// Sends go out as overlapped operations, each whole: nothing to hold.
void AsyncSocket::holdPartialSegments() {}

Async<SendFileOutcome> AsyncSocket::sendFile(File& file, std::int64_t offset, std::int64_t length,
                                             SendLimits limits) {
    return sendFileRest(file, offset, length, limits);
}

Task<SendFileOutcome> AsyncSocket::sendFileRest(File& file, std::int64_t offset, std::int64_t length,
                                                SendLimits limits) {
    // Read into a buffer and send that: a pending TransmitFile takes one of
    // the two that client editions of Windows run at a time, so a reader
    // that stalls would hold up every other download of the system.
    co_return co_await copyFile(file, offset, length, limits, SendFileOutcome{});
}

void AsyncSocket::shutdownSend() { shutdown(state_->socket, SD_SEND); }

Task<void> AsyncSocket::close() {
    struct Drained {
        EventLoop& loop;
        State& state;
        bool await_ready() const { return !state.readiness.pending && !state.sending.pending; }
        void await_suspend(std::coroutine_handle<> waiter) { state.closeWaiter = waiter; }
        void await_resume() const noexcept {}
    };
    // Closing ends the outstanding operations; their completions still come
    // through the port and refer to this state, which must stay until then.
    socket_.close();
    co_await Drained{loop_, *state_};
}

}  // namespace tovamere::platform
