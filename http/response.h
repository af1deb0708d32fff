#pragma once
// A response as handlers see it. Handlers set header fields, then optionally
// a status, then write and flush. Nothing reaches the peer until the body
// buffer (2,048 bytes) overflows, the handler flushes, or the handler
// returns; small answers therefore go out with a Content-Length, larger or
// flushed ones chunked (HTTP/1.1) or delimited by the close (HTTP/1.0).
//
// Writes and flushes are awaited: they finish at once while the bytes fit
// the buffers, and otherwise resume the handler once the connection has
// taken them, without holding a thread meanwhile.
//
// The response frames its body itself and hands the bytes to a sink: the
// connection in the server, a buffer in tests. So a handler can be driven
// without a socket.

#include <array>
#include <cassert>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"
#include "platform/task.h"
#include "http/header_map.h"
#include "http/request_head.h"
#include "http/response_head.h"

namespace tovamere::platform {
class File;
}

namespace tovamere::http {

struct WriteResult {
    std::size_t count = 0;  // bytes taken
    bool ok = true;         // false: the peer is gone, or the bytes are not allowed
};

// A piece of a body: bytes in memory, or a range of an open file.
struct BodyPart {
    std::string_view bytes;
    platform::File* file = nullptr;
    std::int64_t offset = 0;
    std::int64_t length = 0;

    static BodyPart fromBytes(std::string_view bytes) { return BodyPart{bytes, nullptr, 0, 0}; }
    static BodyPart fromFile(platform::File& file, std::int64_t offset, std::int64_t length) {
        return BodyPart{{}, &file, offset, length};
    }
    std::int64_t size() const { return file != nullptr ? length : static_cast<std::int64_t>(bytes.size()); }
};

// How much of the request's body is left unread, as far as the answer's
// framing is concerned.
enum class UnreadBody : std::uint8_t {
    none,      // nothing: the connection can go on after the answer
    some,      // some: dropping it first lets the connection go on
    tooLarge,  // more than the layer drops: the connection closes after the answer
    broken,    // the body cannot be read to its end: the connection closes
};

// Whether handed-over bytes may wait in the sink's buffer for more.
enum class Push : std::uint8_t { later, now };

// Where a response's bytes go: the connection's output in the server, a
// buffer in tests. A table of functions over one target, so that the
// response depends on no connection; it carries output and nothing else.
struct ResponseSink {
    void* target = nullptr;
    // Takes the pieces in order; they stay valid until the result is in.
    // Small ones wait in the sink's buffer unless pushed; false when the
    // sending failed.
    platform::Async<bool> (*send)(void* target, std::span<const std::string_view> pieces, Push push) = nullptr;
    // Sends `length` bytes of the file from `offset`, after everything
    // taken before.
    platform::Async<platform::SendFileOutcome> (*sendFile)(void* target, platform::File& file, std::int64_t offset,
                                                           std::int64_t length) = nullptr;
};

// The rest of the request's body as its answer sees it: how much is left
// unread, and a wait while it is dropped. Dropping is a step of the loop that
// runs the handler (the connection's, or a test's): an answer that needs the
// body gone asks and waits, handing control to that loop, which resumes it
// once the body is dropped. The answer never calls into the connection.
class BodyGate {
public:
    explicit BodyGate(UnreadBody unread) : unread_(unread) {}
    BodyGate(const BodyGate&) = delete;
    BodyGate& operator=(const BodyGate&) = delete;

    UnreadBody unread() const { return unread_; }

    // co_await drop(limit): what is left unread once the loop has dropped
    // the rest of the body, at most `limit` bytes of it (none given: as much
    // as the layer drops before an answer's head).
    struct Drop {
        BodyGate& gate;
        std::optional<std::int64_t> limit;
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<> waiter) noexcept {
            assert(gate.loop_ && !gate.asking_);  // only a handler that the loop runs asks
            gate.asking_ = waiter;
            gate.limit_ = limit;
            return std::exchange(gate.loop_, {});
        }
        UnreadBody await_resume() const noexcept { return gate.unread_; }
    };
    Drop drop(std::optional<std::int64_t> limit = std::nullopt) { return Drop{*this, limit}; }

    // For the loop that runs the handler. It is `loop` while the handler runs.
    void runningIn(std::coroutine_handle<> loop) { loop_ = loop; }
    // Whether the handler waits for the body to be dropped, and how far.
    bool asked() const { return static_cast<bool>(asking_); }
    std::optional<std::int64_t> limit() const { return limit_; }
    // The body has been dropped as far as it went: what is left.
    void dropped(UnreadBody left) { unread_ = left; }
    // The handler that waited, to be resumed once the body is dropped.
    std::coroutine_handle<> takeAsking() { return std::exchange(asking_, {}); }

private:
    UnreadBody unread_;
    std::optional<std::int64_t> limit_;
    std::coroutine_handle<> loop_;
    std::coroutine_handle<> asking_;
};

// What the answer's framing takes from its request, fixed once the request's
// head has been read.
struct RequestTerms {
    bool isHead = false;
    bool atLeast11 = true;
    bool wantsKeepAlive10 = false;  // an HTTP/1.0 request listing "keep-alive"
    bool wantsClose = false;        // its Connection field lists "close"
    bool expectsContinue = false;   // an HTTP/1.1 body announced with "100-continue"
    bool mustClose = false;         // the connection cannot go on, whatever the answer
};
RequestTerms termsOf(const RequestHead& head);

// Body buffers, field maps and head texts of finished responses, kept for the
// next ones of the same loop: a small-file answer would otherwise pay the
// allocator for each, and the next answers mostly set the same fields.
class ResponseSpares {
public:
    static constexpr std::size_t bodyBufferSize = 2048;

    std::unique_ptr<char[]> takeBodyBuffer();
    void giveBodyBuffer(std::unique_ptr<char[]> bytes);
    HeaderMap takeFields();
    void giveFields(HeaderMap fields);
    std::string takeText();
    void giveText(std::string text);

private:
    static constexpr std::size_t kept = 16;
    std::vector<std::unique_ptr<char[]>> bodies_;
    std::vector<HeaderMap> fields_;
    std::vector<std::string> texts_;
};

class Response {
public:
    // `dates` gives the Date field's value when the head goes; `requestBody`
    // tells how much of the request's body is left and drops it when asked.
    Response(ResponseSink sink, RequestTerms terms, ResponseSpares& spares, HttpDateCache& dates,
             BodyGate& requestBody);
    ~Response();
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    // The fields to send, set before the status is fixed: fixing it fixes
    // them too (a change afterwards is a handler's mistake, which a debug
    // build stops at). Read them at any time through a const response.
    HeaderMap& headers() {
        assert(stage_ == Stage::open);
        return fields_;
    }
    const HeaderMap& headers() const { return fields_; }
    // Fixes the status; only the first call counts, and a write or flush
    // before it fixes 200.
    void setStatus(int code);
    // The status fixed so far, 0 while none is.
    int status() const { return status_; }
    platform::Async<WriteResult> write(std::string_view bytes);
    // One write of the parts one after another, framed exactly as a write of
    // their bytes joined would be; file parts are sent from the file where
    // they do not fit the buffer.
    platform::Async<WriteResult> write(std::span<const BodyPart> parts);
    // Writes `length` bytes of the file from `offset` as body bytes, without
    // copying them through the process where the system allows it.
    platform::Async<WriteResult> writeFile(platform::File& file, std::int64_t offset, std::int64_t length);
    // Sends the head if not yet sent and every byte written so far. False
    // when the peer is gone.
    platform::Async<bool> flush();

    // For the layer, once the handler has returned: fixes 200 if no status
    // was, sends the head if it has not gone, then the buffered bytes and the
    // body's end, and pushes everything out. False when the peer is gone.
    platform::Async<bool> finish();
    // Once finished: whether the connection may carry another request after
    // this answer, as far as the answer goes.
    bool allowsNextRequest() const;
    // Whether the answer went no further than it got: a hand-over failed, or
    // a file ended early.
    bool cutShort() const { return cutShort_; }

private:
    // Where the answer stands; each step only moves it forward.
    enum class Stage : std::uint8_t {
        open,         // fields may be set; no status yet
        statusFixed,  // the head is decided from the fields as they are now
        headSent,     // body bytes follow in the head's framing
        finished,     // the body's end went out
    };

    // A write of `size` bytes is allowed: the status allows a body and the
    // declared length is not exceeded.
    bool admits(std::int64_t size) const;
    std::size_t room() const { return ResponseSpares::bodyBufferSize - buffered_; }
    char* bodyBuffer();
    // Copies `size` bytes from the front of the parts into the body buffer
    // (for HEAD only counts them); false when a file part cannot be read.
    bool buffer(std::span<const BodyPart> parts, std::size_t size);
    platform::Task<WriteResult> writeThrough(std::vector<BodyPart> parts, std::int64_t total);

    FramingInput framingInput(bool handlerDone, UnreadBody unread) const;
    // Decides and sends the head (after dropping an unread request body, on
    // a connection that is to go on) when it has not gone yet.
    platform::Async<bool> sendHeadIfDue(bool handlerDone);
    platform::Task<bool> sendHeadOnceBodyDropped(bool handlerDone);
    // The head's framing, unless the head must wait for the request body to
    // be dropped first.
    std::optional<FramingDecision> headDecision(bool handlerDone) const;
    // Writes the head's bytes into head_: from now on it has gone, as far as
    // the answer is concerned, and the next hand-over must carry it.
    void writeHead(FramingDecision decision);
    platform::Async<bool> sendDecidedHead(FramingDecision decision);
    // Hands the buffered bytes over in the body's framing, the body's end
    // after them when `last`, and the head before them when `withHead`.
    platform::Async<bool> handOverBuffer(bool last, Push push, bool withHead = false);
    platform::Task<bool> handOverParts(std::vector<BodyPart> parts, std::int64_t total);
    platform::Async<bool> sent(platform::Async<bool> sending);
    bool noteSent(bool ok);
    std::string_view chunkSizeLine(std::int64_t size);

    ResponseSink sink_;
    RequestTerms terms_;
    ResponseSpares& spares_;
    HttpDateCache& dates_;
    BodyGate& requestBody_;
    HeaderMap fields_;
    Stage stage_ = Stage::open;
    int status_ = 0;
    std::int64_t declaredLength_ = -1;  // the handler's valid Content-Length
    std::int64_t written_ = 0;          // body bytes taken
    FramingDecision decision_;          // once the head is sent
    // The answer went no further than it got: a hand-over failed, or a file
    // ended early. Nothing more is handed over, and the connection cannot
    // carry another request after it.
    bool cutShort_ = false;
    std::unique_ptr<char[]> body_;      // taken only while it holds bytes
    std::size_t buffered_ = 0;
    std::string head_;                  // the head's bytes, until the sink has them
    std::array<std::string_view, 5> pieces_{};  // what the sink is taking
    std::array<char, 20> chunkSizeLine_{};
};

// A plain-text error answer: any Content-Length set earlier goes, the type
// becomes text/plain with nosniff, and the body is the text and a line feed.
// Other fields set earlier stay. After a status was fixed, only the text is
// written.
platform::Task<WriteResult> respondWithError(Response& response, int status, std::string_view text);

}  // namespace tovamere::http
