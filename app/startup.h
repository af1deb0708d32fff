#pragma once
// The parts of start-up that belong to no other subsystem: the served folder,
// the port and listening socket, the served address and the banner.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/process.h"

namespace tovamere::app {

// Decided once at start-up: auto-close (pages carry the heartbeat and the
// program ends when the last one closes) or stable (a persistent server).
enum class Mode { autoClose, stable };

inline constexpr int firstScanPort = 8080;
inline constexpr int lastScanPort = 8099;

using PathQuery = std::function<std::string()>;
using PathResolution = std::function<std::string(const std::string& path)>;

// The folder of the running executable with links resolved. When the
// resolution fails, the folder of the path as the system gave it: still the
// folder the program sits in. "." (the working directory) only when even the
// executable's path is unknown. Each query answers "" on failure.
std::string findServedFolder(const PathQuery& executablePath = platform::executablePath,
                             const PathResolution& resolveLinks = platform::resolveLinks);

struct PortSelection {
    platform::Socket socket;  // listening, on success
    int port = 0;
    std::string failureLine;  // on failure: the line for the standard error stream
};

using ListenFunction = std::function<platform::ListenOutcome(int port)>;
using LoopbackListenerQuery = std::function<platform::LoopbackListener(int port)>;

// A port flag above 0 decides alone; otherwise the first port of 8080-8099
// that can be listened on. A port counts as taken when its bind fails, and
// also when another program listens on it at a loopback address, where the
// browser's "localhost" would reach that program instead.
PortSelection selectPort(std::int64_t portFlag, const ListenFunction& listen = platform::listenTcp,
                         const LoopbackListenerQuery& findLoopbackListener = platform::findLoopbackListener);

std::string servedAddress(int port);

// The lines for the standard output stream, each ended by a line feed.
std::vector<std::string> bannerLines(Mode mode, const std::string& folder, const std::string& address);

}  // namespace tovamere::app
