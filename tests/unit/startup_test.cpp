#include "app/startup.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/fs.h"

using namespace tovamere;

namespace {

// The two platform calls of port selection. The bind refuses the ports in
// `refusedByBind`; another program listens at a loopback address on those in
// `heldOnLoopback`, which the bind does not see (as on Windows). Any other
// port gets a real listening socket on an ephemeral port, so that nothing
// fake is ever closed.
struct FakePorts {
    std::vector<int> refusedByBind;
    std::vector<int> heldOnLoopback;
    std::vector<int> tried;

    static bool holds(const std::vector<int>& ports, int port) {
        return std::find(ports.begin(), ports.end(), port) != ports.end();
    }
    app::ListenFunction listen() {
        return [this](int port) {
            tried.push_back(port);
            if (!holds(refusedByBind, port)) return platform::listenTcp(0);
            platform::ListenOutcome outcome;
            outcome.step = "bind";
            outcome.message = "Address already in use";
            return outcome;
        };
    }
    app::LoopbackListenerQuery loopback() const {
        return [this](int port) {
            platform::LoopbackListener listener;
            listener.found = holds(heldOnLoopback, port);
            if (listener.found) listener.message = "Only one usage of each socket address";
            return listener;
        };
    }
    app::PortSelection select(std::int64_t flag) { return app::selectPort(flag, listen(), loopback()); }
};

std::vector<int> range(int from, int to) {
    std::vector<int> ports;
    for (int p = from; p <= to; ++p) ports.push_back(p);
    return ports;
}

}  // namespace

TEST(PortSelection, ScanTakesFirstFreePortOfTheRange) {
    for (std::int64_t flag : std::vector<std::int64_t>{0, -1, INT64_MIN}) {
        FakePorts fake{{8080, 8081}, {}, {}};
        app::PortSelection selection = fake.select(flag);
        EXPECT_TRUE(selection.socket.valid());
        EXPECT_EQ(selection.port, 8082);
        EXPECT_EQ(fake.tried, (std::vector<int>{8080, 8081, 8082}));
        EXPECT_EQ(selection.failureLine, "");
    }
}

TEST(PortSelection, ScanPassesOverPortsAnotherProgramListensOnAtLoopback) {
    struct Case {
        std::vector<int> refusedByBind, heldOnLoopback;
        int port;
    };
    const Case cases[] = {
        {{}, {8080}, 8081},
        {{8080}, {8081}, 8082},
        {{8081}, {8080, 8082}, 8083},
        {{}, range(8080, 8098), 8099},
    };
    for (const Case& c : cases) {
        FakePorts fake{c.refusedByBind, c.heldOnLoopback, {}};
        app::PortSelection selection = fake.select(0);
        EXPECT_TRUE(selection.socket.valid()) << c.port;
        EXPECT_EQ(selection.port, c.port);
        EXPECT_EQ(fake.tried, range(8080, c.port));
        EXPECT_EQ(selection.failureLine, "");
    }
}

TEST(PortSelection, ScanFailsWhenAllTwentyAreTaken) {
    for (bool onLoopback : {false, true}) {
        FakePorts fake;
        (onLoopback ? fake.heldOnLoopback : fake.refusedByBind) = range(8080, 8099);
        app::PortSelection selection = fake.select(0);
        EXPECT_FALSE(selection.socket.valid());
        EXPECT_EQ(fake.tried, range(8080, 8099));
        EXPECT_EQ(selection.failureLine, "No available port in range 8080-8099\n");
    }
}

TEST(PortSelection, GivenPortDecidesAlone) {
    FakePorts fake{{8080}, {8081}, {}};
    app::PortSelection refused = fake.select(8080);
    EXPECT_FALSE(refused.socket.valid());
    EXPECT_EQ(refused.failureLine, "Port 8080 unavailable: listen tcp :8080: bind: Address already in use\n");

    // Held at a loopback address: refused as a bind in use is, and no other
    // port is tried.
    app::PortSelection held = fake.select(8081);
    EXPECT_FALSE(held.socket.valid());
    EXPECT_EQ(held.failureLine,
              "Port 8081 unavailable: listen tcp :8081: bind: Only one usage of each socket address\n");
    EXPECT_EQ(fake.tried, (std::vector<int>{8080, 8081}));

    app::PortSelection taken = fake.select(65535);
    EXPECT_TRUE(taken.socket.valid());
    EXPECT_EQ(taken.port, 65535);
}

TEST(PortSelection, PortAboveRangeIsNeverTried) {
    FakePorts fake;
    for (std::int64_t flag : std::vector<std::int64_t>{65536, 70000, INT64_MAX}) {
        app::PortSelection selection = fake.select(flag);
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
