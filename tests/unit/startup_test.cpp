#include "app/startup.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/fs.h"

using namespace tovamere;

namespace {

// Refuses the listed ports at the bind step; any other port gets a real
// listening socket on an ephemeral port, so that nothing fake is ever closed.
struct FakeListen {
    std::vector<int> refused;
    std::vector<int> tried;
    platform::ListenOutcome operator()(int port) {
        tried.push_back(port);
        if (std::find(refused.begin(), refused.end(), port) == refused.end()) return platform::listenTcp(0);
        platform::ListenOutcome outcome;
        outcome.step = "bind";
        outcome.message = "Address already in use";
        return outcome;
    }
};

std::vector<int> range(int from, int to) {
    std::vector<int> ports;
    for (int p = from; p <= to; ++p) ports.push_back(p);
    return ports;
}

}  // namespace

TEST(PortSelection, ScanTakesFirstFreePortOfTheRange) {
    for (std::int64_t flag : std::vector<std::int64_t>{0, -1, INT64_MIN}) {
        FakeListen fake{{8080, 8081}, {}};
        app::PortSelection selection = app::selectPort(flag, std::ref(fake));
        EXPECT_TRUE(selection.socket.valid());
        EXPECT_EQ(selection.port, 8082);
        EXPECT_EQ(fake.tried, (std::vector<int>{8080, 8081, 8082}));
        EXPECT_EQ(selection.failureLine, "");
    }
}

TEST(PortSelection, ScanFailsWhenAllTwentyAreTaken) {
    FakeListen fake{range(8080, 8099), {}};
    app::PortSelection selection = app::selectPort(0, std::ref(fake));
    EXPECT_FALSE(selection.socket.valid());
    EXPECT_EQ(fake.tried, range(8080, 8099));
    EXPECT_EQ(selection.failureLine, "No available port in range 8080-8099\n");
}

TEST(PortSelection, GivenPortDecidesAlone) {
    FakeListen fake{{8080}, {}};
    app::PortSelection refused = app::selectPort(8080, std::ref(fake));
    EXPECT_FALSE(refused.socket.valid());
    EXPECT_EQ(fake.tried, std::vector<int>{8080});
    EXPECT_EQ(refused.failureLine, "Port 8080 unavailable: listen tcp :8080: bind: Address already in use\n");

    app::PortSelection taken = app::selectPort(65535, std::ref(fake));
    EXPECT_TRUE(taken.socket.valid());
    EXPECT_EQ(taken.port, 65535);
}

TEST(PortSelection, PortAboveRangeIsNeverTried) {
    FakeListen fake;
    for (std::int64_t flag : std::vector<std::int64_t>{65536, 70000, INT64_MAX}) {
        app::PortSelection selection = app::selectPort(flag, std::ref(fake));
        EXPECT_EQ(selection.failureLine, "Port " + std::to_string(flag) + " unavailable: listen tcp: address " +
                                             std::to_string(flag) + ": invalid port\n");
    }
    EXPECT_TRUE(fake.tried.empty());
}

// The executable's path and the resolution of its links, faked: "" is a
// failed query.
TEST(ServedFolder, TheExecutablesFolderEvenWhenItsLinksCannotBeResolved) {
    const std::string s(1, platform::pathSeparator());
    const std::string started = s + "mnt" + s + "ram" + s + "site" + s + "tovamere";
    const std::string real = s + "disk" + s + "site" + s + "tovamere";
    struct Case {
        std::string executable, resolved, folder;
    };
    const Case cases[] = {
        {started, real, s + "disk" + s + "site"},
        {started, "", s + "mnt" + s + "ram" + s + "site"},
        {"", "", "."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> resolutions;
        const std::string folder = app::findServedFolder([&] { return c.executable; },
                                                         [&](const std::string& path) {
                                                             resolutions.push_back(path);
                                                             return c.resolved;
                                                         });
        EXPECT_EQ(folder, c.folder) << c.executable << " -> " << c.resolved;
        EXPECT_EQ(resolutions, c.executable.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{c.executable});
    }
}

TEST(Banner, LinesInBothModes) {
    EXPECT_EQ(app::servedAddress(8081), "http://localhost:8081");
    EXPECT_EQ(app::bannerLines(app::Mode::autoClose, "C:\\Sites\\demo", "http://localhost:8080"),
              (std::vector<std::string>{"Tovamere\n", "Serving: C:\\Sites\\demo\n", "    on: http://localhost:8080\n",
                                        "\nThis window will close automatically when the browser tab is closed.\n"}));
    EXPECT_EQ(app::bannerLines(app::Mode::stable, ".", "http://localhost:8099"),
              (std::vector<std::string>{"Tovamere\n", "Mode:   stable (persistent)\n", "Serving: .\n",
                                        "    on: http://localhost:8099\n", "\nPress Ctrl+C to stop the server.\n"}));
}
