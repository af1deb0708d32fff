// Tovamere: serves the folder it sits in over HTTP on a local port.

#include <string>
#include <thread>
#include <vector>

#include "app/beside_serving.h"
#include "app/browser.h"
#include "app/command_line.h"
#include "app/startup.h"
#include "autoclose/heartbeat.h"
#include "autoclose/watchdog.h"
#include "platform/console.h"
#include "platform/process.h"
#include "http/routes.h"
#include "http/server.h"
#include "site/content_types.h"
#include "site/site_handler.h"
#include "site/site_rules.h"

using namespace tovamere;

int main(int argc, char** argv) {
    platform::initProcess();

    const std::vector<std::string> words = platform::commandLineWords(argc, argv);
    const app::CommandLineOutcome parsed =
        app::parseCommandLine(std::vector<std::string>(words.begin() + 1, words.end()));
    if (parsed.kind == app::CommandLineOutcome::Kind::help) {
        platform::writeStderr(app::usageText(words.front()));
        return 0;
    }
    if (parsed.kind == app::CommandLineOutcome::Kind::bad) {
        platform::writeStderr(parsed.message + "\n");
        platform::writeStderr(app::usageText(words.front()));
        return 2;
    }
    const app::Mode mode = parsed.flags.stable ? app::Mode::stable : app::Mode::autoClose;
    const bool autoClose = mode == app::Mode::autoClose;

    const std::string folder = app::findServedFolder();

    // In auto-close mode every page carries the heartbeat; stable mode sends
    // pages as they are.
    site::PageAddition pageAddition;
    if (autoClose) {
        pageAddition.markup = autoclose::heartbeatScript;
        pageAddition.fields.emplace_back(autoclose::heartbeatPageFieldName, autoclose::heartbeatPageFieldValue);
    }
    http::RouteTable routes;
    if (autoClose) autoclose::addHeartbeatRoute(routes);
    routes.handle("/", site::makeSiteHandler(folder, pageAddition));

    app::PortSelection selection = app::selectPort(parsed.flags.port);
    if (!selection.socket.valid()) {
        platform::writeStderr(selection.failureLine);
        return 1;
    }
    const std::string address = app::servedAddress(selection.port);
    for (const std::string& line : app::bannerLines(mode, folder, address)) platform::writeStdout(line);
    // The process never returns from main: it ends through endProcess, so
    // what lives here lives as long as the process.
    app::BesideServing beside;
    // Ready, or nearly, by the browser's first request, which would
    // otherwise wait for it.
    site::startBuildingContentTypeTable(beside.tableBuild);
    site::checkSiteRules(folder);
    // Never joined: the process ends on it, through endProcess, which cuts
    // the thread off wherever it stands.
    std::thread watchdogThread;
    if (autoClose) {
        watchdogThread = std::thread([&beside] {
            autoclose::watchdog();
            app::endProcess(beside, 0);
        });
    }
    // The browser is launched once requests that were already waiting (a
    // tab of an earlier run asking again) have their answers: starting
    // another program takes the system milliseconds of processor time that
    // those answers would otherwise wait for. It runs on a thread of its own,
    // beside serving; without a thread to spare, on the loop that calls it.
    const auto launchBrowser = [&beside, address] {
        if (!beside.browserLaunch.start([address] { app::openBrowser(address); })) app::openBrowser(address);
    };
    http::Server server(std::move(routes));
    (void)server.serve(std::move(selection.socket), launchBrowser);
    // Serving ended: the listening socket failed for good.
    app::endProcess(beside, 0);
}
