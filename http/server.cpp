#include "http/server.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "http/connection.h"
#include "http/loop_context.h"
#include "http/log.h"

namespace tovamere::http {

namespace {

std::string formatDelay(std::chrono::milliseconds delay) {
    if (delay >= std::chrono::seconds(1) && delay.count() % 1000 == 0) {
        return std::to_string(delay.count() / 1000) + "s";
    }
    return std::to_string(delay.count()) + "ms";
}

// A connection lives in the frame of this coroutine, from its first byte to
// its close.
Task<void> serveConnection(LoopContext& context, platform::Socket socket, std::string peer) {
    Connection connection(context, std::move(socket), std::move(peer));
    co_await connection.run();
}

}  // namespace

// One event loop and the thread that runs it, for the life of its server.
// When it goes, the loop is stopped and its thread joined; the connections
// it still holds go with its scope.
class LoopThread {
public:
    LoopThread(const Handler& handler, std::size_t index) : context_(handler, index) {}
    ~LoopThread() {
        if (thread_.joinable()) {
            context_.loop.post([this] { context_.loop.stop(); });
            thread_.join();
        }
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    bool start() {
        if (!context_.loop.valid()) return false;
        try {
            thread_ = std::thread([this] { context_.loop.run(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void post(std::function<void()> job) { context_.loop.post(std::move(job)); }

    void adopt(platform::Socket socket, std::string peer) {
        // The socket travels as its handle: the job must be copyable.
        const std::intptr_t handle = socket.release();
        context_.loop.post([this, handle, peer = std::move(peer)] {
            context_.connections.spawn(serveConnection(context_, platform::Socket(handle), peer));
        });
    }

private:
    LoopContext context_;
    std::thread thread_;
};

namespace {

// Runs `caughtUp` once every loop has run what was posted to it before.
void whenLoopsCaughtUp(const std::vector<std::unique_ptr<LoopThread>>& loops, std::function<void()> caughtUp) {
    auto waiting = std::make_shared<std::atomic<std::size_t>>(loops.size());
    auto job = std::make_shared<std::function<void()>>(std::move(caughtUp));
    for (const auto& loop : loops) {
        loop->post([waiting, job] {
            if (waiting->fetch_sub(1) == 1) (*job)();
        });
    }
}

}  // namespace

Server::Server(Handler handler) : handler_(std::move(handler)) {}

Server::~Server() = default;

std::string Server::serve(platform::Socket listener, std::function<void()> caughtUp) {
    const std::size_t wanted = std::clamp<std::size_t>(platform::usableProcessorCount(), 1, maxLoops);
    for (std::size_t i = loops_.size(); i < wanted; ++i) {
        auto loop = std::make_unique<LoopThread>(handler_, loops_.size());
        if (loop->start()) loops_.push_back(std::move(loop));
    }
    if (loops_.empty()) {
        listener.close();
        return "no event loop could be started";
    }

    std::size_t next = 0;
    std::chrono::milliseconds delay{0};
    for (;;) {
        if (caughtUp && !platform::connectionWaiting(listener)) {
            whenLoopsCaughtUp(loops_, std::exchange(caughtUp, nullptr));
        }
        platform::AcceptOutcome accepted = platform::acceptConnection(listener);
        if (accepted.socket.valid()) {
            delay = std::chrono::milliseconds(0);
            loops_[next]->adopt(std::move(accepted.socket), std::move(accepted.peerAddress));
            next = (next + 1) % loops_.size();
            continue;
        }
        if (accepted.temporary) {
            delay = delay.count() == 0 ? std::chrono::milliseconds(5) : std::min(delay * 2, std::chrono::milliseconds(1000));
            logEntry("http: Accept error: " + accepted.message + "; retrying in " + formatDelay(delay));
            std::this_thread::sleep_for(delay);
            continue;
        }
        listener.close();
        return accepted.message;
    }
}

}  // namespace tovamere::http
