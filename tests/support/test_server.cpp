// A server with routes that exist only for the tests of the HTTP layer:
// handlers that write given amounts, flush, declare lengths, set statuses
// and fields, wait for the client's close, or fail. Never shipped.

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"
#include "platform/console.h"
#include "platform/process.h"
#include "http/log.h"
#include "http/routes.h"
#include "http/server.h"

using namespace tovamere;

namespace {

// The value of `name` in a raw query "a=1&b=2", or the fallback.
std::string queryValue(const http::Request& request, std::string_view name, std::string fallback = "") {
    std::string_view query = request.rawQuery();
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
            return std::string(pair.substr(name.size() + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return fallback;
}

long long number(const http::Request& request, std::string_view name, long long fallback) {
    std::string text = queryValue(request, name);
    return text.empty() ? fallback : std::stoll(text);
}

// Writes `n` bytes of a repeating alphabet in pieces of `piece` bytes.
http::Task<void> writeBytes(http::Response& response, long long n, long long piece) {
    static const std::string alphabet = [] {
        std::string text;
        for (int i = 0; i < 26 * 2600; ++i) text += static_cast<char>('a' + i % 26);
        return text;
    }();
    long long done = 0;
    while (done < n) {
        auto size = static_cast<std::size_t>(std::min({piece, n - done, 26LL * 2500}));
        co_await response.write(std::string_view(alphabet).substr(static_cast<std::size_t>(done % 26), size));
        done += static_cast<long long>(size);
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::initProcess();
    std::vector<std::string> words = platform::commandLineWords(argc, argv);
    app::CommandLineOutcome parsed = app::parseCommandLine(std::vector<std::string>(words.begin() + 1, words.end()));
    app::PortSelection selection = app::selectPort(parsed.flags.port);
    if (!selection.socket.valid()) {
        platform::writeStderr(selection.failureLine);
        return 1;
    }

    http::RouteTable routes;
    // /write?n=N&piece=P&status=S&length=L&type=T
    routes.handle("/write", [](http::Response& response, http::Request& request) -> http::Task<void> {
        std::string type = queryValue(request, "type", "text/plain");
        if (type != "none") response.headers().set("Content-Type", type);
        if (std::string length = queryValue(request, "length"); !length.empty()) {
            response.headers().set("Content-Length", length);
        }
        if (long long status = number(request, "status", 0)) response.setStatus(static_cast<int>(status));
        co_await writeBytes(response, number(request, "n", 0), number(request, "piece", 1 << 30));
    });
    // Flushes before writing, then writes and flushes twice.
    routes.handle("/flush-first", [](http::Response& response, http::Request&) -> http::Task<void> {
        response.headers().set("Content-Type", "text/plain");
        co_await response.flush();
        co_await response.write("hello");
        co_await response.flush();
        co_await response.write("world");
        co_await response.flush();
    });
    // Waits for the client's close and logs when it is seen.
    routes.handle("/wait", [](http::Response& response, http::Request& request) -> http::Task<void> {
        response.headers().set("Content-Type", "text/plain");
        if (queryValue(request, "flush") == "1") co_await response.flush();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(number(request, "seconds", 60));
        bool cancelled = co_await request.waitCancelled(deadline);
        http::logEntry(cancelled ? "test: cancelled" : "test: deadline");
        if (!cancelled) co_await response.write("deadline\n");
    });
    // Field values and names the layer must tidy or refuse to send.
    routes.handle("/fields", [](http::Response& response, http::Request&) -> http::Task<void> {
        response.headers().set("x-multi-line", "one\r\ntwo\nthree");
        response.headers().set("X-Padded", "  padded \t");
        response.headers().add("X-Twice", "1");
        response.headers().add("X-Twice", "2");
        response.headers().set("Bad Name", "never sent");
        response.headers().set("content-type", "text/plain");
        co_await response.write("ok\n");
    });
    // Sets "Connection: close" itself.
    routes.handle("/close", [](http::Response& response, http::Request&) -> http::Task<void> {
        response.headers().set("Connection", "close");
        response.headers().set("Content-Type", "text/plain");
        co_await response.write("bye\n");
    });
    // Fails after writing `n` bytes (and flushing when asked).
    routes.handle("/fail", [](http::Response& response, http::Request& request) -> http::Task<void> {
        response.headers().set("Content-Type", "text/plain");
        co_await writeBytes(response, number(request, "n", 0), 1 << 30);
        if (queryValue(request, "flush") == "1") co_await response.flush();
        throw std::runtime_error("deliberate failure");
    });
    routes.handle("/", [](http::Response& response, http::Request& request) -> http::Task<void> {
        response.headers().set("Content-Type", "text/plain");
        co_await response.write("path=" + request.path() + " query=" + request.rawQuery() + " method=" +
                                request.method() + "\n");
    });

    platform::writeStdout("Test server\n    on: " + app::servedAddress(selection.port) + "\n\nReady.\n");
    http::Server server(std::move(routes));
    (void)server.serve(std::move(selection.socket));
    platform::exitProcessNow(0);
}
