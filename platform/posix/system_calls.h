#pragma once
// The calls that the platform's shared sources make differently on each
// system, for POSIX systems. Only the platform's own sources see it.

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace tovamere::platform::system {

using NativeSocket = int;
inline constexpr NativeSocket invalidSocket = -1;

inline int lastSocketError() { return errno; }
inline std::string socketErrorText(int code) { return std::strerror(code); }
inline bool familyUnsupported(int code) { return code == EAFNOSUPPORT || code == EPROTONOSUPPORT; }

// A TCP socket of the family, never inherited by child processes.
inline NativeSocket openStreamSocket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

// Connections of an ended run in TIME_WAIT would hold the port for a minute
// or more. On Linux the option never lets two listeners share a port, so a
// port in use still fails to bind.
inline void allowPortReuse(NativeSocket socket) {
    int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// The kernel caps the backlog at its own maximum.
inline constexpr int longestBacklog = INT_MAX;

inline void localTime(std::time_t time, std::tm& local) { ::localtime_r(&time, &local); }

}  // namespace tovamere::platform::system
