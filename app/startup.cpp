#include "app/startup.h"

#include "platform/fs.h"

namespace tovamere::app {

std::string findServedFolder(const PathQuery& executablePath, const PathResolution& resolveLinks) {
    const std::string executable = executablePath();
    if (executable.empty()) return ".";
    const std::string resolved = resolveLinks(executable);
    // Links unresolved (a RAM disk, a user-space file system): the
    // executable's own folder is still the one the user started; the working
    // directory may be any folder at all (a shortcut's "Start in", the
    // system folder of a scheduled task).
    return platform::directoryPart(resolved.empty() ? executable : resolved);
}

namespace {

// Listens on the port unless another program listens there at a loopback
// address; such a port is refused as a bind refuses a port in use.
platform::ListenOutcome listenUnshared(int port, const ListenFunction& listen,
                                       const LoopbackListenerQuery& findLoopbackListener) {
    platform::ListenOutcome outcome = listen(port);
    if (!outcome.socket.valid()) return outcome;
    platform::LoopbackListener other = findLoopbackListener(port);
    if (!other.found) return outcome;
    outcome.socket.close();
    outcome.step = "bind";
    outcome.message = std::move(other.message);
    return outcome;
}

}  // namespace

PortSelection selectPort(std::int64_t portFlag, const ListenFunction& listen,
                         const LoopbackListenerQuery& findLoopbackListener) {
    PortSelection selection;
    if (portFlag > 0) {
        const std::string flagText = std::to_string(portFlag);
        std::string failure;
        if (portFlag > 65535) {
            failure = "listen tcp: address " + flagText + ": invalid port";
        } else {
            platform::ListenOutcome outcome =
                listenUnshared(static_cast<int>(portFlag), listen, findLoopbackListener);
            if (outcome.socket.valid()) {
                selection.socket = std::move(outcome.socket);
                selection.port = static_cast<int>(portFlag);
                return selection;
            }
            failure = "listen tcp :" + flagText + ": " + outcome.step + ": " + outcome.message;
        }
        selection.failureLine = "Port " + flagText + " unavailable: " + failure + "\n";
        return selection;
    }
    for (int port = firstScanPort; port <= lastScanPort; ++port) {
        platform::ListenOutcome outcome = listenUnshared(port, listen, findLoopbackListener);
        if (outcome.socket.valid()) {
            selection.socket = std::move(outcome.socket);
            selection.port = port;
            return selection;
        }
    }
    selection.failureLine = "No available port in range 8080-8099\n";
    return selection;
}

std::string servedAddress(int port) { return "http://localhost:" + std::to_string(port); }

std::vector<std::string> bannerLines(Mode mode, const std::string& folder, const std::string& address) {
    const bool stable = mode == Mode::stable;
    std::vector<std::string> lines{"Tovamere\n"};
    if (stable) lines.emplace_back("Mode:   stable (persistent)\n");
    lines.push_back("Serving: " + folder + "\n");
    lines.push_back("    on: " + address + "\n");
    lines.emplace_back(stable ? "\nPress Ctrl+C to stop the server.\n"
                              : "\nThis window will close automatically when the browser tab is closed.\n");
    return lines;
}

}  // namespace tovamere::app
