#include "autoclose/heartbeat.h"

#include <limits>
#include <string>
#include <string_view>

namespace tovamere::autoclose {

std::atomic<std::int32_t> activeStreams{0};
std::atomic<std::chrono::steady_clock::rep> streamHoldEnds{std::numeric_limits<std::chrono::steady_clock::rep>::min()};

namespace {

// A comment line and the empty line that ends the block: the browser's
// event-stream client discards it.
constexpr std::string_view keepAliveComment = ": keepalive\n\n";

// One counted stream: raised on creation, lowered on every way out, with the
// hold started before the count drops.
class CountedStream {
public:
    CountedStream() { activeStreams.fetch_add(1, std::memory_order_relaxed); }
    ~CountedStream() {
        const auto holdEnds = std::chrono::steady_clock::now() + streamEndHold;
        streamHoldEnds.store(holdEnds.time_since_epoch().count(), std::memory_order_relaxed);
        activeStreams.fetch_sub(1, std::memory_order_release);
    }
    CountedStream(const CountedStream&) = delete;
    CountedStream& operator=(const CountedStream&) = delete;
};

}  // namespace

void addHeartbeatRoute(http::RouteTable& routes) { routes.handle(std::string(heartbeatPath), pingHandler); }

http::Task<void> pingHandler(http::Response& response, http::Request& request) {
    http::HeaderMap& headers = response.headers();
    headers.set("Content-Type", "text/event-stream");
    headers.set("Cache-Control", "no-store");
    headers.set("Connection", "keep-alive");

    const CountedStream counted;
    // The page's script reads nothing from the stream; its head tells the
    // browser that the page cannot be kept once left (see
    // heartbeatPageFieldName). A failed flush fires the cancellation signal.
    (void)co_await response.flush();
    // The ticker is this pair of times: no thread and nothing to stop. The
    // wait is a timer of the connection's event loop.
    const auto start = std::chrono::steady_clock::now();
    auto due = start + keepAlivePeriod;
    for (;;) {
        const bool cancelled = co_await request.waitCancelled(due);
        if (cancelled) break;
        due = nextTickAfter(start, keepAlivePeriod, std::chrono::steady_clock::now());
        // A failed write fires the cancellation signal, which ends the next wait.
        (void)co_await response.write(keepAliveComment);
        (void)co_await response.flush();
    }
}

}  // namespace tovamere::autoclose
