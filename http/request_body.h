#pragma once
// The body of the request being answered, which the layer only ever reads to
// drop it: how it is framed, how much of it is left, and dropping what of it
// has arrived. No I/O: the connection brings the bytes.

#include <cstdint>
#include <string>

#include "http/chunked_body.h"
#include "http/request_head.h"
#include "http/response.h"

namespace tovamere::http {

class RequestBody {
public:
    // For a new request: framed as its head says.
    void begin(const RequestHead& head);

    UnreadBody unread() const;
    bool done() const { return state_ == State::done; }
    // More is left than the layer drops: no more is read.
    void giveUp() {
        if (state_ == State::reading) state_ = State::tooLarge;
    }
    // The client went before the body's end.
    void breakOff() {
        if (state_ == State::reading) state_ = State::broken;
    }
    // Fixed length: the bytes still to come.
    std::int64_t lengthLeft() const { return kind_ == Kind::fixedLength ? left_ : -1; }

    // Drops the body's bytes at the front of `input`, erasing them: the count
    // of body bytes among them (0 for framing alone). A malformed chunk
    // breaks the body off.
    std::int64_t dropFrom(std::string& input);

private:
    enum class Kind : std::uint8_t { none, fixedLength, chunked };
    enum class State : std::uint8_t { reading, done, tooLarge, broken };

    Kind kind_ = Kind::none;
    State state_ = State::done;
    std::int64_t left_ = 0;  // fixed length: bytes not yet read
    ChunkedBody chunked_;
};

}  // namespace tovamere::http
