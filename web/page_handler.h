#pragma once
// The catch-all route: in auto-close mode HTML pages are served with the
// heartbeat script in them, so that each page holds a heartbeat stream open
// while a browser shows it. Everything else goes to the static file service.

#include <string>
#include <string_view>

#include "web/handler.h"
#include "web/mode.h"

namespace tovamere::web {

// Opens an event stream to "/__ping" and keeps nothing of it: the open
// connection is the heartbeat.
inline constexpr std::string_view heartbeatScript = "<script>(()=>{new EventSource(\"/__ping\")})();</script>";

// In stable mode the static file service itself. In auto-close mode: a path
// ending in ".html" (or in "/", standing for its folder's "index.html") is
// read whole from the served folder and answered with the script before the
// page's last "</body>", or after its end when it has none; whenever that
// fails, the static file service answers the request as it came.
Handler makePageHandler(Mode mode, std::string servedFolder, Handler staticFileService);

}  // namespace tovamere::web
