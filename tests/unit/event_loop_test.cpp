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
    co_await loop.sleepUntil(due);
    order.push_back(id);
}

Task<void> stopWhenJoined(EventLoop& loop, TaskScope& scope) {
    co_await scope.join();
    loop.stop();
}

// Runs the loop until every task of the scope has ended.
void runUntilJoined(EventLoop& loop, TaskScope& scope) {
    TaskScope watcher(loop);
    watcher.spawn(stopWhenJoined(loop, scope));
    loop.run();
}

void stopLoop(void* loop) { static_cast<EventLoop*>(loop)->stop(); }

struct Rearming {
    EventLoop* loop;
    Timer timer;
    int calls = 0;
};

void rearmAtOnce(void* context) {
    auto& self = *static_cast<Rearming*>(context);
    ++self.calls;
    self.loop->arm(self.timer, Clock::now(), rearmAtOnce, context);
}

}  // namespace

TEST(Task, ValuesAndFailuresReachTheAwaiter) {
    EventLoop loop;
    TaskScope scope(loop);
    std::vector<std::string> log;
    scope.spawn(collect(log));
    EXPECT_TRUE(log.empty());  // started by the loop, not inside spawn
    runUntilJoined(loop, scope);
    EXPECT_EQ(log, (std::vector<std::string>{"43", "deliberate"}));
}

TEST(Then, RunsTheNextStepAtOnceOrAfterTheWait) {
    EventLoop loop;
    TaskScope scope(loop);
    std::vector<int> results;
    auto next = [](int value) { return Async<int>(value * 10); };
    scope.spawn([](std::vector<int>& into, decltype(next) step) -> Task<void> {
        into.push_back(co_await then(maybeAtOnce(true), step));
        into.push_back(co_await then(maybeAtOnce(false), step));
    }(results, next));
    runUntilJoined(loop, scope);
    EXPECT_EQ(results, (std::vector<int>{10, 20}));
}

TEST(EventLoop, TimersFireInDueOrderAndDisarmedOnesNever) {
    EventLoop loop;
    ASSERT_TRUE(loop.valid());
    TaskScope scope(loop);
    std::vector<int> order;
    const auto start = Clock::now();
    for (int id : {3, 1, 4, 2}) scope.spawn(sleepThenLog(loop, start + id * 15ms, order, id));

    Timer disarmed;
    bool called = false;
    loop.arm(disarmed, start + 5ms, [](void* flag) { *static_cast<bool*>(flag) = true; }, &called);
    loop.disarm(disarmed);

    runUntilJoined(loop, scope);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(called);
    EXPECT_GE(Clock::now() - start, 60ms);
}

// Two events of one wait in the same turn: a timer whose callback fires the
// signal, and the wait's own deadline, both due when the loop next looks.
// The first resumes the coroutine; the second, already taken off the heap
// for this turn, is withdrawn and never called (a debug build asserts a
// second wake).
TEST(Wait, WakesOnceWhenItsEventsComeInOneTurn) {
    EventLoop loop;
    TaskScope scope(loop);
    Signal signal;
    const auto due = Clock::now() + 5ms;
    Timer firesSignal;
    loop.arm(firesSignal, due - 1ms, [](void* s) { static_cast<Signal*>(s)->fire(); }, &signal);
    int resumed = 0;
    Woken by = Woken::readable;
    scope.spawn([](EventLoop& on, Signal& s, Clock::time_point until, int& count, Woken& woken) -> Task<void> {
        woken = co_await Wait(on, WaitFor{.deadline = until, .signal = &s});
        ++count;
    }(loop, signal, due, resumed, by));
    // Started in the same round, after the wait began: keeps the loop busy
    // until both events are due.
    scope.spawn([]() -> Task<void> {
        std::this_thread::sleep_for(10ms);
        co_return;
    }());
    runUntilJoined(loop, scope);
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(by, Woken::signal);
}

TEST(Wait, AFiredSignalOrAPastDeadlineNeedsNoSuspension) {
    EventLoop loop;
    TaskScope scope(loop);
    Signal signal;
    signal.fire();
    std::vector<Woken> woken;
    scope.spawn([](EventLoop& on, Signal& s, std::vector<Woken>& into) -> Task<void> {
        into.push_back(co_await Wait(on, WaitFor{.deadline = Clock::now() + 1h, .signal = &s}));
        into.push_back(co_await Wait(on, WaitFor{.deadline = Clock::now() - 1ms}));
        s.reset();
        into.push_back(co_await Wait(on, WaitFor{.deadline = Clock::now() + 5ms, .signal = &s}));
    }(loop, signal, woken));
    runUntilJoined(loop, scope);
    EXPECT_EQ(woken, (std::vector<Woken>{Woken::signal, Woken::deadline, Woken::deadline}));
}

// A callback that arms its timer due at once, and a coroutine that makes
// itself ready again each time it runs: neither keeps the loop from its
// other timers.
TEST(EventLoop, WorkThatKeepsMakingWorkCannotHoldTheTurn) {
    EventLoop loop;
    Rearming rearming{&loop, {}, 0};
    loop.arm(rearming.timer, Clock::now(), rearmAtOnce, &rearming);

    TaskScope scope(loop);
    bool stopping = false;
    int spins = 0;
    scope.spawn([](EventLoop& on, bool& stop, int& count) -> Task<void> {
        struct Again {
            EventLoop& loop;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> self) { loop.resumeSoon(self); }
            void await_resume() const noexcept {}
        };
        while (!stop) {
            ++count;
            co_await Again{on};
        }
    }(loop, stopping, spins));

    Timer stop;
    struct Stop {
        EventLoop* loop;
        bool* flag;
    } stopWith{&loop, &stopping};
    loop.arm(stop, Clock::now() + 20ms, [](void* context) {
        auto& s = *static_cast<Stop*>(context);
        *s.flag = true;
        s.loop->stop();
    }, &stopWith);
    loop.run();
    EXPECT_TRUE(stopping);
    EXPECT_GT(rearming.calls, 1);
    EXPECT_GT(spins, 0);
    // The timer that re-arms itself at once goes off once a turn: the
    // spinning coroutine had at most eight rounds in each.
    EXPECT_LE(spins, 8 * (rearming.calls + 1));
    // Let the spinning coroutine see the flag and end.
    runUntilJoined(loop, scope);
}

TEST(EventLoop, NextTurnGoesBehindTheWorkTheTurnTookIn) {
    EventLoop loop;
    TaskScope scope(loop);
    std::vector<std::string> order;
    // Two tasks that always have more to do share the loop turn by turn, and
    // what reaches the loop from outside meanwhile runs before either goes on.
    auto busy = [](EventLoop& on, std::vector<std::string>& log, std::string name) -> Task<void> {
        for (int step = 1; step <= 3; ++step) {
            log.push_back(name + std::to_string(step));
            if (name == "a" && step == 1) on.post([&log] { log.push_back("posted"); });
            co_await on.nextTurn();
        }
    };
    scope.spawn(busy(loop, order, "a"));
    scope.spawn(busy(loop, order, "b"));
    runUntilJoined(loop, scope);
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "posted", "a2", "b2", "a3", "b3"}));
}

TEST(TaskScope, GoingWhileATaskWaitsWithdrawsItsWait) {
    EventLoop loop;
    bool resumed = false;
    // Far enough ahead that the first turn comes before it even on a
    // machine busy with other tests.
    const auto wake = Clock::now() + 200ms;
    {
        TaskScope scope(loop);
        scope.spawn([](EventLoop& on, bool& flag, Clock::time_point at) -> Task<void> {
            co_await on.sleepUntil(at);
            flag = true;
        }(loop, resumed, wake));
        // One turn: the task starts and waits.
        Timer stop;
        loop.arm(stop, Clock::now(), stopLoop, &loop);
        loop.run();
        ASSERT_EQ(scope.running(), 1u);
    }
    // The task's timer went with its frame: nothing is left to call it.
    Timer stop;
    loop.arm(stop, wake + 30ms, stopLoop, &loop);
    loop.run();
    EXPECT_FALSE(resumed);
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
