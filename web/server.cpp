#include <thread>

#include "platform/clock.h"
#include "platform/console.h"
#include "web/connection.h"
#include "web/http.h"

namespace tovamere::web {

namespace {

std::string formatDelay(std::chrono::milliseconds delay) {
    if (delay >= std::chrono::seconds(1) && delay.count() % 1000 == 0) {
        return std::to_string(delay.count() / 1000) + "s";
    }
    return std::to_string(delay.count()) + "ms";
}

}  // namespace

void logEntry(std::string_view text) {
    // One write per entry, so that entries of different tasks never mix.
    std::string entry = platform::localLogPrefix();
    entry += text;
    if (entry.empty() || entry.back() != '\n') entry += '\n';
    platform::writeStderr(entry);
}

namespace {

// The connection loop: a fixed number of threads take reports from the
// poller and serve the connections that have something to read. A thread
// whose handler is about to wait leaves the loop and starts a replacement,
// so waiting handlers never hold up other connections.
struct Loop {
    platform::Poller poller;
    std::shared_ptr<const Handler> handler;
};

thread_local std::shared_ptr<Loop> currentLoop;

void runLoop(std::shared_ptr<Loop> loop) {
    currentLoop = std::move(loop);
    while (currentLoop) {
        auto* connection = static_cast<Connection*>(currentLoop->poller.wait());
        if (connection == nullptr) continue;
        std::shared_ptr<Loop> mine = currentLoop;  // the loop outlives this pass even if we leave it
        if (!connection->serveReady() || !connection->arm(mine->poller)) {
            std::unique_ptr<Connection> closed(connection);
        }
    }
    // This thread left the loop to wait inside a request; its replacement
    // runs the loop now, so it ends here.
}

bool startLoopThread(const std::shared_ptr<Loop>& loop) {
    try {
        std::thread(runLoop, loop).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

void leaveLoop() {
    if (!currentLoop) return;
    std::shared_ptr<Loop> loop = std::move(currentLoop);
    currentLoop.reset();
    // Connections that reported with this one must not wait for it.
    loop->poller.releaseTaken();
    // Without a replacement this thread stays in the loop and simply waits.
    if (!startLoopThread(loop)) currentLoop = std::move(loop);
}

std::string serve(platform::Socket listener, Handler handler) {
    auto loop = std::make_shared<Loop>();
    loop->handler = std::make_shared<const Handler>(std::move(handler));
    if (!loop->poller.valid()) {
        listener.close();
        return "the system refused a poller";
    }
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) startLoopThread(loop);

    std::chrono::milliseconds delay{0};
    for (;;) {
        platform::AcceptOutcome accepted = platform::acceptConnection(listener);
        if (accepted.socket.valid()) {
            delay = std::chrono::milliseconds(0);
            auto connection =
                std::make_unique<Connection>(std::move(accepted.socket), std::move(accepted.peerAddress), loop->handler);
            if (connection->attach(loop->poller) && connection->arm(loop->poller)) connection.release();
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

}  // namespace tovamere::web
