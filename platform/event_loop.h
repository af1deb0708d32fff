#pragma once
// Event loops: each runs on one thread and resumes the coroutines that wait
// on its sockets, timers and signals. A wait is a registration with the
// system's poller (epoll, an I/O completion port) or the loop's timers, never
// a blocked thread, so a held connection costs memory only.
//
// Everything here but EventLoop::post() belongs to the loop's own thread: a
// socket, timer or signal is only ever touched by the loop it was made on,
// so nothing in a connection needs a lock.

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/net.h"
#include "platform/task.h"

namespace tovamere::platform {

class File;
class Wait;

using Clock = std::chrono::steady_clock;

class EventLoop;

// A call at a point in time. The loop keeps armed timers in a heap of its own
// without allocating; a timer disarms itself when it goes.
class Timer {
public:
    Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    bool armed() const { return slot_ != unarmed; }

private:
    friend class EventLoop;
    static constexpr std::size_t unarmed = static_cast<std::size_t>(-1);

    EventLoop* loop_ = nullptr;
    Clock::time_point due_{};
    void (*callback_)(void*) = nullptr;
    void* context_ = nullptr;
    // Where the loop holds it: a slot of the heap while armed, or of the
    // list of timers being fired in this turn.
    std::size_t slot_ = unarmed;
    bool firing_ = false;
};

class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // False when the system refused the poller.
    bool valid() const;

    // Runs turns on the calling thread until stop(). Returns early only if
    // the system's poller fails.
    void run();

    // Loop thread only: run() returns after the current turn.
    void stop() { stopping_ = true; }

    // Any thread: runs `job` on the loop's thread soon, after the turn's
    // system reports have been taken in.
    void post(std::function<void()> job);

    // Loop thread only. Resumes the coroutine at the loop's next round of
    // ready work, never inside the caller: whoever wakes a waiter is done
    // with its own step first.
    void resumeSoon(std::coroutine_handle<> waiter);

    // Loop thread only. co_await nextTurn(): resumes after this turn's
    // system reports have been taken in, behind the waiters they woke. Work
    // that always finds more at once (a client whose next request is in
    // before the answer to the last is done) lets the loop's other sockets
    // have their turn.
    struct NextTurn {
        EventLoop& loop;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { loop.nextTurn_.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    NextTurn nextTurn() { return NextTurn{*this}; }

    // Calls `callback(context)` on the loop's thread once `due` has passed,
    // unless disarmed first. Arming an armed timer moves it.
    void arm(Timer& timer, Clock::time_point due, void (*callback)(void*), void* context);
    void disarm(Timer& timer);

    // co_await sleepUntil(due): resumes once `due` has passed.
    Wait sleepUntil(Clock::time_point due);

    // The system's poller, for the sockets of this loop.
    struct System;
    System& system() { return *system_; }

private:
    // Ready coroutines are resumed in rounds: those that resuming makes ready
    // run in the next round. A turn runs at most this many, once, so that
    // work that keeps making work cannot keep the loop from its timers and
    // sockets.
    static constexpr int readyRoundsPerTurn = 8;

    void runReady();
    // Takes every due timer off the heap first and only then calls them, so
    // that a callback that arms a timer due at once cannot hold the turn.
    void fireDueTimers(Clock::time_point now);
    // Waits for system reports (at most until the next timer, not at all
    // while work is ready) and hands them to their waiters; false when the
    // poller failed.
    bool takeReports();
    void runPosted();

    // The system's side: waits up to `timeoutMs` (-1: without limit) and
    // hands each report to its socket, calling wakePosted() for post()'s
    // wake-ups. The count of reports, or -1 when the poller failed.
    int poll(int timeoutMs);
    // Makes a sleeping poll() return: for post().
    void wakePoll();
    void wakePosted() { posted_ = true; }

    // Milliseconds until the next timer is due: -1 for none.
    int millisecondsToNextTimer(Clock::time_point now) const;
    // Until when a loop that ran out of work at `idleFrom` keeps looking for
    // more before it sleeps; `idleFrom` itself when it should sleep at once.
    Clock::time_point lookAgainUntil(Clock::time_point idleFrom) const;

    void heapSwap(std::size_t a, std::size_t b);
    void heapUp(std::size_t slot);
    void heapDown(std::size_t slot);

    std::unique_ptr<System> system_;
    bool stopping_ = false;
    std::vector<Timer*> timers_;  // a binary heap on due time
    std::vector<Timer*> firing_;  // taken off the heap in this turn; null once disarmed
    std::vector<std::coroutine_handle<>> ready_;
    std::vector<std::coroutine_handle<>> running_;
    std::vector<std::coroutine_handle<>> nextTurn_;
    // How long the loop went without work the last two times.
    Clock::duration lastIdle_ = Clock::duration::max();
    Clock::duration idleBefore_ = Clock::duration::max();
    bool posted_ = false;  // a wake-up of post() came with the last reports
    std::mutex inboxLock_;
    std::vector<std::function<void()>> inbox_;
    std::vector<std::function<void()>> jobs_;
};

// A flag that a wait can take among its events: fire() ends the wait of
// whoever waits on it. It stays fired until reset.
class Signal {
public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    ~Signal();

    bool fired() const { return fired_; }
    void fire();
    // Not fired again; nothing may be waiting on it.
    void reset();

private:
    friend class Wait;
    bool fired_ = false;
    Wait* waiter_ = nullptr;
};

class AsyncSocket;

// What a coroutine waits for: any of these.
struct WaitFor {
    AsyncSocket* readable = nullptr;  // bytes, the end of the stream or a failure can be received
    // The socket can take more: room in it (Linux), or the send it holds
    // has completed (Windows).
    AsyncSocket* sendable = nullptr;
    std::optional<Clock::time_point> deadline;
    Signal* signal = nullptr;
};

enum class Woken : std::uint8_t { readable, sendable, deadline, signal };

// co_await Wait(loop, {...}): resumes the coroutine once, by the first of its
// events. That event's source has let go of the wait by then, and the wait
// withdraws from the others at the same moment, so no second event can
// reach it: a second resume is impossible, and asserted.
class Wait {
public:
    Wait(EventLoop& loop, WaitFor what) : loop_(loop), what_(what) {}
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    ~Wait();

    bool await_ready();
    void await_suspend(std::coroutine_handle<> waiter);
    Woken await_resume() const { return *woken_; }

    // For the event sources: `by` has come. Only the first call counts.
    void wake(Woken by);

private:
    void withdraw();

    EventLoop& loop_;
    WaitFor what_;
    Timer timer_;
    std::coroutine_handle<> waiter_;
    std::optional<Woken> woken_;
};

inline Wait EventLoop::sleepUntil(Clock::time_point due) { return Wait(*this, WaitFor{.deadline = due}); }

struct SendFileOutcome {
    std::int64_t sent = 0;
    bool failed = false;  // the connection or the file failed, or the send was ended, before `length` bytes
};

// What ends a send that waits before all of it has gone: a deadline, a
// signal. A send so ended fails, and the connection is of no further use.
struct SendLimits {
    std::optional<Clock::time_point> deadline;
    Signal* signal = nullptr;
};

// The bytes of all the pieces together.
inline std::size_t byteCount(std::span<const std::string_view> pieces) {
    std::size_t total = 0;
    for (std::string_view piece : pieces) total += piece.size();
    return total;
}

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
    // Whether the peer is gone: a receive found the end of its stream or
    // failed, or a send failed or was ended. The one place that knows.
    bool peerGone() const;
    EventLoop& loop() { return loop_; }

    // What receive() and peek() give when nothing has arrived yet.
    static constexpr std::int64_t wouldBlock = -2;
    // The count received, 0 at the end of the stream, -1 on failure, or
    // wouldBlock.
    std::int64_t receive(char* buffer, std::size_t size);
    // The same, leaving the bytes to be received again.
    std::int64_t peek(char* buffer, std::size_t size);

    // Waits until bytes, the end of the stream or a failure can be
    // received, or the deadline passes. One wait for reading at a time.
    Wait readable(std::optional<Clock::time_point> deadline = std::nullopt) {
        return Wait(loop_, WaitFor{.readable = this, .deadline = deadline});
    }

    // Sends every byte of the pieces, in order; false when the connection
    // failed or the limits ended the send. The pieces must stay valid until
    // the result is in. Whatever the socket takes at once costs no wait and
    // no coroutine frame; the rest waits through a Wait like any other.
    Async<bool> send(std::span<const std::string_view> pieces, SendLimits limits = {});
    // Sends `length` bytes of the file from `offset`, without copying them
    // through the process where the system allows it.
    Async<SendFileOutcome> sendFile(File& file, std::int64_t offset, std::int64_t length, SendLimits limits = {});
    // Holds back partial segments until the next sendFile() ends, so that
    // bytes sent before it (an answer's head) leave in the file's first
    // segment rather than in a short one of their own. Nothing where the
    // system has no such hold.
    void holdPartialSegments();

    // Ends the sending side; the peer reads the end of the stream.
    void shutdownSend();
    // Closes the socket once nothing of the system's refers to this object
    // any more; awaited before the object goes.
    Task<void> close();

    struct State;  // the system's part

private:
    friend class Wait;
    // For Wait: true when a receive may find something without waiting.
    bool mayReceive() const;
    void awaitReadable(Wait& wait);
    void withdrawReadable(Wait& wait);
    // For Wait: true when a send may go on without waiting.
    bool maySend() const;
    void awaitSendable(Wait& wait);
    void withdrawSendable(Wait& wait);

    Task<bool> sendRest(std::span<const std::string_view> pieces, std::size_t done, SendLimits limits);
    Task<SendFileOutcome> sendFileRest(File& file, std::int64_t offset, std::int64_t length, SendLimits limits);
    // Sends the range, from `outcome.sent` bytes in, through a buffer of the
    // process's own.
    Task<SendFileOutcome> copyFile(File& file, std::int64_t offset, std::int64_t length, SendLimits limits,
                                   SendFileOutcome outcome);

    EventLoop& loop_;
    Socket socket_;
    bool registered_ = false;
    std::unique_ptr<State> state_;
};

// Coroutines started together on one loop and owned together, like the
// connections of a loop: each starts at the loop's next round of ready work
// (never inside the caller), and its frame goes when it ends; join() resumes
// its awaiter once none is left. A scope that goes while some still wait
// takes them with it: their frames are destroyed, which withdraws their
// waits and releases what they hold.
class TaskScope {
public:
    explicit TaskScope(EventLoop& loop) : loop_(loop) {}
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;
    ~TaskScope();

    void spawn(Task<void> task);
    std::size_t running() const { return running_.size(); }

    struct Joined {
        TaskScope& scope;
        bool await_ready() const noexcept { return scope.running_.empty(); }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { scope.joiner_ = waiter; }
        void await_resume() const noexcept {}
    };
    Joined join() { return Joined{*this}; }

    struct Member;  // the frame that runs one task of the scope

private:
    void ended(std::size_t slot);

    EventLoop& loop_;
    std::vector<std::coroutine_handle<>> running_;
    std::coroutine_handle<> joiner_;
};

// The number of loops worth running: the processors this process may use.
unsigned usableProcessorCount();

}  // namespace tovamere::platform
