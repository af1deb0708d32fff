#include "platform/event_loop.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

#include "platform/fs.h"

namespace tovamere::platform {

// Sockets are registered once, edge-triggered, for both directions: the loop
// remembers what the system last said of each side and a wait starts only
// once an attempt has found nothing to do. So a busy connection costs no
// poller call per request, and the poller is asked only when one would wait.
struct AsyncSocket::State {
    int descriptor = -1;
    bool readReady = true;   // receiving may find something
    bool writeReady = true;  // sending may find room
    // The poller reported the end of the stream (or a failure): no further
    // report will come, so receiving stays worth a try.
    bool endReported = false;
    bool gone = false;       // a receive found the end or failed, or a send failed
    bool corked = false;     // partial segments held back until the file has gone
    Wait* reader = nullptr;
    Wait* writer = nullptr;
};

struct EventLoop::System {
    int epoll = -1;
    int wake = -1;  // an eventfd that post() writes to
    epoll_event events[64];
};

namespace {
constexpr int maxEvents = 64;
}  // namespace

EventLoop::EventLoop() : system_(std::make_unique<System>()) {
    system_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    system_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (system_->epoll >= 0 && system_->wake >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = nullptr;  // the wake-up, not a socket
        ::epoll_ctl(system_->epoll, EPOLL_CTL_ADD, system_->wake, &event);
    }
}

EventLoop::~EventLoop() {
    if (system_->epoll >= 0) ::close(system_->epoll);
    if (system_->wake >= 0) ::close(system_->wake);
}

bool EventLoop::valid() const { return system_->epoll >= 0 && system_->wake >= 0; }

void EventLoop::wakePoll() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(system_->wake, &one, sizeof one);
}

// Waiters are resumed only at the next round of ready work, once the whole
// batch of reports has been taken in, so that no report meets a connection
// that a resumed waiter closed meanwhile.
int EventLoop::poll(int timeoutMs) {
    System& system = *system_;
    const int count = ::epoll_wait(system.epoll, system.events, maxEvents, timeoutMs);
    if (count < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        const epoll_event event = system.events[i];
        if (event.data.ptr == nullptr) {
            std::uint64_t wakes;
            [[maybe_unused]] ssize_t got = ::read(system.wake, &wakes, sizeof wakes);
            wakePosted();
            continue;
        }
        auto& state = *static_cast<AsyncSocket::State*>(event.data.ptr);
        if (event.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) state.endReported = true;
        if (event.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            state.readReady = true;
            if (Wait* reader = std::exchange(state.reader, nullptr)) reader->wake(Woken::readable);
        }
        if (event.events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
            state.writeReady = true;
            if (Wait* writer = std::exchange(state.writer, nullptr)) writer->wake(Woken::sendable);
        }
    }
    return count;
}

unsigned usableProcessorCount() {
    // The processors this process may run on, not all the machine has: a
    // server pinned to one core gets one loop.
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// ---- Sockets ----

AsyncSocket::AsyncSocket(EventLoop& loop, Socket socket)
    : loop_(loop), socket_(std::move(socket)), state_(std::make_unique<State>()) {
    const int descriptor = static_cast<int>(socket_.native());
    state_->descriptor = descriptor;
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.ptr = state_.get();
    registered_ = ::epoll_ctl(loop_.system().epoll, EPOLL_CTL_ADD, descriptor, &event) == 0;
    if (!registered_) socket_.close();
}

namespace {

// The descriptor leaves the poller before it is closed. Closing it alone
// takes it out only once no descriptor anywhere names the connection, and a
// program being started holds a copy of each of ours until it has closed
// them: the poller would go on reporting the connection with the address of
// a state that is gone.
void closeRegistered(EventLoop& loop, Socket& socket, bool& registered) {
    if (!socket.valid()) return;
    if (std::exchange(registered, false)) {
        ::epoll_ctl(loop.system().epoll, EPOLL_CTL_DEL, static_cast<int>(socket.native()), nullptr);
    }
    socket.close();
}

}  // namespace

AsyncSocket::~AsyncSocket() { closeRegistered(loop_, socket_, registered_); }

std::int64_t AsyncSocket::receive(char* buffer, std::size_t size) {
    // Nothing has arrived since the system last said there was nothing: no
    // need to ask again before it reports more.
    if (!state_->readReady) return wouldBlock;
    for (;;) {
        const ssize_t n = ::recv(state_->descriptor, buffer, size, 0);
        if (n == 0) state_->gone = true;
        if (n >= 0) {
            // A short read means the system holds nothing more right now,
            // unless the end of the stream already waits behind it.
            if (static_cast<std::size_t>(n) < size && n > 0 && !state_->endReported) state_->readReady = false;
            return n;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            state_->readReady = false;
            return wouldBlock;
        }
        state_->gone = true;
        return -1;
    }
}

bool AsyncSocket::peerGone() const { return state_->gone; }

std::int64_t AsyncSocket::peek(char* buffer, std::size_t size) {
    if (!state_->readReady) return wouldBlock;
    for (;;) {
        const ssize_t n = ::recv(state_->descriptor, buffer, size, MSG_PEEK);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            state_->readReady = false;
            return wouldBlock;
        }
        return -1;
    }
}

bool AsyncSocket::mayReceive() const { return state_->readReady; }

void AsyncSocket::awaitReadable(Wait& wait) {
    assert(state_->reader == nullptr);  // one wait for reading at a time
    state_->reader = &wait;
}

void AsyncSocket::withdrawReadable(Wait& wait) {
    if (state_->reader == &wait) state_->reader = nullptr;
}

bool AsyncSocket::maySend() const { return state_->writeReady; }

void AsyncSocket::awaitSendable(Wait& wait) {
    assert(state_->writer == nullptr);  // one send at a time
    state_->writer = &wait;
}

void AsyncSocket::withdrawSendable(Wait& wait) {
    if (state_->writer == &wait) state_->writer = nullptr;
}

namespace {

// Sends what the system takes now from the pieces, starting `done` bytes in:
// the new total sent, or -1 on failure.
std::int64_t sendSome(AsyncSocket::State& state, std::span<const std::string_view> pieces, std::size_t done) {
    iovec vectors[IOV_MAX < 64 ? IOV_MAX : 64];
    int count = 0;
    std::size_t skip = done;
    for (std::string_view piece : pieces) {
        if (skip >= piece.size()) {
            skip -= piece.size();
            continue;
        }
        piece.remove_prefix(skip);
        skip = 0;
        vectors[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
        if (count == static_cast<int>(std::size(vectors))) break;
    }
    if (count == 0) return static_cast<std::int64_t>(done);
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = static_cast<std::size_t>(count);
    for (;;) {
        const ssize_t n = ::sendmsg(state.descriptor, &message, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::int64_t>(done) + n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            state.writeReady = false;
            return static_cast<std::int64_t>(done);
        }
        state.gone = true;
        return -1;
    }
}

}  // namespace

Async<bool> AsyncSocket::send(std::span<const std::string_view> pieces, SendLimits limits) {
    const std::size_t total = byteCount(pieces);
    const std::int64_t sent = state_->writeReady ? sendSome(*state_, pieces, 0) : 0;
    if (sent < 0) return false;
    if (static_cast<std::size_t>(sent) == total) return true;
    return sendRest(pieces, static_cast<std::size_t>(sent), limits);
}

Task<bool> AsyncSocket::sendRest(std::span<const std::string_view> pieces, std::size_t done, SendLimits limits) {
    const std::size_t total = byteCount(pieces);
    while (done < total) {
        const WaitFor room{.sendable = this, .deadline = limits.deadline, .signal = limits.signal};
        const Woken woken = co_await Wait(loop_, room);
        if (woken != Woken::sendable) {
            state_->gone = true;  // part of the pieces went: the stream is out of step
            co_return false;
        }
        const std::int64_t sent = sendSome(*state_, pieces, done);
        if (sent < 0) co_return false;
        done = static_cast<std::size_t>(sent);
    }
    co_return true;
}

namespace {

enum class FileStep { progressed, wouldBlock, failed, fileEnded, unsupported };

FileStep sendFileSome(AsyncSocket::State& state, const File& file, std::int64_t offset, std::int64_t length,
                      SendFileOutcome& outcome) {
    off_t position = offset + outcome.sent;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - outcome.sent, 1 << 30));
    for (;;) {
        const ssize_t n = ::sendfile(state.descriptor, static_cast<int>(file.native()), &position, want);
        if (n > 0) {
            outcome.sent += n;
            return FileStep::progressed;
        }
        if (n == 0) return FileStep::fileEnded;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            state.writeReady = false;
            return FileStep::wouldBlock;
        }
        if ((errno == EINVAL || errno == ENOSYS) && outcome.sent == 0) return FileStep::unsupported;
        state.gone = true;
        return FileStep::failed;
    }
}

}  // namespace

Async<SendFileOutcome> AsyncSocket::sendFile(File& file, std::int64_t offset, std::int64_t length,
                                             SendLimits limits) {
    // A file answer is large: one frame for it costs nothing next to it.
    return sendFileRest(file, offset, length, limits);
}

namespace {

// While a file goes out, only full segments are sent. The connection sends
// without delay (TCP_NODELAY), so each round of sendfile would otherwise end
// in a short segment of its own, doubling the packets the client takes in.
// Uncorking sends what is left at once.
void setCorked(AsyncSocket::State& state, bool corked) {
    if (state.corked == corked) return;
    const int on = corked ? 1 : 0;
    ::setsockopt(state.descriptor, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    state.corked = corked;
}

}  // namespace

void AsyncSocket::holdPartialSegments() { setCorked(*state_, true); }

Task<SendFileOutcome> AsyncSocket::sendFileRest(File& file, std::int64_t offset, std::int64_t length,
                                                SendLimits limits) {
    setCorked(*state_, true);
    SendFileOutcome outcome;
    bool zeroCopy = true;
    while (zeroCopy && !outcome.failed && outcome.sent < length) {
        // No wait while the socket has room.
        const WaitFor room{.sendable = this, .deadline = limits.deadline, .signal = limits.signal};
        const Woken woken = co_await Wait(loop_, room);
        if (woken != Woken::sendable) {
            state_->gone = true;
            outcome.failed = true;
            break;
        }
        switch (sendFileSome(*state_, file, offset, length, outcome)) {
            case FileStep::progressed:
            case FileStep::wouldBlock:
                break;
            case FileStep::failed:
            case FileStep::fileEnded:
                outcome.failed = true;
                break;
            case FileStep::unsupported:
                zeroCopy = false;  // a file system without zero-copy sending
                break;
        }
    }
    if (!zeroCopy) outcome = co_await copyFile(file, offset, length, limits, outcome);
    setCorked(*state_, false);
    co_return outcome;
}

void AsyncSocket::shutdownSend() { ::shutdown(state_->descriptor, SHUT_WR); }

Task<void> AsyncSocket::close() {
    // Reports already taken in were handled before any waiter ran.
    closeRegistered(loop_, socket_, registered_);
    co_return;
}

}  // namespace tovamere::platform
