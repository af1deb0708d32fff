#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

#include <algorithm>
#include <vector>

#include "platform/fs.h"
#include "platform/win32/text.h"

namespace tovamere::platform {

namespace {

SOCKET handleOf(const Socket& socket) { return static_cast<SOCKET>(socket.native()); }

ListenOutcome failure(const char* step, int code) {
    ListenOutcome outcome;
    outcome.step = step;
    outcome.message = win32::systemMessage(static_cast<DWORD>(code));
    return outcome;
}

std::string formatPeer(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
            return std::string(text) + ":" + std::to_string(ntohs(v6.sin6_port));
        }
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    return "unknown";
}

// The socket library must be started once before its first use, whoever
// comes first: the program or a test.
void startSocketLibrary() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

void keepFromChildren(SOCKET socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

void Socket::close() {
    if (handle_ != invalid) {
        closesocket(static_cast<SOCKET>(handle_));
        handle_ = invalid;
    }
}

ListenOutcome listenTcp(int port) {
    startSocketLibrary();
    int family = AF_INET6;
    SOCKET handle = WSASocketW(AF_INET6, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET && WSAGetLastError() == WSAEAFNOSUPPORT) {
        family = AF_INET;
        handle = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    }
    if (handle == INVALID_SOCKET) return failure("socket", WSAGetLastError());
    Socket socket(static_cast<std::intptr_t>(handle));
    keepFromChildren(handle);

    int bound;
    if (family == AF_INET6) {
        DWORD off = 0;
        setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(static_cast<u_short>(port));
        bound = bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<u_short>(port));
        bound = bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0) return failure("bind", WSAGetLastError());
    if (listen(handle, SOMAXCONN) != 0) return failure("listen", WSAGetLastError());

    ListenOutcome outcome;
    outcome.socket = std::move(socket);
    return outcome;
}

AcceptOutcome acceptConnection(const Socket& listener) {
    for (;;) {
        sockaddr_storage address{};
        int length = sizeof address;
        SOCKET handle = accept(handleOf(listener), reinterpret_cast<sockaddr*>(&address), &length);
        if (handle != INVALID_SOCKET) {
            keepFromChildren(handle);
            BOOL on = TRUE;
            setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            AcceptOutcome outcome;
            outcome.socket = Socket(static_cast<std::intptr_t>(handle));
            outcome.peerAddress = formatPeer(address);
            return outcome;
        }
        int code = WSAGetLastError();
        // A connection reset while it waited in the queue: take the next one.
        if (code == WSAECONNRESET || code == WSAEINTR) continue;
        AcceptOutcome outcome;
        outcome.message = "accept: " + win32::systemMessage(static_cast<DWORD>(code));
        outcome.temporary = code == WSAEMFILE || code == WSAENOBUFS || code == WSAEWOULDBLOCK ||
                            code == WSAENETDOWN || code == WSATRY_AGAIN;
        return outcome;
    }
}

std::int64_t receive(const Socket& socket, char* buffer, std::size_t size) {
    int n = recv(handleOf(socket), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    if (n != SOCKET_ERROR) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? wouldBlock : -1;
}

namespace {

// Waits until the socket can take more bytes; false when it failed.
bool waitWritable(const Socket& socket, BeforeBlocking& beforeBlocking) {
    if (beforeBlocking != nullptr) {
        beforeBlocking();
        beforeBlocking = nullptr;  // once is enough: the caller has left the loop
    }
    WSAPOLLFD entry{handleOf(socket), POLLWRNORM, 0};
    return WSAPoll(&entry, 1, -1) > 0 && (entry.revents & POLLWRNORM) != 0;
}

}  // namespace

bool sendAll(const Socket& socket, std::span<const std::string_view> pieces, BeforeBlocking beforeBlocking) {
    std::vector<WSABUF> buffers;
    buffers.reserve(pieces.size());
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(piece.size(), 1 << 30));
            buffers.push_back(WSABUF{chunk, const_cast<char*>(piece.data())});
            piece.remove_prefix(chunk);
        }
    }
    std::size_t next = 0;
    while (next < buffers.size()) {
        DWORD sent = 0;
        if (WSASend(handleOf(socket), buffers.data() + next, static_cast<DWORD>(buffers.size() - next), &sent, 0,
                    nullptr, nullptr) != 0) {
            if (WSAGetLastError() == WSAEWOULDBLOCK && waitWritable(socket, beforeBlocking)) continue;
            return false;
        }
        if (sent == 0) return false;
        while (next < buffers.size() && sent >= buffers[next].len) {
            sent -= buffers[next].len;
            ++next;
        }
        if (sent > 0) {
            buffers[next].buf += sent;
            buffers[next].len -= sent;
        }
    }
    return true;
}

bool sendAll(const Socket& socket, std::string_view bytes, BeforeBlocking beforeBlocking) {
    return sendAll(socket, std::span<const std::string_view>(&bytes, 1), beforeBlocking);
}

Readiness waitReadable(const Socket& socket, std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        INT timeoutMs = -1;
        if (deadline) {
            auto left = *deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                timeoutMs = 0;
            } else {
                auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                timeoutMs = static_cast<INT>(std::min<long long>(ms, 0x7fffffff));
            }
        }
        WSAPOLLFD entry{handleOf(socket), POLLRDNORM, 0};
        int n = WSAPoll(&entry, 1, timeoutMs);
        if (n == SOCKET_ERROR) return Readiness::failed;
        if (n > 0) return Readiness::readable;
        if (deadline && std::chrono::steady_clock::now() >= *deadline) return Readiness::timedOut;
    }
}

void shutdownSend(const Socket& socket) { shutdown(handleOf(socket), SD_SEND); }

SendFileOutcome sendFileRange(const Socket& socket, const File& file, std::int64_t offset, std::int64_t length,
                              BeforeBlocking beforeBlocking) {
    // Client editions of Windows run two TransmitFile calls at a time and queue
    // the rest, so a long download goes in slices to let other answers through.
    constexpr std::int64_t slice = 4 << 20;
    SendFileOutcome outcome;
    // TransmitFile waits for the whole slice: it runs in blocking mode, after
    // the caller has been told that it is about to wait.
    if (beforeBlocking != nullptr) beforeBlocking();
    u_long mode = 0;
    ioctlsocket(handleOf(socket), FIONBIO, &mode);
    struct RestoreNonBlocking {
        SOCKET socket;
        ~RestoreNonBlocking() {
            u_long nonBlocking = 1;
            ioctlsocket(socket, FIONBIO, &nonBlocking);
        }
    } restore{handleOf(socket)};
    auto fileHandle = reinterpret_cast<HANDLE>(file.native());
    while (outcome.sent < length) {
        LARGE_INTEGER position, size;
        position.QuadPart = offset + outcome.sent;
        if (!GetFileSizeEx(fileHandle, &size) || size.QuadPart <= position.QuadPart) {
            outcome.failed = true;  // the file shrank after its size was read
            return outcome;
        }
        std::int64_t want = std::min<std::int64_t>({length - outcome.sent, slice, size.QuadPart - position.QuadPart});
        if (!SetFilePointerEx(fileHandle, position, nullptr, FILE_BEGIN) ||
            !TransmitFile(handleOf(socket), fileHandle, static_cast<DWORD>(want), 0, nullptr, nullptr, 0)) {
            outcome.failed = true;
            return outcome;
        }
        outcome.sent += want;
    }
    return outcome;
}

}  // namespace tovamere::platform
