#pragma once
// The response head: how a body is framed, whether the connection stays
// open, and the head's exact bytes. Pure functions, decided in one place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/header_map.h"
#include "http/request_head.h"

namespace tovamere::http {

// The standard reason phrase of the status code, or "" when it has none.
std::string_view reasonPhrase(int code);

// 1xx, 204 and 304 answers carry no body.
bool bodyAllowedForStatus(int code);

enum class Framing { none, fixedLength, chunked, untilClose };

struct FramingInput {
    int status = 200;
    bool isHead = false;
    bool atLeast11 = true;
    bool handlerDone = false;        // the handler has returned
    std::size_t buffered = 0;        // body bytes on hand when the head goes out
    std::int64_t declaredLength = -1;  // the handler's valid Content-Length, if any
    bool wantsKeepAlive10 = false;   // HTTP/1.0 request listing "keep-alive"
    bool wantsClose = false;         // request's Connection field lists "close"
    bool forcedClose = false;        // the layer already decided to close (e.g. unread 100-continue body)
    bool bodyTooLarge = false;       // unread request body beyond what the layer drains
};

struct FramingDecision {
    Framing framing = Framing::none;
    std::int64_t length = -1;  // fixedLength: the body's byte count
    bool closeAfterReply = false;
    std::optional<std::int64_t> addedContentLength;
    std::string_view addedConnection;          // "", "keep-alive" or "close"
    bool addedChunked = false;                 // "Transfer-Encoding: chunked"
    std::vector<std::string_view> droppedFields;  // handler fields not sent
};

// Decides the framing and the layer's own fields for a head about to be sent
// with the handler's `fields`.
FramingDecision decideFraming(const HeaderMap& fields, const FramingInput& input);

// The head's bytes: status line, the handler's fields in name order (without
// the dropped ones, values on one line, trimmed), then Date, Content-Length,
// Connection, Transfer-Encoding as decided, then the empty line. An empty
// `date` adds no Date field; a `reason` replaces the status's own phrase.
void appendHead(std::string& out, bool atLeast11, int status, const HeaderMap& fields,
                const FramingDecision& decision, std::string_view date, std::string_view reason = {});

// Every byte of the fixed answer to a refused head, status line to body,
// written like any head but without a Date; the close of the connection
// ends its body.
std::string earlyAnswerBytes(EarlyAnswer answer);

// The current time in the Date field's form, formatted at most once a
// second. One per event loop, so that loops share nothing.
class HttpDateCache {
public:
    HttpDateCache() = default;
    // Always gives `text`: for answers that must not depend on the clock.
    explicit HttpDateCache(std::string text) : fixed_(true), text_(std::move(text)) {}

    std::string_view now();

private:
    bool fixed_ = false;
    std::int64_t second_ = INT64_MIN;
    std::string text_;
};

}  // namespace tovamere::http
