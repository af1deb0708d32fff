#pragma once
// Ends the program once no page that it served is open any more.

#include <chrono>

namespace tovamere::autoclose {

// Time for the browser to open the first page before the first sample.
inline constexpr std::chrono::seconds watchdogGrace{15};
inline constexpr std::chrono::seconds watchdogPause{3};

// Sleeps watchdogGrace, then samples activeStreams after every
// watchdogPause and ends the process with status 0, silently, the first time
// it reads 0. Runs on a thread of its own and never returns.
[[noreturn]] void watchdog();

}  // namespace tovamere::autoclose
