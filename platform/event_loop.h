#pragma once
// Event loops: each runs on one thread and resumes the coroutines that wait
// on its sockets and timers. A wait is a registration with the system's
// poller (epoll, an I/O completion port), never a blocked thread, so a held
// connection costs memory only.
//
// Everything here but EventLoop::post() belongs to the loop's own thread: a
// socket or timer is only ever touched by the loop it was created on, so
// nothing in a connection needs a lock.

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/net.h"
#include "platform/task.h"

namespace tovamere::platform {

class File;

using Clock = std::chrono::steady_clock;

class EventLoop;

// A wake-up at a point in time. The loop keeps armed timers in a heap of its
// own without allocating; a timer must be disarmed before it goes.
class Timer {
public:
    Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    bool armed() const { return heapSlot_ != unarmed; }
    Clock::time_point due() const { return due_; }

private:
    friend class EventLoop;
    static constexpr std::size_t unarmed = static_cast<std::size_t>(-1);

    EventLoop* loop_ = nullptr;
    Clock::time_point due_{};
    std::coroutine_handle<> waiter_;
    void (*callback_)(void*) = nullptr;
    void* context_ = nullptr;
    std::size_t heapSlot_ = unarmed;
};

class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // False when the system refused the poller.
    bool valid() const;

    // Runs the loop on the calling thread for good. Returns only if the
    // system's poller fails.
    void run();

    // Loop thread only: run() returns after the current turn.
    void stop() { stopping_ = true; }

    // Any thread: runs `job` on the loop's thread soon.
    void post(std::function<void()> job);

    // Loop thread only. Resumes the coroutine at the loop's next turn, never
    // inside the caller: whoever wakes a waiter is done with its own step first.
    void resumeSoon(std::coroutine_handle<> waiter);

    // Resumes `waiter` once `due` has passed, unless disarmed first.
    void arm(Timer& timer, Clock::time_point due, std::coroutine_handle<> waiter);
    // Calls `callback(context)` on the loop's thread once `due` has passed,
    // unless disarmed first.
    void arm(Timer& timer, Clock::time_point due, void (*callback)(void*), void* context);
    void disarm(Timer& timer);

    // co_await sleepUntil(timer, due): resumes at `due`.
    struct Sleep {
        EventLoop& loop;
        Timer& timer;
        Clock::time_point due;
        bool await_ready() const { return due <= Clock::now(); }
        void await_suspend(std::coroutine_handle<> waiter) { loop.arm(timer, due, waiter); }
        void await_resume() const noexcept {}
    };
    Sleep sleepUntil(Timer& timer, Clock::time_point due) { return Sleep{*this, timer, due}; }

    // The system's poller, for the sockets of this loop.
    struct System;
    System& system() { return *system_; }

private:
    void fireDueTimers(Clock::time_point now);
    void runReady();
    // Milliseconds until the next timer is due: -1 for none.
    int millisecondsToNextTimer(Clock::time_point now) const;
    // Until when a loop that ran out of work at `idleFrom` keeps looking for
    // more before it sleeps; `idleFrom` itself when it should sleep at once.
    Clock::time_point lookAgainUntil(Clock::time_point idleFrom) const;
    // How long the loop went without work this time, for the next choice.
    void noteIdle(Clock::duration idle) { lastIdle_ = idle; }

    void heapSwap(std::size_t a, std::size_t b);
    void heapUp(std::size_t slot);
    void heapDown(std::size_t slot);

    std::unique_ptr<System> system_;
    bool stopping_ = false;
    std::vector<Timer*> timers_;  // a binary heap on due time
    std::vector<std::coroutine_handle<>> ready_;
    std::vector<std::coroutine_handle<>> running_;
    Clock::duration lastIdle_ = Clock::duration::max();
};

enum class IoStatus {
    ready,      // the awaited state holds
    timedOut,   // the deadline passed first
    cancelled,  // the wait was ended by its owner
    failed,     // the connection failed
};

struct SendFileOutcome {
    std::int64_t sent = 0;
    bool failed = false;  // the connection or the file failed before `length` bytes
};

// A connected socket served by one loop, in non-blocking mode: its calls
// either act at once or are awaited; none blocks the thread.
class AsyncSocket {
public:
    AsyncSocket(EventLoop& loop, Socket socket);
    ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    // False when the loop could not take the socket; it is closed then.
    bool registered() const { return registered_; }
    EventLoop& loop() { return loop_; }

    // What receive() and peek() give when nothing has arrived yet.
    static constexpr std::int64_t wouldBlock = -2;
    // The count received, 0 at the end of the stream, -1 on failure, or
    // wouldBlock.
    std::int64_t receive(char* buffer, std::size_t size);
    // The same, leaving the bytes to be received again.
    std::int64_t peek(char* buffer, std::size_t size);

    // Waits until bytes, the end of the stream or a failure can be received,
    // or the deadline passes. One such wait at a time.
    struct ReadableWait {
        AsyncSocket& socket;
        std::optional<Clock::time_point> deadline;
        IoStatus status = IoStatus::ready;
        bool await_ready();
        void await_suspend(std::coroutine_handle<> waiter);
        IoStatus await_resume();
    };
    ReadableWait readable(std::optional<Clock::time_point> deadline = std::nullopt) {
        return ReadableWait{*this, deadline};
    }
    // Ends a pending readable() wait soon, with IoStatus::cancelled (or with
    // what it found, if that came first). Harmless without one.
    void cancelReadable();
    bool waitingForReadable() const;

    // Sends every byte of the pieces, in order; false when the connection
    // failed. The pieces must stay valid until the result is in.
    Async<bool> send(std::span<const std::string_view> pieces);
    // Sends `length` bytes of the file from `offset`, without copying them
    // through the process where the system allows it.
    Async<SendFileOutcome> sendFile(File& file, std::int64_t offset, std::int64_t length);

    // Ends the sending side; the peer reads the end of the stream.
    void shutdownSend();
    // Closes the socket once nothing of the system's refers to this object
    // any more; awaited before the object goes.
    Task<void> close();

    struct State;  // the system's part

private:
    Task<bool> sendRest(std::span<const std::string_view> pieces, std::size_t done);
    Task<SendFileOutcome> sendFileRest(File& file, std::int64_t offset, std::int64_t length,
                                       SendFileOutcome sofar);
    // Sends the rest of the range through a buffer of the process's own.
    Task<SendFileOutcome> copyFile(File& file, std::int64_t offset, std::int64_t length, SendFileOutcome sofar);

    EventLoop& loop_;
    Socket socket_;
    bool registered_ = false;
    std::unique_ptr<State> state_;
};

// The number of loops worth running: the processors this process may use.
unsigned usableProcessorCount();

}  // namespace tovamere::platform
