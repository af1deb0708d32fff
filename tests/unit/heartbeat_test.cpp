#include "autoclose/heartbeat.h"

#include <gtest/gtest.h>

using namespace tovamere::autoclose;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Heartbeat, TicksDoNotPileUp) {
    const std::chrono::steady_clock::time_point start{seconds(1000)};
    // When a tick is taken (seconds after start) -> when the next one is due.
    const std::pair<milliseconds, milliseconds> cases[] = {
        {seconds(15), seconds(30)},                // on time
        {milliseconds(15001), seconds(30)},        // a little late
        {milliseconds(29999), seconds(30)},        // late by almost a period: the next one is still waiting
        {seconds(30), seconds(45)},                // exactly on the next point: that one is this one
        {milliseconds(61000), seconds(75)},        // several periods late: one tick, then the grid again
        {seconds(0), seconds(15)},
    };
    for (auto [taken, due] : cases) {
        EXPECT_EQ(nextTickAfter(start, seconds(15), start + taken) - start, due) << taken.count() << " ms";
    }
}
