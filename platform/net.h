#pragma once
// TCP sockets: one listening socket, accepted connections, blocking I/O.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovamere::platform {

class File;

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
// where the system allows, else IPv4. No address-reuse option, the longest
// backlog, and never inherited by child processes.
ListenOutcome listenTcp(int port);

struct AcceptOutcome {
    Socket socket;            // valid on success
    std::string peerAddress;  // "127.0.0.1:50123" or "[::1]:50123"
    bool temporary = false;   // on failure: worth retrying after a pause
    std::string message;      // on failure: the system's text
};

AcceptOutcome acceptConnection(const Socket& listener);

// Connected sockets handed to a Poller are in non-blocking mode. Their I/O
// calls below never wait by themselves: where they must wait, they first
// call `beforeBlocking` (when given), then wait.
using BeforeBlocking = void (*)();

// The value receive() gives when nothing has arrived yet on a non-blocking
// socket.
inline constexpr std::int64_t wouldBlock = -2;

// Receives into the buffer: the count received, 0 at the end of the stream,
// -1 on failure, `wouldBlock` when a non-blocking socket has nothing yet.
std::int64_t receive(const Socket& socket, char* buffer, std::size_t size);

// Sends every byte of the pieces, in order, in as few system calls as the
// system allows, waiting for room as needed; false when the connection failed.
bool sendAll(const Socket& socket, std::span<const std::string_view> pieces, BeforeBlocking beforeBlocking = nullptr);
bool sendAll(const Socket& socket, std::string_view bytes, BeforeBlocking beforeBlocking = nullptr);

enum class Readiness { readable, timedOut, failed };

// Waits until bytes or the end of the stream can be received, or the deadline
// (none: no limit) passes.
Readiness waitReadable(const Socket& socket,
                       std::optional<std::chrono::steady_clock::time_point> deadline);

// Ends the sending side; the peer reads the end of the stream.
void shutdownSend(const Socket& socket);

struct SendFileOutcome {
    std::int64_t sent = 0;
    bool failed = false;  // the connection or the file failed before `length` bytes
};

// Sends `length` bytes of the file starting at `offset` without copying them
// through the process where the system allows it.
SendFileOutcome sendFileRange(const Socket& socket, const File& file, std::int64_t offset,
                              std::int64_t length, BeforeBlocking beforeBlocking = nullptr);

}  // namespace tovamere::platform
