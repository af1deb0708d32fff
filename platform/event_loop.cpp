#include "platform/event_loop.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace tovamere::platform {

// ---- Timers ----

Timer::~Timer() {
    if (armed()) loop_->disarm(*this);
}

void EventLoop::arm(Timer& timer, Clock::time_point due, void (*callback)(void*), void* context) {
    assert(callback != nullptr);
    if (timer.armed()) disarm(timer);
    timer.loop_ = this;
    timer.due_ = due;
    timer.callback_ = callback;
    timer.context_ = context;
    timer.slot_ = timers_.size();
    timers_.push_back(&timer);
    heapUp(timer.slot_);
}

void EventLoop::disarm(Timer& timer) {
    if (!timer.armed()) return;
    assert(timer.loop_ == this);
    const std::size_t slot = timer.slot_;
    if (timer.firing_) {
        firing_[slot] = nullptr;  // taken off the heap in this turn: it is not called now
    } else {
        assert(slot < timers_.size() && timers_[slot] == &timer);
        const std::size_t last = timers_.size() - 1;
        if (slot != last) heapSwap(slot, last);
        timers_.pop_back();
        if (slot < timers_.size()) {
            heapUp(slot);
            heapDown(slot);
        }
    }
    timer.slot_ = Timer::unarmed;
    timer.firing_ = false;
}

void EventLoop::fireDueTimers(Clock::time_point now) {
    assert(firing_.empty());
    while (!timers_.empty() && timers_.front()->due_ <= now) {
        Timer& timer = *timers_.front();
        disarm(timer);
        timer.slot_ = firing_.size();
        timer.firing_ = true;
        firing_.push_back(&timer);
    }
    // By index: a callback may disarm a timer further on (which nulls its
    // entry) or arm one anew (which goes back on the heap, for a later turn).
    for (std::size_t i = 0; i < firing_.size(); ++i) {
        Timer* timer = firing_[i];
        if (timer == nullptr) continue;
        assert(timer->firing_ && timer->slot_ == i);
        timer->slot_ = Timer::unarmed;
        timer->firing_ = false;
        timer->callback_(timer->context_);
    }
    firing_.clear();
}

int EventLoop::millisecondsToNextTimer(Clock::time_point now) const {
    if (timers_.empty()) return -1;
    const Clock::time_point due = timers_.front()->due_;
    if (due <= now) return 0;
    // Rounded up, so that the loop never wakes before the timer is due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

void EventLoop::heapSwap(std::size_t a, std::size_t b) {
    std::swap(timers_[a], timers_[b]);
    timers_[a]->slot_ = a;
    timers_[b]->slot_ = b;
}

void EventLoop::heapUp(std::size_t slot) {
    while (slot > 0) {
        const std::size_t parent = (slot - 1) / 2;
        if (!(timers_[slot]->due_ < timers_[parent]->due_)) return;
        heapSwap(slot, parent);
        slot = parent;
    }
}

void EventLoop::heapDown(std::size_t slot) {
    for (;;) {
        const std::size_t left = slot * 2 + 1;
        if (left >= timers_.size()) return;
        std::size_t earliest = left;
        if (left + 1 < timers_.size() && timers_[left + 1]->due_ < timers_[left]->due_) earliest = left + 1;
        if (!(timers_[earliest]->due_ < timers_[slot]->due_)) return;
        heapSwap(slot, earliest);
        slot = earliest;
    }
}

// ---- The loop's turn ----

void EventLoop::resumeSoon(std::coroutine_handle<> waiter) {
    assert(waiter);
    ready_.push_back(waiter);
}

void EventLoop::runReady() {
    for (int round = 0; round < readyRoundsPerTurn && !ready_.empty(); ++round) {
        running_.swap(ready_);
        for (std::coroutine_handle<> waiter : running_) waiter.resume();
        running_.clear();
    }
}

void EventLoop::run() {
    while (!stopping_) {
        // What the timers wake runs in this turn's rounds.
        fireDueTimers(Clock::now());
        runReady();
        if (stopping_) return;
        if (!takeReports()) return;
        runPosted();
        // Behind whatever the reports woke.
        ready_.insert(ready_.end(), nextTurn_.begin(), nextTurn_.end());
        nextTurn_.clear();
    }
}

// Waking a sleeping thread costs tens of microseconds on some machines (a
// virtual processor that halted, a core in a deep idle state), more than
// serving a small file. A client that sends its next request as soon as an
// answer is in would pay that on every request, so while work has been
// arriving close behind, a loop that runs out of it polls a little longer
// before it sleeps. After a long idle time it sleeps at once: the polling
// costs processor time only while the traffic is that dense.
namespace {
constexpr auto lookAgainFor = std::chrono::microseconds(50);
constexpr auto lookAgainAfterIdleUpTo = std::chrono::microseconds(100);
}  // namespace

Clock::time_point EventLoop::lookAgainUntil(Clock::time_point idleFrom) const {
    // Work must have come close behind twice running: in sparser traffic a
    // single short gap is chance, and polling after it mostly finds nothing.
    if (lastIdle_ > lookAgainAfterIdleUpTo || idleBefore_ > lookAgainAfterIdleUpTo) return idleFrom;
    const Clock::time_point until = idleFrom + lookAgainFor;
    return timers_.empty() ? until : std::min(until, timers_.front()->due_);
}

bool EventLoop::takeReports() {
    // Work left over from the bounded rounds: look, but do not sleep.
    if (!ready_.empty() || !nextTurn_.empty()) return poll(0) >= 0;
    const Clock::time_point idleFrom = Clock::now();
    int count = 0;
    for (const Clock::time_point until = lookAgainUntil(idleFrom); count == 0 && Clock::now() < until;) {
        count = poll(0);
    }
    if (count == 0) count = poll(millisecondsToNextTimer(Clock::now()));
    idleBefore_ = std::exchange(lastIdle_, Clock::now() - idleFrom);
    return count >= 0;
}

void EventLoop::post(std::function<void()> job) {
    bool first;
    {
        std::lock_guard hold(inboxLock_);
        first = inbox_.empty();
        inbox_.push_back(std::move(job));
    }
    // Later jobs ride on the first one's wake-up: it is taken in before the
    // inbox is emptied.
    if (first) wakePoll();
}

void EventLoop::runPosted() {
    if (!std::exchange(posted_, false)) return;
    {
        std::lock_guard hold(inboxLock_);
        jobs_.swap(inbox_);
    }
    for (std::function<void()>& job : jobs_) job();
    jobs_.clear();
}

// ---- Signals and waits ----

Signal::~Signal() { assert(waiter_ == nullptr); }

void Signal::fire() {
    fired_ = true;
    if (Wait* waiter = std::exchange(waiter_, nullptr)) waiter->wake(Woken::signal);
}

void Signal::reset() {
    assert(waiter_ == nullptr);
    fired_ = false;
}

Wait::~Wait() {
    // A frame destroyed while it waits leaves nothing behind that could wake it.
    if (waiter_) withdraw();
}

bool Wait::await_ready() {
    if (what_.signal != nullptr && what_.signal->fired()) {
        woken_ = Woken::signal;
    } else if (what_.readable != nullptr && what_.readable->mayReceive()) {
        woken_ = Woken::readable;
    } else if (what_.sendable != nullptr && what_.sendable->maySend()) {
        woken_ = Woken::sendable;
    } else if (what_.deadline && *what_.deadline <= Clock::now()) {
        woken_ = Woken::deadline;
    }
    return woken_.has_value();
}

void Wait::await_suspend(std::coroutine_handle<> waiter) {
    assert(!waiter_ && !woken_);
    waiter_ = waiter;
    if (what_.signal != nullptr) {
        assert(what_.signal->waiter_ == nullptr);  // one wait per signal
        what_.signal->waiter_ = this;
    }
    if (what_.deadline) {
        loop_.arm(timer_, *what_.deadline, [](void* wait) { static_cast<Wait*>(wait)->wake(Woken::deadline); }, this);
    }
    // Last: a socket may report at once, and the others must be there to
    // be withdrawn.
    if (what_.sendable != nullptr) what_.sendable->awaitSendable(*this);
    if (what_.readable != nullptr && !woken_) what_.readable->awaitReadable(*this);
}

void Wait::wake(Woken by) {
    // Only the first event comes here: it withdraws the others below, and
    // its own source let go of the wait before calling.
    assert(waiter_ && !woken_);
    woken_ = by;
    withdraw();
    loop_.resumeSoon(std::exchange(waiter_, {}));
}

void Wait::withdraw() {
    if (what_.signal != nullptr && what_.signal->waiter_ == this) what_.signal->waiter_ = nullptr;
    loop_.disarm(timer_);
    if (what_.readable != nullptr) what_.readable->withdrawReadable(*this);
    if (what_.sendable != nullptr) what_.sendable->withdrawSendable(*this);
}

// ---- Scopes ----

struct TaskScope::Member {
    struct promise_type {
        static void* operator new(std::size_t size) { return detail::takeFrame(size); }
        static void operator delete(void* frame, std::size_t size) noexcept { detail::giveFrame(frame, size); }

        TaskScope* scope = nullptr;
        std::size_t slot = 0;  // where the scope holds it

        Member get_return_object() noexcept {
            return Member{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct Leave {
            bool await_ready() noexcept { return false; }
            void await_suspend(std::coroutine_handle<promise_type> self) noexcept {
                TaskScope& owner = *self.promise().scope;
                const std::size_t at = self.promise().slot;
                self.destroy();
                owner.ended(at);
            }
            void await_resume() noexcept {}
        };
        Leave final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // A task of a scope handles what it can itself.
        void unhandled_exception() noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

namespace {

TaskScope::Member runInScope(Task<void> task) { co_await std::move(task); }

std::coroutine_handle<TaskScope::Member::promise_type> memberAt(std::coroutine_handle<> handle) {
    return std::coroutine_handle<TaskScope::Member::promise_type>::from_address(handle.address());
}

}  // namespace

void TaskScope::spawn(Task<void> task) {
    const Member member = runInScope(std::move(task));
    member.handle.promise().scope = this;
    member.handle.promise().slot = running_.size();
    running_.push_back(member.handle);
    loop_.resumeSoon(member.handle);
}

void TaskScope::ended(std::size_t slot) {
    assert(slot < running_.size());
    if (slot != running_.size() - 1) {
        running_[slot] = running_.back();
        memberAt(running_[slot]).promise().slot = slot;
    }
    running_.pop_back();
    if (running_.empty() && joiner_) loop_.resumeSoon(std::exchange(joiner_, {}));
}

TaskScope::~TaskScope() {
    assert(!joiner_);
    for (std::coroutine_handle<> member : running_) member.destroy();
}

// ---- Sockets ----

Task<SendFileOutcome> AsyncSocket::copyFile(File& file, std::int64_t offset, std::int64_t length,
                                            SendLimits limits, SendFileOutcome outcome) {
    std::vector<char> buffer(64 * 1024);
    while (outcome.sent < length) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - outcome.sent, buffer.size()));
        const std::int64_t n = file.readAt(buffer.data(), want, offset + outcome.sent);
        if (n <= 0) {
            outcome.failed = true;  // the file ended early, or failed
            co_return outcome;
        }
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
        const bool sent = co_await send(std::span<const std::string_view>(&piece, 1), limits);
        if (!sent) {
            outcome.failed = true;
            co_return outcome;
        }
        outcome.sent += n;
    }
    co_return outcome;
}

}  // namespace tovamere::platform
