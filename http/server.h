#pragma once
// Serving a listening socket.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net.h"
#include "http/handler.h"
#include "http/loop_local.h"

namespace tovamere::http {

class LoopThread;

// A fixed set of event loops, one per usable processor, each on a thread of
// its own, and the handler they serve with. The owner keeps it for as long
// as the process serves: the program's entry point, which never returns.
class Server {
public:
    explicit Server(Handler handler);
    // Stops the loops and joins their threads; the connections they hold go
    // with them.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Accepts connections on the calling thread and serves them on the
    // loops until accepting fails for good; closes the socket and returns
    // the failure. The loops go on serving the connections they hold.
    //
    // `caughtUp`, when given, runs once on a loop thread as soon as every
    // connection that waited when serving began has been taken in and every
    // loop has run what it was given until then: a request that was already
    // there (a page of an earlier run asking again) has its answer, unless
    // its bytes were still on their way. Work that would compete with those
    // answers for the processor starts there.
    std::string serve(platform::Socket listener, std::function<void()> caughtUp = {});

private:
    const Handler handler_;
    std::vector<std::unique_ptr<LoopThread>> loops_;
};

}  // namespace tovamere::http
