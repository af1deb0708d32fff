#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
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
