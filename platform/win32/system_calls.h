#pragma once
// The calls that the platform's shared sources make differently on each
// system, for Windows. Only the platform's own sources see it.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <ctime>
#include <string>

#include "platform/win32/text.h"

namespace tovamere::platform::system {

using NativeSocket = SOCKET;
inline constexpr NativeSocket invalidSocket = INVALID_SOCKET;

inline int lastSocketError() { return WSAGetLastError(); }
inline std::string socketErrorText(int code) { return win32::systemMessage(static_cast<DWORD>(code)); }
inline bool familyUnsupported(int code) { return code == WSAEAFNOSUPPORT; }

// Starts the socket library once, before its first use, whoever comes first:
// the program or a test.
void startSocketLibrary();
// Keeps the socket from child processes.
void keepFromChildren(SOCKET socket);

// A TCP socket of the family for overlapped I/O, never inherited by child
// processes.
inline NativeSocket openStreamSocket(int family) {
    startSocketLibrary();
    const SOCKET socket =
        WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket != INVALID_SOCKET) keepFromChildren(socket);
    return socket;
}

// No reuse or exclusive option: a port left by an ended process is free
// at once.
inline void allowPortReuse(NativeSocket) {}

inline constexpr int longestBacklog = SOMAXCONN;

inline void localTime(std::time_t time, std::tm& local) { localtime_s(&local, &time); }

}  // namespace tovamere::platform::system
