#include "http/cancellation.h"

#include <cassert>

namespace tovamere::http {

using platform::AsyncSocket;
using platform::Woken;

void Cancellation::beginRequest(AsyncSocket* connection) {
    signal_.reset();
    connection_ = connection;
    watch_ = connection != nullptr ? Watch::watching : Watch::off;
}

void Cancellation::beginWatching(AsyncSocket* connection) {
    if (watch_ != Watch::off) return;
    connection_ = connection;
    watch_ = Watch::watching;
}

bool Cancellation::fired() {
    look();
    return signal_.fired();
}

void Cancellation::look() {
    if (watch_ != Watch::watching || signal_.fired()) return;
    char next;
    const std::int64_t n = connection_->peek(&next, 1);
    if (n == AsyncSocket::wouldBlock) return;
    if (n > 0) {
        // The client already sent its next request: it stays where it is.
        watch_ = Watch::nextRequestArrived;
        return;
    }
    // The end of the stream, or a failure: the client has gone.
    fire();
}

platform::Task<bool> Cancellation::wait(platform::Clock::time_point deadline) {
    for (;;) {
        look();
        AsyncSocket* watched = watch_ == Watch::watching ? connection_ : nullptr;
        const Woken woken =
            co_await platform::Wait(loop_, {.readable = watched, .deadline = deadline, .signal = &signal_});
        if (woken == Woken::signal) co_return true;
        if (woken == Woken::deadline) co_return false;
        assert(woken == Woken::readable);
    }
}

}  // namespace tovamere::http
