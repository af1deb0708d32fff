#pragma once
// A job on a thread of its own that has an owner: the owner joins it when it
// goes, and can wait for the job's end with a bound, as the process does for
// the work it runs beside serving before it ends. No thread of the program is
// left to itself.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tovamere::platform {

class OwnedThread {
public:
    OwnedThread() = default;
    // Joins the job's thread, however long it still runs.
    ~OwnedThread();
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Any thread, at most once: starts `job` on a thread of its own. False
    // when the system has no thread to spare; nothing runs then.
    bool start(std::function<void()> job);
    // Any thread: waits until the job has ended or `deadline` has passed,
    // and joins its thread if it has; whether it has ended (true when none
    // was started).
    bool endBy(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex lock_;
    std::condition_variable ended_;
    bool started_ = false;
    bool running_ = false;
    std::thread thread_;
};

}  // namespace tovamere::platform
