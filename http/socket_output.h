#pragma once
// What a connection sends: the bytes that responses hand over gather in a
// buffer of up to 4 KiB until pushed, so that a head and the body after it
// leave in one send; what is pushed, or does not fit, goes out at once after
// the buffer, without copying. A
// failure fires the request's cancellation; whether the peer is gone, the
// socket knows.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/event_loop.h"
#include "http/cancellation.h"
#include "http/response.h"

namespace tovamere::http {

class SocketOutput {
public:
    SocketOutput(platform::AsyncSocket& socket, Cancellation& cancellation)
        : socket_(socket), cancellation_(cancellation) {}

    // Takes the pieces, which stay valid until the result is in: kept while
    // they fit the buffer and are not pushed, sent otherwise.
    platform::Async<bool> send(std::span<const std::string_view> pieces, Push push);
    // Sends what the buffer holds.
    platform::Async<bool> push() { return send({}, Push::now); }
    // Sends the file's bytes after what the buffer holds. A file that ends
    // early counts as a failure: the answer is short of what it announced.
    platform::Async<platform::SendFileOutcome> sendFile(platform::File& file, std::int64_t offset,
                                                        std::int64_t length);
    bool empty() const { return buffer_.empty(); }

private:
    static constexpr std::size_t capacity = 4096;

    platform::Async<bool> sendWithBuffer(std::span<const std::string_view> pieces);
    bool sent(bool ok);

    platform::AsyncSocket& socket_;
    Cancellation& cancellation_;
    std::string buffer_;
    std::array<std::string_view, 6> sending_{};  // the pieces the socket is taking
};

}  // namespace tovamere::http
