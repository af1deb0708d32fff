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

std::string serve(platform::Socket listener, Handler handler) {
    auto shared = std::make_shared<const Handler>(std::move(handler));
    std::chrono::milliseconds delay{0};
    auto backOff = [&delay](const std::string& failure) {
        delay = delay.count() == 0 ? std::chrono::milliseconds(5) : std::min(delay * 2, std::chrono::milliseconds(1000));
        logEntry("http: Accept error: " + failure + "; retrying in " + formatDelay(delay));
        std::this_thread::sleep_for(delay);
    };
    for (;;) {
        platform::AcceptOutcome accepted = platform::acceptConnection(listener);
        if (accepted.socket.valid()) {
            delay = std::chrono::milliseconds(0);
            try {
                std::thread([socket = std::move(accepted.socket), peer = std::move(accepted.peerAddress),
                             shared]() mutable {
                    Connection connection(std::move(socket), std::move(peer), shared);
                    connection.run();
                }).detach();
            } catch (const std::system_error& failure) {
                // No task for the connection: it is dropped, and the loop
                // pauses as for any shortage of resources.
                backOff(failure.what());
            }
            continue;
        }
        if (accepted.temporary) {
            backOff(accepted.message);
            continue;
        }
        listener.close();
        return accepted.message;
    }
}

}  // namespace tovamere::web
