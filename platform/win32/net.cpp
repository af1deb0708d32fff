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
        // A connection reset or aborted while it waited in the queue (some
        // systems report that as "not connected"): take the next one.
        if (code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAENOTCONN || code == WSAEINTR) continue;
        AcceptOutcome outcome;
        outcome.message = "accept: " + win32::systemMessage(static_cast<DWORD>(code));
        outcome.temporary = code == WSAEMFILE || code == WSAENOBUFS || code == WSAEWOULDBLOCK ||
                            code == WSAENETDOWN || code == WSATRY_AGAIN;
        return outcome;
    }
}

}  // namespace tovamere::platform
