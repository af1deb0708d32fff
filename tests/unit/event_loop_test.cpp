#include "platform/event_loop.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace tovamere::platform;
using namespace std::chrono_literals;

namespace {

Task<int> answer(int value) { co_return value; }

Task<int> failing() {
    throw std::runtime_error("deliberate");
    co_return 0;
}

Async<int> maybeAtOnce(bool atOnce) {
    if (atOnce) return 1;
    return answer(2);
}

Task<void> collect(std::vector<std::string>& log) {
    const int a = co_await answer(40);
    const int b = co_await maybeAtOnce(true);
    const int c = co_await maybeAtOnce(false);
    log.push_back(std::to_string(a + b + c));
    try {
        co_await failing();
    } catch (const std::runtime_error& thrown) {
        log.emplace_back(thrown.what());
    }
}

Task<void> sleepThenLog(EventLoop& loop, Clock::time_point due, std::vector<int>& order, int id) {
    Timer timer;
    co_await loop.sleepUntil(timer, due);
    order.push_back(id);
}

}  // namespace

TEST(Task, ValuesAndFailuresReachTheAwaiter) {
    std::vector<std::string> log;
    spawn(collect(log));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "43");
    EXPECT_EQ(log[1], "deliberate");
}

TEST(EventLoop, TimersFireInDueOrderAndDisarmedOnesNever) {
    EventLoop loop;
    ASSERT_TRUE(loop.valid());
    std::vector<int> order;
    const auto start = Clock::now();
    for (int id : {3, 1, 4, 2}) spawn(sleepThenLog(loop, start + id * 15ms, order, id));

    // A timer disarmed before it is due calls nothing.
    Timer disarmed;
    bool called = false;
    loop.arm(disarmed, start + 5ms, [](void* flag) { *static_cast<bool*>(flag) = true; }, &called);
    loop.disarm(disarmed);

    Timer last;
    loop.arm(last, start + 100ms, [](void* target) { static_cast<EventLoop*>(target)->stop(); }, &loop);
    loop.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(called);
    EXPECT_GE(Clock::now() - start, 100ms);
}

TEST(EventLoop, JobsPostedFromOtherThreadsRunOnTheLoop) {
    EventLoop loop;
    std::atomic<int> ran{0};
    std::thread::id loopThread;
    std::thread runner([&] {
        loopThread = std::this_thread::get_id();
        loop.run();
    });
    std::vector<std::thread> posters;
    std::vector<std::thread::id> seen(400);
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                loop.post([&, slot = t * 100 + i] {
                    seen[static_cast<std::size_t>(slot)] = std::this_thread::get_id();
                    ++ran;
                });
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    loop.post([&] { loop.stop(); });
    runner.join();
    EXPECT_EQ(ran.load(), 400);
    for (std::thread::id id : seen) EXPECT_EQ(id, loopThread);
}
