#include "http/request_body.h"

#include <algorithm>
#include <cassert>

namespace tovamere::http {

void RequestBody::begin(const RequestHead& head) {
    chunked_ = ChunkedBody{};
    left_ = 0;
    if (head.chunked) {
        kind_ = Kind::chunked;
        state_ = State::reading;
    } else if (head.contentLength > 0) {
        kind_ = Kind::fixedLength;
        left_ = head.contentLength;
        state_ = State::reading;
    } else {
        kind_ = Kind::none;
        state_ = State::done;
    }
}

UnreadBody RequestBody::unread() const {
    switch (state_) {
        case State::done: return UnreadBody::none;
        case State::reading: return UnreadBody::some;
        case State::tooLarge: return UnreadBody::tooLarge;
        case State::broken: return UnreadBody::broken;
    }
    return UnreadBody::broken;
}

std::int64_t RequestBody::dropFrom(std::string& input) {
    assert(state_ == State::reading);
    if (kind_ == Kind::fixedLength) {
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(input.size())));
        input.erase(0, take);
        left_ -= static_cast<std::int64_t>(take);
        if (left_ == 0) state_ = State::done;
        return static_cast<std::int64_t>(take);
    }
    assert(kind_ == Kind::chunked);
    const ChunkedStep step = decodeChunked(chunked_, input);
    const auto data = static_cast<std::int64_t>(step.data.size());
    input.erase(0, step.consumed);
    if (chunked_.stage == ChunkedBody::Stage::bad) state_ = State::broken;
    if (chunked_.stage == ChunkedBody::Stage::done) state_ = State::done;
    return data;
}

}  // namespace tovamere::http
