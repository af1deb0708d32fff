#include "platform/event_loop.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace tovamere::platform {

Timer::~Timer() {
    if (armed()) loop_->disarm(*this);
}

void EventLoop::arm(Timer& timer, Clock::time_point due, std::coroutine_handle<> waiter) {
    if (timer.armed()) disarm(timer);
    timer.loop_ = this;
    timer.due_ = due;
    timer.waiter_ = waiter;
    timer.callback_ = nullptr;
    timer.heapSlot_ = timers_.size();
    timers_.push_back(&timer);
    heapUp(timer.heapSlot_);
}

void EventLoop::arm(Timer& timer, Clock::time_point due, void (*callback)(void*), void* context) {
    arm(timer, due, std::coroutine_handle<>());
    timer.callback_ = callback;
    timer.context_ = context;
}

void EventLoop::disarm(Timer& timer) {
    if (!timer.armed()) return;
    const std::size_t slot = timer.heapSlot_;
    const std::size_t last = timers_.size() - 1;
    if (slot != last) heapSwap(slot, last);
    timers_.pop_back();
    timer.heapSlot_ = Timer::unarmed;
    timer.waiter_ = {};
    if (slot < timers_.size()) {
        heapUp(slot);
        heapDown(slot);
    }
}

void EventLoop::resumeSoon(std::coroutine_handle<> waiter) { ready_.push_back(waiter); }

void EventLoop::fireDueTimers(Clock::time_point now) {
    while (!timers_.empty() && timers_.front()->due_ <= now) {
        Timer& timer = *timers_.front();
        const std::coroutine_handle<> waiter = timer.waiter_;
        void (*const callback)(void*) = timer.callback_;
        void* const context = timer.context_;
        disarm(timer);
        if (callback != nullptr) {
            callback(context);
        } else {
            ready_.push_back(waiter);
        }
    }
}

void EventLoop::runReady() {
    // Resuming may make more coroutines ready; they run in later rounds.
    while (!ready_.empty()) {
        running_.swap(ready_);
        for (std::coroutine_handle<> waiter : running_) waiter.resume();
        running_.clear();
    }
}

int EventLoop::millisecondsToNextTimer(Clock::time_point now) const {
    if (timers_.empty()) return -1;
    const Clock::time_point due = timers_.front()->due_;
    if (due <= now) return 0;
    // Rounded up, so that the loop never wakes before the timer is due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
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
    if (lastIdle_ > lookAgainAfterIdleUpTo) return idleFrom;
    const Clock::time_point until = idleFrom + lookAgainFor;
    return timers_.empty() ? until : std::min(until, timers_.front()->due_);
}

void EventLoop::heapSwap(std::size_t a, std::size_t b) {
    std::swap(timers_[a], timers_[b]);
    timers_[a]->heapSlot_ = a;
    timers_[b]->heapSlot_ = b;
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

Task<SendFileOutcome> AsyncSocket::copyFile(File& file, std::int64_t offset, std::int64_t length,
                                            SendFileOutcome outcome) {
    std::vector<char> buffer(64 * 1024);
    while (outcome.sent < length) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - outcome.sent, buffer.size()));
        const std::int64_t n = file.readAt(buffer.data(), want, offset + outcome.sent);
        if (n <= 0) {
            outcome.failed = true;  // the file ended early, or failed
            co_return outcome;
        }
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
        const bool sent = co_await send(std::span<const std::string_view>(&piece, 1));
        if (!sent) {
            outcome.failed = true;
            co_return outcome;
        }
        outcome.sent += n;
    }
    co_return outcome;
}

}  // namespace tovamere::platform
