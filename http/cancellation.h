#pragma once
// A request's cancellation signal. It fires when the client goes away, when a
// write to the connection fails, and when the handler returns.
//
// The client's going is seen by watching the connection while the request
// has no unread body: its next bytes would otherwise be taken for its close.
// The watch is a look at the connection whenever the handler asks, and a
// wait for it to become readable while the handler waits on the signal; so a
// handler that never asks costs nothing, and one that waits with nothing to
// send learns of the close as soon as the system reports it.

#include <cstdint>

#include "platform/event_loop.h"

namespace tovamere::http {

class Cancellation {
public:
    explicit Cancellation(platform::EventLoop& loop) : loop_(loop) {}
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    // For the next request: not fired, and watching `connection` for the
    // client's close (none: not watched).
    void beginRequest(platform::AsyncSocket* connection);
    // Watches `connection` from now on, once the request's body has been
    // read to its end; unless the next request's bytes came already.
    void beginWatching(platform::AsyncSocket* connection);

    void fire() { signal_.fire(); }
    // What ends a send of the request's answer: the signal, while it has not
    // fired. Once it has (the handler has returned), the answer's end still
    // goes out.
    platform::SendLimits sendLimits() {
        return {.deadline = std::nullopt, .signal = signal_.fired() ? nullptr : &signal_};
    }
    // Whether it has fired, after a look at the watched connection.
    bool fired();
    // True once it has fired, false when the deadline passed first.
    platform::Task<bool> wait(platform::Clock::time_point deadline);

private:
    enum class Watch : std::uint8_t {
        off,                 // nothing to watch
        watching,            // the client's next move tells whether it has gone
        nextRequestArrived,  // bytes of the next request came instead: no more watching
    };

    // Takes in what the watched connection says now, without waiting.
    void look();

    platform::EventLoop& loop_;
    platform::Signal signal_;
    platform::AsyncSocket* connection_ = nullptr;
    Watch watch_ = Watch::off;
};

}  // namespace tovamere::http
