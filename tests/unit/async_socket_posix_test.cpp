#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <span>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "platform/event_loop.h"
#include "platform/net.h"

using namespace tovamere::platform;
using namespace std::chrono_literals;

namespace {

// The pollers of this process that still watch the socket with this inode,
// as the system lists them.
int pollersWatching(ino_t socketInode) {
    std::ostringstream wanted;
    wanted << "ino:" << std::hex << socketInode << ' ';
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("tfd:", 0) == 0 && (line + ' ').find(wanted.str()) != std::string::npos) ++count;
        }
    }
    return count;
}

void stopLoop(void* loop) { static_cast<EventLoop*>(loop)->stop(); }

}  // namespace

// A program being started holds a copy of each of our descriptors until it
// has closed them. A connection that ends meanwhile must leave the poller
// then, not when the copy goes: its state is gone, and a report naming it
// would be written into freed memory.
TEST(AsyncSocket, LeavesThePollerWhenItGoesThoughACopyOfItLives) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EventLoop loop;
    int copy = -1;
    struct stat status {};
    {
        AsyncSocket socket(loop, Socket(pair[0]));
        ASSERT_TRUE(socket.registered());
        ASSERT_EQ(::fstat(pair[0], &status), 0);
        ASSERT_EQ(pollersWatching(status.st_ino), 1);
        copy = ::dup(pair[0]);
        ASSERT_GE(copy, 0);
    }
    EXPECT_EQ(pollersWatching(status.st_ino), 0);

    // Bytes and the end of the stream arrive for the closed connection; a
    // turn of the loop must find no report of them.
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    ::close(pair[1]);
    Timer stop;
    loop.arm(stop, Clock::now() + 5ms, stopLoop, &loop);
    loop.run();
    ::close(copy);
}

// A send that waits for room goes through the same wait as a read: its
// deadline or its signal ends it, once, and the socket then counts its peer
// as gone. What the socket takes at once needs no wait at all.
TEST(AsyncSocket, ASendThatWaitsEndsByItsDeadlineOrSignal) {
    struct Case {
        const char* name;
        bool bySignal;
    };
    for (const Case& c : {Case{"deadline", false}, Case{"signal", true}}) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        EventLoop loop;
        Signal signal;
        Timer fire;
        if (c.bySignal) loop.arm(fire, Clock::now() + 10ms, [](void* s) { static_cast<Signal*>(s)->fire(); }, &signal);
        {
            AsyncSocket socket(loop, Socket(pair[0]));
            const std::string small(100, 's');
            const std::string large(16 << 20, 'x');  // far more than the peer, which never reads, can hold
            std::vector<bool> results;
            TaskScope scope(loop);
            scope.spawn([](AsyncSocket& s, const std::string& a, const std::string& b, bool bySignal, Signal& sig,
                           std::vector<bool>& into, EventLoop& l) -> Task<void> {
                const std::string_view first = a;
                Async<bool> atOnce = s.send(std::span(&first, 1));
                into.push_back(atOnce.await_ready());
                into.push_back(co_await std::move(atOnce));
                const std::string_view second = b;
                SendLimits limits;
                if (bySignal) {
                    limits.signal = &sig;
                } else {
                    limits.deadline = Clock::now() + 10ms;
                }
                into.push_back(co_await s.send(std::span(&second, 1), limits));
                l.stop();
            }(socket, small, large, c.bySignal, signal, results, loop));
            loop.run();
            EXPECT_EQ(results, (std::vector<bool>{true, true, false})) << c.name;
            EXPECT_TRUE(socket.peerGone()) << c.name;
        }
        ::close(pair[1]);
    }
}
