#pragma once
// TCP sockets: one listening socket and the connections it accepts. Their
// I/O goes through an event loop (platform/event_loop.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tovamere::platform {

// An owned socket, closed when the object goes.
class Socket {
public:
    Socket() = default;
    explicit Socket(std::intptr_t handle) : handle_(handle) {}
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const { return handle_ != invalid; }
    std::intptr_t native() const { return handle_; }
    void close();
    // Gives up ownership: the handle is returned and no longer closed here.
    std::intptr_t release() { return std::exchange(handle_, invalid); }

    static constexpr std::intptr_t invalid = -1;

private:
    std::intptr_t handle_ = invalid;
};

struct ListenOutcome {
    Socket socket;        // valid on success
    std::string step;     // on failure: "socket", "bind" or "listen"
    std::string message;  // on failure: the system's text for the error
};

// Listens on every local address at the port: one dual-stack IPv6 socket
// where the system allows, else IPv4, with the longest backlog, never
// inherited by child processes. Windows gets no reuse or exclusive option: a
// port left by an ended process is free there at once. Linux takes
// SO_REUSEADDR, which lets old connections in TIME_WAIT not hold the port
// and never lets two listeners share it.
ListenOutcome listenTcp(int port);

// Another program's socket listening on a port at a loopback address.
struct LoopbackListener {
    bool found = false;
    std::string message;  // when found: the system's text for an address in use
};

// Whether a socket listens on the port at a loopback address (127.0.0.0/8,
// ::1), which a wildcard bind may not see: Windows lets the bind succeed
// beside a socket that did not ask for exclusive use, and the browser's
// "localhost" would then reach the other program. Asked of the system's
// tables of listening sockets, with no traffic; a table that cannot be read
// finds nothing. Wildcard listeners do not count (listenTcp's socket is
// one), nor do connections, whatever their state. Linux refuses such a bind
// itself, so there nothing is looked up and nothing found.
LoopbackListener findLoopbackListener(int port);

struct AcceptOutcome {
    Socket socket;            // valid on success
    std::string peerAddress;  // "127.0.0.1:50123" or "[::1]:50123"
    bool temporary = false;   // on failure: worth retrying after a pause
    std::string message;      // on failure: the system's text
};

AcceptOutcome acceptConnection(const Socket& listener);

// Whether a connection waits to be accepted, asked without waiting.
bool connectionWaiting(const Socket& listener);

}  // namespace tovamere::platform
