#include "autoclose/watchdog.h"

#include <thread>

#include "autoclose/heartbeat.h"

namespace tovamere::autoclose {

void watchdog() {
    using std::chrono::steady_clock;
    std::this_thread::sleep_for(watchdogGrace);
    for (;;) {
        std::this_thread::sleep_for(watchdogPause);
        const std::int32_t open = activeStreams.load(std::memory_order_acquire);
        const steady_clock::time_point holdEnds{steady_clock::duration(streamHoldEnds.load(std::memory_order_relaxed))};
        if (noPageOpen(open, holdEnds, steady_clock::now())) return;
    }
}

}  // namespace tovamere::autoclose
