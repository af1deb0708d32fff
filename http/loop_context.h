#pragma once
// What the connections of one event loop share: the loop itself, the
// handler, the scope that owns the connections, a buffer to receive into,
// the spares of finished responses, and the Date value of the current
// second. Internal to the HTTP layer.

#include <cstddef>
#include <memory>

#include "platform/event_loop.h"
#include "http/handler.h"
#include "http/response.h"
#include "http/response_head.h"

namespace tovamere::http {

struct LoopContext {
    LoopContext(const Handler& served, std::size_t loopIndex) : handler(served), index(loopIndex) {}

    const Handler& handler;
    std::size_t index;
    platform::EventLoop loop;
    // Declared after the loop: the connections go first.
    platform::TaskScope connections{loop};
    // Not zeroed: its pages are touched only as far as bytes arrive.
    static constexpr std::size_t receiveSize = 64 * 1024;
    std::unique_ptr<char[]> received = std::make_unique_for_overwrite<char[]>(receiveSize);
    ResponseSpares spares;
    HttpDateCache date;
};

}  // namespace tovamere::http
