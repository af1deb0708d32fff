#pragma once
// Serving a listening socket.

#include <string>

#include "platform/net.h"
#include "http/handler.h"
#include "http/loop_local.h"

namespace tovamere::http {

// Accepts connections on the calling thread and serves them on a fixed set of
// event loops, one per usable processor, until accepting fails for good;
// closes the socket and returns the failure. The loops go on serving the
// connections they hold.
std::string serve(platform::Socket listener, Handler handler);

}  // namespace tovamere::http
