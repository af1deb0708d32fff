#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <iphlpapi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/fs.h"
#include "platform/loopback.h"
#include "platform/win32/text.h"
#include "system_calls.h"

namespace tovamere::platform {

namespace {

SOCKET handleOf(const Socket& socket) { return static_cast<SOCKET>(socket.native()); }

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

// The system's table of listening TCP sockets of one family, of the given
// class, in storage aligned for it; empty when it cannot be read. The first
// try has room for a few hundred listeners, so that one call is the rule; a
// table that grows between the calls is asked for again.
std::vector<std::uint64_t> listenerTable(ULONG family, TCP_TABLE_CLASS tableClass) {
    std::vector<std::uint64_t> table(2048);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(table.size() * sizeof(std::uint64_t));
        const DWORD result = GetExtendedTcpTable(table.data(), &size, FALSE, family, tableClass, 0);
        if (result == NO_ERROR) return table;
        if (result != ERROR_INSUFFICIENT_BUFFER) break;
        table.resize(size / sizeof(std::uint64_t) + 1);
    }
    return {};
}

// The table's port field: network byte order in the low 16 bits, the rest
// undefined.
int tablePort(DWORD field) { return ntohs(static_cast<u_short>(field)); }

// The basic table, without owners: they are of no use here, and Wine takes
// some 13 ms to find them.
bool ipv4LoopbackListener(int port) {
    const std::vector<std::uint64_t> storage = listenerTable(AF_INET, TCP_TABLE_BASIC_LISTENER);
    if (storage.empty()) return false;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE*>(storage.data());
    const MIB_TCPROW* rows = table->table;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        std::array<std::uint8_t, 4> address;
        std::memcpy(address.data(), &rows[i].dwLocalAddr, address.size());
        if (rows[i].dwState == MIB_TCP_STATE_LISTEN && tablePort(rows[i].dwLocalPort) == port &&
            isLoopbackAddress(address)) {
            return true;
        }
    }
    return false;
}

// The system has no basic table for IPv6.
bool ipv6LoopbackListener(int port) {
    const std::vector<std::uint64_t> storage = listenerTable(AF_INET6, TCP_TABLE_OWNER_PID_LISTENER);
    if (storage.empty()) return false;
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(storage.data());
    const MIB_TCP6ROW_OWNER_PID* rows = table->table;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (rows[i].dwState == MIB_TCP_STATE_LISTEN && tablePort(rows[i].dwLocalPort) == port &&
            isLoopbackAddress(rows[i].ucLocalAddr)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void system::startSocketLibrary() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

void system::keepFromChildren(SOCKET socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

void Socket::close() {
    if (handle_ != invalid) {
        closesocket(static_cast<SOCKET>(handle_));
        handle_ = invalid;
    }
}

LoopbackListener findLoopbackListener(int port) {
    LoopbackListener listener;
    listener.found = ipv4LoopbackListener(port) || ipv6LoopbackListener(port);
    if (listener.found) listener.message = win32::systemMessage(WSAEADDRINUSE);
    return listener;
}

AcceptOutcome acceptConnection(const Socket& listener) {
    for (;;) {
        sockaddr_storage address{};
        int length = sizeof address;
        SOCKET handle = accept(handleOf(listener), reinterpret_cast<sockaddr*>(&address), &length);
        if (handle != INVALID_SOCKET) {
            system::keepFromChildren(handle);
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

bool connectionWaiting(const Socket& listener) {
    // A listening socket is readable when a connection waits.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handleOf(listener), &readable);
    timeval now{};
    return select(0, &readable, nullptr, nullptr, &now) == 1;
}

}  // namespace tovamere::platform
