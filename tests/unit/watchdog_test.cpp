#include "autoclose/watchdog.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "autoclose/heartbeat.h"

using namespace tovamere::autoclose;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

const Clock::time_point noHold{Clock::duration(std::numeric_limits<Clock::rep>::min())};

// When a watchdog that started at 0 and sampled on its grid would end, for
// streams that each hold [open, close) (in ms; close -1: never closes), or
// nullopt when it is still running at `until`.
struct Stream {
    int openMs;
    int closeMs;
};

std::optional<milliseconds> endOf(const std::vector<Stream>& streams, milliseconds until) {
    const Clock::time_point zero{seconds(1000)};
    for (milliseconds at = watchdogGrace + watchdogPause; at <= until; at += watchdogPause) {
        std::int32_t open = 0;
        Clock::time_point holdEnds = noHold;
        for (const Stream& stream : streams) {
            if (stream.openMs > at.count()) continue;
            if (stream.closeMs < 0 || stream.closeMs > at.count()) {
                ++open;
            } else {
                holdEnds = std::max(holdEnds, zero + milliseconds(stream.closeMs) + streamEndHold);
            }
        }
        if (noPageOpen(open, holdEnds, zero + at)) return at;
    }
    return std::nullopt;
}

}  // namespace

TEST(Watchdog, ReadsNoPageOnlyOnceTheHoldIsOver) {
    const Clock::time_point now{seconds(5000)};
    struct Case {
        std::int32_t open;
        Clock::time_point holdEnds;
        bool noPage;
    } cases[] = {
        {0, noHold, true},                            // no stream ever closed
        {1, noHold, false},
        {0, now + milliseconds(1900), false},         // closed 100 ms ago: a reload on its way
        {0, now + milliseconds(1), false},
        {0, now, true},                               // closed exactly a hold ago
        {0, now - seconds(60), true},
        {2, now - seconds(60), false},
        {1, now + seconds(2), false},                 // one closed, another still open
    };
    for (const Case& c : cases) {
        EXPECT_EQ(noPageOpen(c.open, c.holdEnds, now), c.noPage)
            << c.open << " open, hold ends in " << (c.holdEnds - now).count() << " ns";
    }
}

TEST(Watchdog, EndsAtTheFirstSampleWhenNoPageWasEverOpened) {
    EXPECT_EQ(endOf({}, seconds(60)), seconds(18));
    // A page closed again well before the first sample.
    EXPECT_EQ(endOf({{2000, 5000}}, seconds(60)), seconds(18));
    // Closed just before the first sample: still held then.
    EXPECT_EQ(endOf({{2000, 17000}}, seconds(60)), seconds(21));
}

TEST(Watchdog, ReloadGapsNeverEndIt) {
    // A page reloaded every 2.9 s, whose new stream comes up to 1.5 s after
    // the old one closed, in every phase against the samples.
    for (int phase = 0; phase < 3000; phase += 100) {
        std::vector<Stream> streams;
        int open = 0;
        for (int reload = 3000 + phase; reload < 60000; reload += 2900) {
            streams.push_back({open, reload});
            open = reload + 1500;
        }
        streams.push_back({open, -1});
        EXPECT_EQ(endOf(streams, seconds(90)), std::nullopt) << "phase " << phase;
    }
}

TEST(Watchdog, EndsWithinFiveSecondsOfTheLastClose) {
    for (int close = 20000; close < 26000; close += 50) {
        const std::optional<milliseconds> end = endOf({{1000, close}}, seconds(60));
        ASSERT_TRUE(end.has_value()) << close;
        EXPECT_GE(end->count() - close, streamEndHold / milliseconds(1)) << close;
        EXPECT_LE(end->count() - close, 5000) << close;
    }
}
