#pragma once
// The heartbeat: every page served in auto-close mode holds an event stream
// to "/__ping" open while a browser shows it, and the streams open right now
// are counted.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "http/handler.h"
#include "http/routes.h"

namespace tovamere::autoclose {

inline constexpr std::string_view heartbeatPath = "/__ping";

// Opens an event stream to heartbeatPath and keeps nothing of it: the open
// connection is the heartbeat.
inline constexpr std::string_view heartbeatScript = "<script>(()=>{new EventSource(\"/__ping\")})();</script>";
static_assert(heartbeatScript.size() == 54);
static_assert(heartbeatScript.find(heartbeatPath) != std::string_view::npos);

// Every page served in auto-close mode carries the script and this field.
// Chromium otherwise parks a page that is left in its back/forward cache,
// open stream and all, for about a minute: six such streams take every
// connection that it allows per host, so the next page waits for one, and a
// tab that left the site keeps the program for that minute. It drops the
// page at once only when both the page and an answer the page has received
// say "no-store", which is why the heartbeat's head goes out at once with
// the same field.
inline constexpr std::string_view heartbeatPageFieldName = "Cache-Control";
inline constexpr std::string_view heartbeatPageFieldValue = "no-store";

// Registers pingHandler for the exact path heartbeatPath.
void addHeartbeatRoute(http::RouteTable& routes);

// Open heartbeat streams. Only pingHandler changes it; the watchdog reads it.
extern std::atomic<std::int32_t> activeStreams;

// A reload or a link closes the old page's stream before the new page opens
// its own; a stream that closed this recently still stands for an open page.
inline constexpr std::chrono::seconds streamEndHold{2};

// When the hold of the stream that closed last runs out, as a count of
// steady_clock ticks: its end time plus streamEndHold; no hold before any
// stream has closed. Stored before the count is lowered (release), so a
// reader that sees the lowered count (acquire) sees this too.
extern std::atomic<std::chrono::steady_clock::rep> streamHoldEnds;

inline constexpr std::chrono::seconds keepAlivePeriod{15};

// Holds the request open as a server-sent event stream until its
// cancellation signal fires, counted in activeStreams meanwhile: sends the
// head as soon as the stream is counted, then a comment every
// keepAlivePeriod.
http::Task<void> pingHandler(http::Response& response, http::Request& request);

// When the next tick falls due after one taken at `taken`, for ticks every
// `period` from `start`: the first such point later than `taken`. Ticks that
// fell due meanwhile were dropped, so a late taker never gets a burst.
inline std::chrono::steady_clock::time_point nextTickAfter(std::chrono::steady_clock::time_point start,
                                                           std::chrono::steady_clock::duration period,
                                                           std::chrono::steady_clock::time_point taken) {
    if (taken < start) return start + period;
    return start + ((taken - start) / period + 1) * period;
}

}  // namespace tovamere::autoclose
