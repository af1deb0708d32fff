#pragma once
// Ends the program once no page that it served is open any more.

#include <chrono>
#include <cstdint>

namespace tovamere::autoclose {

// Time for the browser to open the first page before the first sample.
inline constexpr std::chrono::seconds watchdogGrace{15};
inline constexpr std::chrono::seconds watchdogPause{3};

// The watchdog's rule at one sample: no stream is open, and the hold of the
// one that closed last (streamHoldEnds) is over.
constexpr bool noPageOpen(std::int32_t openStreams, std::chrono::steady_clock::time_point holdEnds,
                          std::chrono::steady_clock::time_point now) {
    return openStreams == 0 && now >= holdEnds;
}

// Sleeps watchdogGrace, then samples the streams after every watchdogPause
// and returns the first time that no page is open: its caller ends the
// process. Runs on a thread of its own.
void watchdog();

}  // namespace tovamere::autoclose
