#include "app/beside_serving.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "site/content_types.h"

using namespace tovamere;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A job that runs until released.
struct Held {
    std::atomic<bool> released{false};
    void run() const {
        while (!released.load()) std::this_thread::sleep_for(1ms);
    }
};

}  // namespace

TEST(OwnedThread, EndsAreWaitedForWithABound) {
    platform::OwnedThread none;
    EXPECT_TRUE(none.endBy(Clock::now()));

    Held held;
    platform::OwnedThread running;
    ASSERT_TRUE(running.start([&held] { held.run(); }));
    EXPECT_FALSE(running.endBy(Clock::now() + 20ms));
    held.released = true;
    EXPECT_TRUE(running.endBy(Clock::now() + 60s));

    // The owner that goes joins a job still running.
    std::atomic<bool> finished{false};
    {
        platform::OwnedThread joined;
        ASSERT_TRUE(joined.start([&finished] {
            std::this_thread::sleep_for(20ms);
            finished = true;
        }));
    }
    EXPECT_TRUE(finished.load());
}

TEST(BesideServing, SettlingWaitsForBothAtMostTheBound) {
    app::BesideServing beside;
    site::startBuildingContentTypeTable(beside.tableBuild);
    Held launch;
    ASSERT_TRUE(beside.browserLaunch.start([&launch] { launch.run(); }));
    // A launch that hangs holds the end no longer than the bound.
    const auto before = Clock::now();
    EXPECT_FALSE(beside.settle(50ms));
    EXPECT_LT(Clock::now() - before, 30s);
    launch.released = true;
    EXPECT_TRUE(beside.settle(60s));
    EXPECT_EQ(site::extensionTypeFor(".html"), "text/html; charset=utf-8");
}

TEST(BesideServingDeathTest, TheProcessEndsWhileWorkStillRuns) {
    EXPECT_EXIT(
        {
            app::BesideServing beside;
            Held forever;
            (void)beside.tableBuild.start([&forever] { forever.run(); });
            (void)beside.browserLaunch.start([&forever] { forever.run(); });
            app::endProcess(beside, 3);
        },
        ::testing::ExitedWithCode(3), "");
}
