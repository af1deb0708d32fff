#include "platform/owned_thread.h"

#include <cassert>
#include <system_error>

namespace tovamere::platform {

OwnedThread::~OwnedThread() {
    if (thread_.joinable()) thread_.join();
}

bool OwnedThread::start(std::function<void()> job) {
    std::lock_guard hold(lock_);
    assert(!started_);
    try {
        thread_ = std::thread([this, job = std::move(job)] {
            job();
            std::lock_guard done(lock_);
            running_ = false;
            ended_.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    started_ = true;
    running_ = true;
    return true;
}

bool OwnedThread::endBy(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock hold(lock_);
    if (!ended_.wait_until(hold, deadline, [this] { return !running_; })) return false;
    // The job let go of the lock for good when it said it had ended: the
    // thread is only leaving now.
    if (thread_.joinable()) thread_.join();
    return true;
}

}  // namespace tovamere::platform
