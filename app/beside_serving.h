#pragma once
// The work the program runs beside serving, each on a thread of its own: the
// content-type table's build and the browser's launch. Both are owned here
// for the life of the process, and the process ends through endProcess(),
// which gives what still runs a short while to finish first.

#include <chrono>

#include "platform/owned_thread.h"

namespace tovamere::app {

// How long the end of the process waits for work beside serving: a build or
// a launch still running by then (a slow registry, a slow opener) is cut off.
inline constexpr std::chrono::seconds endWaitBound{1};

struct BesideServing {
    platform::OwnedThread tableBuild;
    platform::OwnedThread browserLaunch;

    // Waits until both have ended, together at most `bound`; whether they have.
    bool settle(std::chrono::steady_clock::duration bound);
};

// Settles the work beside serving, at most endWaitBound, then ends the
// process at once with `status`. What still runs is cut off by the system
// wherever it stands: no destructor of the process runs under it.
[[noreturn]] void endProcess(BesideServing& beside, int status);

}  // namespace tovamere::app
