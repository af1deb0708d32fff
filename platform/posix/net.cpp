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

}  // namespace

void Socket::close() {
    if (handle_ != invalid) {
        ::close(static_cast<int>(handle_));
        handle_ = invalid;
    }
}

// The bind of listenTcp already refuses a port that any socket listens on,
// at any address.
LoopbackListener findLoopbackListener(int) { return {}; }

AcceptOutcome acceptConnection(const Socket& listener) {
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int handle = ::accept4(fd(listener), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (handle >= 0) {
            int on = 1;
            ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // A sender that runs ahead of the peer's window leaves the rest
            // of its bytes queued in the system, and they go out later from
            // the handling of the peer's acknowledgements, on whichever
            // processor takes those: on loopback, mostly the client's. A
            // short unsent queue keeps that sending ours; the file waits
            // where it is until the window opens.
            const int unsentLimit = 128 * 1024;
            ::setsockopt(handle, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentLimit, sizeof unsentLimit);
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

bool connectionWaiting(const Socket& listener) {
    pollfd entry{fd(listener), POLLIN, 0};
    int ready = 0;
    do ready = ::poll(&entry, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & POLLIN) != 0;
}

}  // namespace tovamere::platform
