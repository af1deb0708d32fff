#pragma once
// A response as handlers see it. Handlers set header fields, then optionally
// a status, then write and flush. Nothing reaches the peer until the body
// buffer (2,048 bytes) overflows, the handler flushes, or the handler
// returns; small answers therefore go out with a Content-Length, larger or
// flushed ones chunked (HTTP/1.1) or delimited by the close (HTTP/1.0).
//
// Writes and flushes are awaited: they finish at once while the bytes fit
// the buffers, and otherwise resume the handler once the socket has taken
// them, without holding a thread meanwhile.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/task.h"
#include "http/header_map.h"

namespace tovamere::platform {
class File;
}

namespace tovamere::http {

class Connection;

struct WriteResult {
    std::size_t count = 0;  // bytes taken
    bool ok = true;         // false: the peer is gone, or the bytes are not allowed
};

// A piece of a body: bytes in memory, or a range of an open file.
struct BodyPart {
    std::string_view bytes;
    platform::File* file = nullptr;
    std::int64_t offset = 0;
    std::int64_t length = 0;

    static BodyPart fromBytes(std::string_view bytes) { return BodyPart{bytes, nullptr, 0, 0}; }
    static BodyPart fromFile(platform::File& file, std::int64_t offset, std::int64_t length) {
        return BodyPart{{}, &file, offset, length};
    }
    std::int64_t size() const { return file != nullptr ? length : static_cast<std::int64_t>(bytes.size()); }
};

class Response {
public:
    // The fields to send. Once the status is fixed, changes no longer reach
    // the head: take the map anew from here rather than keeping a reference
    // from before.
    HeaderMap& headers();
    const HeaderMap& headers() const { return headers_; }
    // Fixes the status; only the first call counts, and a write or flush
    // before it fixes 200.
    void setStatus(int code);
    // The status fixed so far, 0 while none is.
    int status() const { return status_; }
    platform::Async<WriteResult> write(std::string_view bytes);
    // One write of the parts one after another, framed exactly as a write of
    // their bytes joined would be; file parts are sent from the file.
    platform::Async<WriteResult> write(std::span<const BodyPart> parts);
    // This layer's responses can always be flushed.
    bool canFlush() const { return true; }
    // Sends the head if not yet sent and every byte written so far. False
    // when the peer is gone.
    platform::Async<bool> flush();
    // Writes `length` bytes of the file from `offset` as body bytes, without
    // copying them through the process where the system allows it.
    platform::Async<WriteResult> writeFile(platform::File& file, std::int64_t offset, std::int64_t length);

    // Its field map goes back to the loop's spares.
    ~Response();
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

private:
    friend class Connection;
    explicit Response(Connection& connection);

    Connection* connection_;
    HeaderMap headers_;
    int status_ = 0;
};

// A plain-text error answer: any Content-Length set earlier goes, the type
// becomes text/plain with nosniff, and the body is the text and a line feed.
// Other fields set earlier stay.
platform::Task<WriteResult> respondWithError(Response& response, int status, std::string_view text);

}  // namespace tovamere::http
