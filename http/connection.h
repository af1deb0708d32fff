#pragma once
// One accepted connection: reads its requests one after another, runs the
// handler for each, frames and sends what the handler writes, and decides
// whether the connection stays open. Internal to the HTTP layer.
//
// The connection is a coroutine on one event loop. Wherever it would wait
// (the rest of a head, a request body being dropped, room to send, the
// client's close, a timer) it suspends and its loop resumes it, so a held
// connection costs memory, not a thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "http/chunked_body.h"
#include "http/handler.h"
#include "http/request_head.h"
#include "http/response_head.h"

namespace tovamere::http {

// Body buffers of finished responses, kept for the next ones: at 2 KiB a
// buffer is beyond the allocator's fast per-thread cache, and a small-file
// answer would otherwise pay for one twice.
class SpareBodyBuffers {
public:
    static constexpr std::size_t bufferSize = 2048;
    static constexpr std::size_t kept = 16;

    std::unique_ptr<char[]> take() {
        if (spare_.empty()) return std::make_unique_for_overwrite<char[]>(bufferSize);
        std::unique_ptr<char[]> bytes = std::move(spare_.back());
        spare_.pop_back();
        return bytes;
    }
    void give(std::unique_ptr<char[]> bytes) {
        if (spare_.size() < kept) spare_.push_back(std::move(bytes));
    }

private:
    std::vector<std::unique_ptr<char[]>> spare_;
};

// Field maps of finished responses, emptied but with their storage: the next
// answers mostly set the same fields, and fill them without allocating.
class SpareFieldMaps {
public:
    HeaderMap take() {
        if (spare_.empty()) return {};
        HeaderMap fields = std::move(spare_.back());
        spare_.pop_back();
        return fields;
    }
    void give(HeaderMap fields) {
        if (spare_.size() >= kept) return;
        fields.clear();
        spare_.push_back(std::move(fields));
    }

private:
    static constexpr std::size_t kept = 16;
    std::vector<HeaderMap> spare_;
};

// What the connections of one loop share: the loop itself, the handler, a
// buffer to receive into, spare body buffers and field maps, and the Date
// value of the current second.
struct LoopContext {
    LoopContext(const Handler& served, std::size_t loopIndex) : handler(served), index(loopIndex) {}

    const Handler& handler;
    std::size_t index;
    platform::EventLoop loop;
    // Not zeroed: its pages are touched only as far as bytes arrive.
    static constexpr std::size_t receiveSize = 64 * 1024;
    std::unique_ptr<char[]> received = std::make_unique_for_overwrite<char[]>(receiveSize);
    SpareBodyBuffers spareBodies;
    SpareFieldMaps spareFields;
    HttpDateCache date;
};

// The 2,048-byte body buffer, held only while a response has bytes in it,
// so that an idle connection or a stream between its ticks keeps no more
// than it needs; between responses it goes back to the loop's spares.
class BodyBuffer {
public:
    static constexpr std::size_t capacity = SpareBodyBuffers::bufferSize;

    explicit BodyBuffer(SpareBodyBuffers& spares) : spares_(spares) {}

    char* data() {
        if (!bytes_) bytes_ = spares_.take();
        return bytes_.get();
    }
    std::size_t size() const { return capacity; }
    void release() {
        if (bytes_) spares_.give(std::move(bytes_));
    }

private:
    SpareBodyBuffers& spares_;
    std::unique_ptr<char[]> bytes_;
};

class Connection {
public:
    Connection(LoopContext& context, platform::Socket socket, std::string peerAddress);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Serves the connection's requests until it closes.
    Task<void> run();

    // What requests and responses ask of their connection.
    HeaderMap takeSpareFields() { return context_.spareFields.take(); }
    void giveBackFields(HeaderMap fields) { context_.spareFields.give(std::move(fields)); }
    void fixStatus(Response& response, int code);
    void beforeHeaderChange(Response& response);
    Async<WriteResult> writeBody(Response& response, std::string_view bytes);
    Async<WriteResult> writeParts(Response& response, std::span<const BodyPart> parts);
    Async<bool> flush(Response& response);
    Async<WriteResult> writeFile(Response& response, platform::File& file, std::int64_t offset, std::int64_t length);
    bool cancelled();
    bool startCancelWait(std::coroutine_handle<> waiter, std::chrono::steady_clock::time_point deadline);
    bool endCancelWait();

private:
    // Where the connection stands. Each wait belongs to one phase.
    enum class Phase {
        awaitingHead,  // reading a request head, idle between requests included
        answering,     // a handler runs; its answer is framed and sent
        lingering,     // the sending side is shut; input is dropped until the client closes or time is up
        closed,
    };

    // The request body, which the layer only ever reads to drop it.
    enum class BodyKind { none, fixedLength, chunked };
    enum class BodyEnd { done, tooLarge, failed };

    // The connection watch: while a handler runs and the request has no
    // unread body, the client's close fires the request's signal.
    enum class Watch {
        off,
        watching,            // a read of the client's next move is pending
        nextRequestArrived,  // bytes of the next request came instead: no more watching
    };

    // The state of the request being answered.
    struct Exchange {
        // asked by the request
        bool isHead = false;
        bool atLeast11 = true;
        bool wantsKeepAlive10 = false;
        bool wantsClose = false;
        bool forcedClose = false;
        bool expectContinue = false;
        // its body
        BodyKind bodyKind = BodyKind::none;
        std::int64_t bodyLeft = 0;  // fixed length: bytes not yet read
        ChunkedBody chunked;
        bool bodyDone = true;
        bool bodyTooLarge = false;  // unread body beyond what the layer drops
        // the cancellation signal
        bool cancelled = false;
        Watch watch = Watch::off;
        std::coroutine_handle<> cancelWaiter;
        // the response
        bool statusFixed = false;
        bool headSent = false;
        bool handlerReturned = false;
        // The fields as they stood when the status was fixed, copied only if
        // the handler asks for the map again afterwards.
        bool fieldsCopied = false;
        HeaderMap sentFields;
        std::int64_t declaredLength = -1;
        FramingDecision decision;
        std::size_t buffered = 0;
        std::int64_t written = 0;
    };

    Task<void> serveRequests();
    Task<bool> serveRequest();
    Task<void> dispatch(Response& response, Request& request);
    Task<void> answerOptionsStar(Response& response);
    Task<void> finish(Response& response);
    Task<void> answerEarly(EarlyAnswer answer);
    Task<void> closeAfterUnreadBody();
    Task<void> linger();

    // Sending
    // The fields as they stood when the status was fixed.
    const HeaderMap& fieldsToSend(const Response& response) const;
    FramingInput framingInput(const Response& response, std::size_t bodyOnHand) const;
    Async<bool> sendHead(Response& response, std::size_t bodyOnHand);
    Task<bool> sendHeadAfterBody(Response& response, FramingInput input);
    void appendDecidedHead(Response& response, FramingDecision decision);
    Async<bool> handOver(Response& response, std::string_view data);
    Task<bool> handOverAfterHead(Async<bool> head, std::string_view data);
    Async<bool> handOverBody(std::string_view data);
    Async<bool> appendOutput(std::string_view a, std::string_view b = {}, std::string_view c = {});
    Async<bool> pushOutput();
    Async<bool> sendPieces(std::string_view a, std::string_view b = {}, std::string_view c = {},
                           std::string_view d = {});
    Task<bool> finishSending(Async<bool> sending);
    bool sentPieces(bool sent);
    Task<WriteResult> writeBodySlow(Response& response, std::string_view bytes);
    Task<WriteResult> writePartsSlow(Response& response, std::span<const BodyPart> parts, std::int64_t total);
    Task<bool> handOverParts(Response& response, std::span<const BodyPart> parts, std::int64_t total);
    Task<bool> sendParts(std::span<const BodyPart> parts);
    Task<WriteResult> writeFileSlow(Response& response, platform::File& file, std::int64_t offset,
                                    std::int64_t length);
    Task<bool> flushSlow(Response& response);
    void noteWriteFailure();

    // Receiving
    enum class Arrival { bytes, nothingYet, ended };
    Arrival takeArrived(std::size_t limit);
    // The same, and with nothing there the input buffer of an idle
    // connection shrinks back.
    Arrival takeArrivedOrRest(std::size_t limit);
    Async<bool> receiveMore(std::size_t limit);
    Task<bool> receiveAfterWait(std::size_t limit);
    Task<std::int64_t> dropBodyPiece();
    Task<BodyEnd> dropBody(std::int64_t limit);

    // The cancellation signal and the watch
    void fireCancel();
    void startWatch();
    Task<void> watchForClose();
    Task<void> endWatch();

    LoopContext& context_;
    platform::AsyncSocket socket_;
    Phase phase_ = Phase::awaitingHead;
    bool writeFailed_ = false;
    bool peerGone_ = false;
    bool afterPost_ = false;
    std::string input_;      // received and not yet consumed
    std::size_t scanned_ = 0;  // how far the head in `input_` has been searched
    Request request_;        // every request is parsed into the same storage
    std::string output_;     // handed over and not yet pushed to the socket
    std::array<std::string_view, 4> sending_{};  // the pieces the socket is taking
    std::array<char, 24> chunkSizeLine_{};
    Exchange x_;
    platform::Timer cancelTimer_;
    bool watchRunning_ = false;
    std::coroutine_handle<> watchEndWaiter_;
    BodyBuffer body_;
};

}  // namespace tovamere::http
