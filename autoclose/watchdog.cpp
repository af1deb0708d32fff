#include "autoclose/watchdog.h"

#include <thread>

#include "autoclose/heartbeat.h"
#include "platform/process.h"

namespace tovamere::autoclose {

void watchdog() {
    std::this_thread::sleep_for(watchdogGrace);
    for (;;) {
        std::this_thread::sleep_for(watchdogPause);
        if (activeStreams.load(std::memory_order_relaxed) == 0) platform::exitProcessNow(0);
    }
}

}  // namespace tovamere::autoclose
