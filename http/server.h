#pragma once
// Serving a listening socket.

#include <functional>
#include <string>

#include "platform/net.h"
#include "http/handler.h"
#include "http/loop_local.h"

namespace tovamere::http {

// Accepts connections on the calling thread and serves them on a fixed set of
// event loops, one per usable processor, until accepting fails for good;
// closes the socket and returns the failure. The loops and the connections
// they hold end with serving.
//
// `caughtUp`, when given, runs once on a loop thread as soon as every
// connection that waited when serving began has been taken in and every loop
// has run what it was given until then: a request that was already there
// (a page of an earlier run asking again) has its answer, unless its bytes
// were still on their way. Work that would compete with those answers for
// the processor starts there.
std::string serve(platform::Socket listener, Handler handler, std::function<void()> caughtUp = {});

}  // namespace tovamere::http
