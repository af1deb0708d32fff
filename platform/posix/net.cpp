#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/fs.h"

namespace tovamere::platform {

namespace {

int fd(const Socket& socket) { return static_cast<int>(socket.native()); }

std::string errorText(int code) { return std::strerror(code); }

std::string formatPeer(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
            return std::string(text) + ":" + std::to_string(ntohs(v6.sin6_port));
        }
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    return "unknown";
}

ListenOutcome failure(const char* step, int code) {
    ListenOutcome outcome;
    outcome.step = step;
    outcome.message = errorText(code);
    return outcome;
}

}  // namespace

void Socket::close() {
    if (handle_ != invalid) {
        ::close(static_cast<int>(handle_));
        handle_ = invalid;
    }
}

ListenOutcome listenTcp(int port) {
    int family = AF_INET6;
    int handle = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (handle < 0 && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
        family = AF_INET;
        handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    }
    if (handle < 0) return failure("socket", errno);
    Socket socket(handle);

    // Connections of an ended run in TIME_WAIT would hold the port for a
    // minute or more. On Linux the option never lets two listeners share a
    // port, so a port in use still fails to bind.
    int on = 1;
    ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    int bound;
    if (family == AF_INET6) {
        int off = 0;
        ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        bound = ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        bound = ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0) return failure("bind", errno);
    // The kernel caps the backlog at its own maximum.
    if (::listen(handle, INT_MAX) != 0) return failure("listen", errno);

    ListenOutcome outcome;
    outcome.socket = std::move(socket);
    return outcome;
}

AcceptOutcome acceptConnection(const Socket& listener) {
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int handle = ::accept4(fd(listener), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (handle >= 0) {
            int on = 1;
            ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            AcceptOutcome outcome;
            outcome.socket = Socket(handle);
            outcome.peerAddress = formatPeer(address);
            return outcome;
        }
        int code = errno;
        // A connection that died in the queue, or a signal: just take the next one.
        if (code == EINTR || code == ECONNABORTED || code == EPROTO) continue;
        AcceptOutcome outcome;
        outcome.message = "accept: " + errorText(code);
        outcome.temporary = code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM ||
                            code == EPERM || code == EAGAIN;
        return outcome;
    }
}

std::int64_t receive(const Socket& socket, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd(socket), buffer, size, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? wouldBlock : -1;
    }
}

namespace {

// Waits until the socket can take more bytes; false when it failed.
bool waitWritable(const Socket& socket, BeforeBlocking& beforeBlocking) {
    if (beforeBlocking != nullptr) {
        beforeBlocking();
        beforeBlocking = nullptr;  // once is enough: the caller has left the loop
    }
    for (;;) {
        pollfd entry{fd(socket), POLLOUT, 0};
        int n = ::poll(&entry, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (entry.revents & POLLOUT) != 0;
    }
}

}  // namespace

bool sendAll(const Socket& socket, std::span<const std::string_view> pieces, BeforeBlocking beforeBlocking) {
    std::vector<iovec> vectors;
    vectors.reserve(pieces.size());
    for (std::string_view piece : pieces) {
        if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
    std::size_t next = 0;
    while (next < vectors.size()) {
        msghdr message{};
        message.msg_iov = vectors.data() + next;
        message.msg_iovlen = std::min<std::size_t>(vectors.size() - next, IOV_MAX);
        ssize_t n = ::sendmsg(fd(socket), &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(socket, beforeBlocking)) return false;
            continue;
        }
        if (n <= 0) return false;
        auto sent = static_cast<std::size_t>(n);
        while (next < vectors.size() && sent >= vectors[next].iov_len) {
            sent -= vectors[next].iov_len;
            ++next;
        }
        if (sent > 0) {
            vectors[next].iov_base = static_cast<char*>(vectors[next].iov_base) + sent;
            vectors[next].iov_len -= sent;
        }
    }
    return true;
}

bool sendAll(const Socket& socket, std::string_view bytes, BeforeBlocking beforeBlocking) {
    return sendAll(socket, std::span<const std::string_view>(&bytes, 1), beforeBlocking);
}

Readiness waitReadable(const Socket& socket,
                       std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            auto left = *deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                timeoutMs = 0;
            } else {
                // Round up so that a wake-up never comes before the deadline.
                auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                timeoutMs = static_cast<int>(std::min<long long>(ms, INT_MAX));
            }
        }
        pollfd entry{fd(socket), POLLIN, 0};
        int n = ::poll(&entry, 1, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Readiness::failed;
        }
        if (n > 0) return Readiness::readable;  // data, end of stream or an error to receive
        if (deadline && std::chrono::steady_clock::now() >= *deadline) return Readiness::timedOut;
    }
}

void shutdownSend(const Socket& socket) { ::shutdown(fd(socket), SHUT_WR); }

SendFileOutcome sendFileRange(const Socket& socket, const File& file, std::int64_t offset,
                              std::int64_t length, BeforeBlocking beforeBlocking) {
    SendFileOutcome outcome;
    off_t position = offset;
    bool copyByHand = false;
    while (outcome.sent < length) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - outcome.sent, 1 << 30));
        if (!copyByHand) {
            ssize_t n = ::sendfile(fd(socket), static_cast<int>(file.native()), &position, want);
            if (n > 0) {
                outcome.sent += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (waitWritable(socket, beforeBlocking)) continue;
                outcome.failed = true;
                return outcome;
            }
            if (n < 0 && (errno == EINVAL || errno == ENOSYS) && outcome.sent == 0) {
                copyByHand = true;  // a file system without sendfile support
                continue;
            }
            outcome.failed = true;  // n == 0: the file ended early
            return outcome;
        }
        char buffer[64 * 1024];
        ssize_t n = ::pread(static_cast<int>(file.native()), buffer, std::min(want, sizeof buffer), position);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !sendAll(socket, std::string_view(buffer, static_cast<std::size_t>(n)), beforeBlocking)) {
            outcome.failed = true;
            return outcome;
        }
        position += n;
        outcome.sent += n;
    }
    return outcome;
}

}  // namespace tovamere::platform
