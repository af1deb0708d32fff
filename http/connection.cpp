#include "http/connection.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/process.h"
#include "http/ascii.h"
#include "http/log.h"

namespace tovamere::http {

namespace {

using Clock = std::chrono::steady_clock;
using platform::AsyncSocket;
using platform::IoStatus;

constexpr std::size_t headLimit = 1048576 + 4096;
constexpr std::int64_t drainLimit = 262144;
constexpr std::size_t sendBufferSize = 4096;
constexpr std::int64_t optionsBodyLimit = 4096;
constexpr auto lingerBeforeClose = std::chrono::milliseconds(500);
// The input buffer of an idle connection is given back once it grew past this.
constexpr std::size_t idleInputCapacity = 1024;

}  // namespace

// ---- The connection ----

Connection::Connection(LoopContext& context, platform::Socket socket, std::string peerAddress)
    : context_(context), socket_(context.loop, std::move(socket)), body_(context.spareBodies) {
    request_.remoteAddress_ = std::move(peerAddress);
    request_.loopIndex_ = context_.index;
    request_.connection_ = this;
}

Task<void> Connection::run() {
    if (socket_.registered()) co_await serveRequests();
    phase_ = Phase::closed;
    co_await socket_.close();
}

// One frame for all of the connection's requests; the wait for the next
// head is a wait of this coroutine itself.
Task<void> Connection::serveRequests() {
    for (;;) {
        phase_ = Phase::awaitingHead;
        // After a POST some clients send a stray line end before the next request.
        if (afterPost_ && scanned_ == 0) {
            const std::size_t skip = input_.find_first_not_of("\r\n");
            input_.erase(0, skip == std::string::npos ? input_.size() : skip);
        }
        // Nothing received yet: nothing to parse.
        const HeadProgress parsed =
            input_.empty() ? HeadProgress{} : parseRequestHead(input_, scanned_, request_.head_);
        switch (parsed.kind) {
            case HeadProgress::Kind::needMore: {
                if (input_.size() >= headLimit) {
                    co_await answerEarly(EarlyAnswer::headTooLarge);
                    co_return;
                }
                // Between requests, the last one's storage stays only if small.
                if (input_.empty()) request_.head_.releaseIfLarge();
                const std::size_t limit = headLimit - input_.size();
                Arrival arrival = takeArrivedOrRest(limit);
                while (arrival == Arrival::nothingYet) {
                    const IoStatus status = co_await socket_.readable();
                    if (status == IoStatus::failed) {
                        peerGone_ = true;
                        co_return;
                    }
                    arrival = takeArrived(limit);
                }
                // Gone before the head was complete: nothing to say.
                if (arrival == Arrival::ended) co_return;
                continue;
            }
            case HeadProgress::Kind::rejected:
                co_await answerEarly(parsed.answer);
                co_return;
            case HeadProgress::Kind::complete: {
                input_.erase(0, parsed.consumed);
                scanned_ = 0;
                const bool more = co_await serveRequest();
                if (!more) co_return;
                continue;
            }
        }
    }
}

Task<bool> Connection::serveRequest() {
    Request& request = request_;
    const RequestHead& head = request.head_;
    afterPost_ = head.method == "POST";
    phase_ = Phase::answering;

    x_ = Exchange{};
    x_.isHead = head.method == "HEAD";
    x_.atLeast11 = request.atLeast11();
    const std::string_view connectionField = request.header("Connection");
    x_.wantsClose = listHasToken(connectionField, "close");
    x_.wantsKeepAlive10 = !x_.atLeast11 && listHasToken(connectionField, "keep-alive");
    x_.forcedClose = head.h2Preface;
    if (head.chunked) {
        x_.bodyKind = BodyKind::chunked;
        x_.bodyDone = false;
    } else if (head.contentLength > 0) {
        x_.bodyKind = BodyKind::fixedLength;
        x_.bodyLeft = head.contentLength;
        x_.bodyDone = false;
    }

    Response response(*this);
    const std::string_view expect = request.header("Expect");
    if (listHasToken(expect, "100-continue")) {
        x_.expectContinue = x_.atLeast11 && !x_.bodyDone;
    } else if (!expect.empty()) {
        response.headers().set("Connection", "close");
        fixStatus(response, 417);
        co_await finish(response);
        co_await closeAfterUnreadBody();
        co_return false;
    }

    std::string failure;
    try {
        co_await dispatch(response, request);
    } catch (const std::exception& thrown) {
        failure = thrown.what();
        if (failure.empty()) failure = "failure";
    } catch (...) {
        failure = "unknown failure";
    }
    if (!failure.empty()) {
        logEntry("http: panic serving " + request_.remoteAddress_ + ": " + failure + "\n" + platform::callTrace());
        fireCancel();
        co_await endWatch();
        // What was handed over still goes; the body buffer does not.
        co_await pushOutput();
        co_return false;
    }
    co_await finish(response);

    bool reuse = !x_.decision.closeAfterReply && !writeFailed_ && !peerGone_;
    if (!x_.isHead && x_.declaredLength != -1 && bodyAllowedForStatus(response.status()) &&
        x_.declaredLength != x_.written) {
        reuse = false;  // the framing promised something else: the stream is out of step
    }
    if (!reuse) {
        co_await closeAfterUnreadBody();
        co_return false;
    }
    co_return true;
}

// Not a coroutine: the handler's own task is awaited in its place.
Task<void> Connection::dispatch(Response& response, Request& request) {
    if (request.target() == "*" && request.method() == "OPTIONS") return answerOptionsStar(response);
    return context_.handler(response, request);
}

Task<void> Connection::answerOptionsStar(Response& response) {
    response.headers().set("Content-Length", "0");
    // A little body is read and dropped; a longer one ends the connection.
    std::int64_t total = 0;
    while (!x_.bodyDone) {
        const std::int64_t n = co_await dropBodyPiece();
        if (n < 0) break;
        total += n;
        if (total > optionsBodyLimit) {
            x_.bodyTooLarge = true;
            x_.forcedClose = true;
            response.headers().set("Connection", "close");
            break;
        }
    }
}

Task<void> Connection::finish(Response& response) {
    x_.handlerReturned = true;
    fireCancel();
    if (!x_.statusFixed) fixStatus(response, 200);
    if (!x_.headSent) co_await sendHead(response, x_.buffered);
    co_await handOver(response, std::string_view(x_.buffered > 0 ? body_.data() : "", x_.buffered));
    x_.buffered = 0;
    body_.release();
    if (x_.decision.framing == Framing::chunked) co_await appendOutput("0\r\n\r\n");
    co_await pushOutput();
    if (watchRunning_) co_await endWatch();
}

Task<void> Connection::answerEarly(EarlyAnswer answer) {
    const std::string bytes = earlyAnswerBytes(answer);
    // The client may still be sending the rest of what it meant: closing
    // with bytes unread would reset the connection and could destroy the
    // answer before it is read, so the close waits a little.
    const bool sent = co_await sendPieces(bytes);
    if (sent) co_await linger();
}

Task<void> Connection::closeAfterUnreadBody() {
    if (!writeFailed_ && !peerGone_ && (x_.bodyTooLarge || !x_.bodyDone)) co_await linger();
}

Task<void> Connection::linger() {
    phase_ = Phase::lingering;
    socket_.shutdownSend();
    const auto deadline = Clock::now() + lingerBeforeClose;
    for (;;) {
        const IoStatus status = co_await socket_.readable(deadline);
        if (status != IoStatus::ready) co_return;
        const std::int64_t n = socket_.receive(context_.received.get(), LoopContext::receiveSize);
        if (n == AsyncSocket::wouldBlock) continue;
        if (n <= 0) co_return;  // the client has closed as well
    }
}

// ---- The response ----

void Connection::fixStatus(Response& response, int code) {
    if (x_.statusFixed) return;
    if (code < 100 || code > 999) throw std::invalid_argument("invalid status code " + std::to_string(code));
    x_.statusFixed = true;
    response.status_ = code;
    if (const std::string* length = response.headers_.getCanonical("Content-Length")) {
        if (std::optional<std::int64_t> value = parseContentLength(*length)) {
            x_.declaredLength = *value;
        } else {
            logEntry("http: invalid Content-Length of \"" + *length + "\"");
            response.headers_.remove("Content-Length");
        }
    }
}

void Connection::beforeHeaderChange(Response& response) {
    if (x_.statusFixed && !x_.fieldsCopied && !x_.headSent) {
        x_.sentFields = response.headers_;
        x_.fieldsCopied = true;
    }
}

const HeaderMap& Connection::fieldsToSend(const Response& response) const {
    return x_.fieldsCopied ? x_.sentFields : response.headers_;
}

FramingInput Connection::framingInput(const Response& response, std::size_t bodyOnHand) const {
    FramingInput input;
    input.status = response.status_;
    input.isHead = x_.isHead;
    input.atLeast11 = x_.atLeast11;
    input.handlerDone = x_.handlerReturned;
    input.buffered = bodyOnHand;
    input.declaredLength = x_.declaredLength;
    input.wantsKeepAlive10 = x_.wantsKeepAlive10;
    input.wantsClose = x_.wantsClose;
    // A body announced with 100-continue and never asked for: the client may
    // never send it, so the connection cannot be reused.
    input.forcedClose = x_.forcedClose || (x_.expectContinue && !x_.bodyDone);
    input.bodyTooLarge = x_.bodyTooLarge;
    return input;
}

Async<bool> Connection::sendHead(Response& response, std::size_t bodyOnHand) {
    const FramingInput input = framingInput(response, bodyOnHand);
    FramingDecision decision = decideFraming(fieldsToSend(response), input);
    // Before answering on a connection that stays open, the rest of the
    // request body is dropped, which may mean waiting for it.
    if (!decision.closeAfterReply && !x_.bodyDone) return sendHeadAfterBody(response, input);
    appendDecidedHead(response, std::move(decision));
    return !writeFailed_;
}

Task<bool> Connection::sendHeadAfterBody(Response& response, FramingInput input) {
    // Dropped up to a limit; beyond it, the connection closes instead.
    const BodyEnd end = co_await dropBody(drainLimit);
    switch (end) {
        case BodyEnd::done:
            break;
        case BodyEnd::tooLarge:
            x_.bodyTooLarge = true;
            input.bodyTooLarge = true;
            break;
        case BodyEnd::failed:
            input.forcedClose = true;
            break;
    }
    appendDecidedHead(response, decideFraming(fieldsToSend(response), input));
    co_return !writeFailed_;
}

void Connection::appendDecidedHead(Response& response, FramingDecision decision) {
    appendHead(output_, x_.atLeast11, response.status_, fieldsToSend(response), decision, context_.date.now());
    x_.decision = std::move(decision);
    x_.headSent = true;
}

Async<bool> Connection::handOver(Response& response, std::string_view data) {
    if (!x_.headSent) {
        Async<bool> head = sendHead(response, data.size());
        if (!head.await_ready()) return handOverAfterHead(std::move(head), data);
    }
    return handOverBody(data);
}

Task<bool> Connection::handOverAfterHead(Async<bool> head, std::string_view data) {
    co_await std::move(head);
    co_return co_await handOverBody(data);
}

Async<bool> Connection::handOverBody(std::string_view data) {
    if (data.empty() || x_.isHead) return !writeFailed_;  // HEAD: counted, never sent
    switch (x_.decision.framing) {
        case Framing::none:
            return !writeFailed_;
        case Framing::fixedLength:
        case Framing::untilClose:
            return appendOutput(data);
        case Framing::chunked: {
            char* end = std::to_chars(chunkSizeLine_.data(), chunkSizeLine_.data() + 20, data.size(), 16).ptr;
            *end++ = '\r';
            *end++ = '\n';
            return appendOutput(std::string_view(chunkSizeLine_.data(), end), data, "\r\n");
        }
    }
    return !writeFailed_;
}

Async<bool> Connection::appendOutput(std::string_view a, std::string_view b, std::string_view c) {
    if (writeFailed_) return false;
    if (output_.size() + a.size() + b.size() + c.size() <= sendBufferSize) {
        output_.append(a).append(b).append(c);
        return true;
    }
    // Too much for the send buffer: everything goes out now, without copying.
    return sendPieces(output_, a, b, c);
}

Async<bool> Connection::pushOutput() {
    if (output_.empty() || writeFailed_) {
        output_.clear();
        return !writeFailed_;
    }
    return sendPieces(output_);
}

Async<bool> Connection::sendPieces(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
    if (writeFailed_) {
        output_.clear();
        return false;
    }
    sending_ = {a, b, c, d};
    Async<bool> sending = socket_.send(sending_);
    if (!sending.await_ready()) return finishSending(std::move(sending));
    return sentPieces(sending.await_resume());
}

Task<bool> Connection::finishSending(Async<bool> sending) {
    const bool sent = co_await std::move(sending);
    co_return sentPieces(sent);
}

bool Connection::sentPieces(bool sent) {
    sending_ = {};
    // The output buffer is always the first piece when it has anything.
    output_.clear();
    if (!sent) noteWriteFailure();
    return sent;
}

void Connection::noteWriteFailure() {
    writeFailed_ = true;
    fireCancel();
}

Async<WriteResult> Connection::writeBody(Response& response, std::string_view bytes) {
    if (!x_.statusFixed) fixStatus(response, 200);
    if (bytes.empty()) return WriteResult{0, !writeFailed_};
    if (!bodyAllowedForStatus(response.status_)) return WriteResult{0, false};
    x_.written += static_cast<std::int64_t>(bytes.size());
    if (x_.declaredLength != -1 && x_.written > x_.declaredLength) return WriteResult{0, false};
    if (bytes.size() <= body_.size() - x_.buffered) {
        std::memcpy(body_.data() + x_.buffered, bytes.data(), bytes.size());
        x_.buffered += bytes.size();
        return WriteResult{bytes.size(), !writeFailed_};
    }
    return writeBodySlow(response, bytes);
}

Task<WriteResult> Connection::writeBodySlow(Response& response, std::string_view bytes) {
    const std::size_t total = bytes.size();
    while (bytes.size() > body_.size() - x_.buffered) {
        if (x_.buffered == 0) {
            co_await handOver(response, bytes);  // larger than the whole buffer: one piece
            co_return WriteResult{total, !writeFailed_};
        }
        const std::size_t room = body_.size() - x_.buffered;
        std::memcpy(body_.data() + x_.buffered, bytes.data(), room);
        bytes.remove_prefix(room);
        co_await handOver(response, std::string_view(body_.data(), body_.size()));
        x_.buffered = 0;
    }
    std::memcpy(body_.data() + x_.buffered, bytes.data(), bytes.size());
    x_.buffered += bytes.size();
    co_return WriteResult{total, !writeFailed_};
}

namespace {

// Moves up to `count` bytes from the front of the parts into `into` (reading
// file parts), advancing `at`; false when a file fails or ends early. With no
// `into`, only counts.
struct PartCursor {
    std::span<const BodyPart> parts;
    std::size_t part = 0;
    std::int64_t within = 0;

    bool take(char* into, std::size_t count) {
        while (count > 0) {
            const BodyPart& current = parts[part];
            const auto here = static_cast<std::size_t>(std::min<std::int64_t>(current.size() - within, static_cast<std::int64_t>(count)));
            if (into != nullptr && here > 0) {
                if (current.file == nullptr) {
                    std::memcpy(into, current.bytes.data() + within, here);
                } else {
                    std::size_t got = 0;
                    while (got < here) {
                        const std::int64_t n = current.file->readAt(into + got, here - got,
                                                                    current.offset + within + static_cast<std::int64_t>(got));
                        if (n <= 0) return false;
                        got += static_cast<std::size_t>(n);
                    }
                }
                into += here;
            }
            count -= here;
            within += static_cast<std::int64_t>(here);
            if (within == current.size()) {
                ++part;
                within = 0;
            }
        }
        return true;
    }

    // The parts not yet taken, the current one shortened to what is left.
    std::vector<BodyPart> rest() const {
        std::vector<BodyPart> left(parts.begin() + static_cast<std::ptrdiff_t>(part), parts.end());
        if (!left.empty() && within > 0) {
            BodyPart& first = left.front();
            if (first.file != nullptr) {
                first.offset += within;
                first.length -= within;
            } else {
                first.bytes.remove_prefix(static_cast<std::size_t>(within));
            }
        }
        return left;
    }
};

}  // namespace

Async<WriteResult> Connection::writeParts(Response& response, std::span<const BodyPart> parts) {
    if (!x_.statusFixed) fixStatus(response, 200);
    std::int64_t total = 0;
    for (const BodyPart& part : parts) total += part.size();
    if (total == 0) return WriteResult{0, !writeFailed_};
    if (!bodyAllowedForStatus(response.status_)) return WriteResult{0, false};
    x_.written += total;
    if (x_.declaredLength != -1 && x_.written > x_.declaredLength) return WriteResult{0, false};
    const auto size = static_cast<std::size_t>(total);
    if (size <= body_.size() - x_.buffered) {
        // HEAD: counted, never read.
        PartCursor cursor{parts};
        const bool read = cursor.take(x_.isHead ? nullptr : body_.data() + x_.buffered, size);
        x_.buffered += size;
        return WriteResult{read ? size : 0, read && !writeFailed_};
    }
    return writePartsSlow(response, parts, total);
}

Task<WriteResult> Connection::writePartsSlow(Response& response, std::span<const BodyPart> parts, std::int64_t total) {
    PartCursor cursor{parts};
    auto left = static_cast<std::size_t>(total);
    while (left > body_.size() - x_.buffered) {
        if (x_.buffered == 0) {
            // Larger than the whole buffer: one piece, as a write of the
            // joined bytes would be.
            const std::vector<BodyPart> rest = cursor.rest();
            const bool sent = co_await handOverParts(response, rest, static_cast<std::int64_t>(left));
            co_return WriteResult{sent ? static_cast<std::size_t>(total) : 0, sent && !writeFailed_};
        }
        const std::size_t room = body_.size() - x_.buffered;
        if (!cursor.take(x_.isHead ? nullptr : body_.data() + x_.buffered, room)) co_return WriteResult{0, false};
        left -= room;
        co_await handOver(response, std::string_view(body_.data(), body_.size()));
        x_.buffered = 0;
    }
    if (!cursor.take(x_.isHead ? nullptr : body_.data() + x_.buffered, left)) co_return WriteResult{0, false};
    x_.buffered += left;
    co_return WriteResult{static_cast<std::size_t>(total), !writeFailed_};
}

Task<bool> Connection::handOverParts(Response& response, std::span<const BodyPart> parts, std::int64_t total) {
    if (!x_.headSent) co_await sendHead(response, static_cast<std::size_t>(std::min<std::int64_t>(total, INT32_MAX)));
    if (x_.isHead) co_return !writeFailed_;  // counted, never sent
    switch (x_.decision.framing) {
        case Framing::none:
            co_return !writeFailed_;
        case Framing::fixedLength:
        case Framing::untilClose: {
            const bool sent = co_await sendParts(parts);
            co_return sent;
        }
        case Framing::chunked: {
            char* end = std::to_chars(chunkSizeLine_.data(), chunkSizeLine_.data() + 20, total, 16).ptr;
            *end++ = '\r';
            *end++ = '\n';
            co_await appendOutput(std::string_view(chunkSizeLine_.data(), end));
            const bool sent = co_await sendParts(parts);
            if (!sent) co_return false;
            co_return co_await appendOutput("\r\n");
        }
    }
    co_return !writeFailed_;
}

Task<bool> Connection::sendParts(std::span<const BodyPart> parts) {
    for (const BodyPart& part : parts) {
        if (part.size() == 0) continue;
        if (part.file == nullptr) {
            co_await appendOutput(part.bytes);
        } else {
            co_await pushOutput();
            if (writeFailed_) co_return false;
            const platform::SendFileOutcome outcome = co_await socket_.sendFile(*part.file, part.offset, part.length);
            // A file that ended early leaves the answer short of what its
            // framing promised: the connection cannot go on.
            if (outcome.failed) noteWriteFailure();
        }
        if (writeFailed_) co_return false;
    }
    co_return true;
}

Async<bool> Connection::flush(Response& response) {
    if (!x_.statusFixed) fixStatus(response, 200);
    if (x_.headSent && x_.buffered == 0 && output_.empty()) return !writeFailed_;
    return flushSlow(response);
}

Task<bool> Connection::flushSlow(Response& response) {
    if (!x_.headSent) co_await sendHead(response, x_.buffered);
    co_await handOver(response, std::string_view(x_.buffered > 0 ? body_.data() : "", x_.buffered));
    x_.buffered = 0;
    body_.release();
    co_return co_await pushOutput();
}

Async<WriteResult> Connection::writeFile(Response& response, platform::File& file, std::int64_t offset,
                                         std::int64_t length) {
    if (!x_.statusFixed) fixStatus(response, 200);
    if (length <= 0) return WriteResult{0, !writeFailed_};
    if (!bodyAllowedForStatus(response.status_)) return WriteResult{0, false};
    if (x_.declaredLength != -1 && x_.written + length > x_.declaredLength) return WriteResult{0, false};
    const auto size = static_cast<std::size_t>(length);
    // HEAD: counted, never read.
    if (x_.isHead) {
        x_.written += length;
        return WriteResult{size, true};
    }
    // Small pieces ride in the body buffer, so that a small file leaves
    // together with its head.
    if (size <= body_.size() - x_.buffered) {
        std::size_t got = 0;
        while (got < size) {
            const std::int64_t n = file.readAt(body_.data() + x_.buffered + got, size - got,
                                               offset + static_cast<std::int64_t>(got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        x_.buffered += got;
        x_.written += static_cast<std::int64_t>(got);
        return WriteResult{got, got == size && !writeFailed_};
    }
    return writeFileSlow(response, file, offset, length);
}

Task<WriteResult> Connection::writeFileSlow(Response& response, platform::File& file, std::int64_t offset,
                                            std::int64_t length) {
    const auto size = static_cast<std::size_t>(length);
    const bool flushed = co_await flush(response);
    if (!flushed) co_return WriteResult{0, false};
    if (x_.decision.framing == Framing::chunked) {
        // No fixed length to promise: copy through a buffer, as chunks.
        std::vector<char> buffer(32 * 1024);
        std::size_t sent = 0;
        while (sent < size) {
            const std::int64_t n = file.readAt(buffer.data(), std::min(buffer.size(), size - sent),
                                               offset + static_cast<std::int64_t>(sent));
            if (n <= 0) break;
            const WriteResult result =
                co_await writeBody(response, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            sent += static_cast<std::size_t>(n);
            if (!result.ok) break;
        }
        co_return WriteResult{sent, sent == size && !writeFailed_};
    }
    if (writeFailed_) co_return WriteResult{0, false};
    const platform::SendFileOutcome outcome = co_await socket_.sendFile(file, offset, length);
    x_.written += outcome.sent;
    if (outcome.failed) noteWriteFailure();
    co_return WriteResult{static_cast<std::size_t>(outcome.sent), !outcome.failed};
}

// ---- The cancellation signal ----

void Connection::fireCancel() {
    x_.cancelled = true;
    if (std::coroutine_handle<> waiter = std::exchange(x_.cancelWaiter, {})) {
        context_.loop.disarm(cancelTimer_);
        context_.loop.resumeSoon(waiter);
    }
}

bool Connection::cancelled() {
    if (!x_.cancelled && (writeFailed_ || peerGone_)) x_.cancelled = true;
    if (!x_.cancelled) startWatch();
    return x_.cancelled;
}

bool Connection::startCancelWait(std::coroutine_handle<> waiter, std::chrono::steady_clock::time_point deadline) {
    x_.cancelWaiter = waiter;
    context_.loop.arm(cancelTimer_, deadline, waiter);
    return true;
}

bool Connection::endCancelWait() {
    // Woken by the timer: the wait for the signal ends with it.
    x_.cancelWaiter = {};
    context_.loop.disarm(cancelTimer_);
    return cancelled();
}

void Connection::startWatch() {
    // Only a request without unread body is watched: the client's next bytes
    // would otherwise be taken for its close.
    if (x_.watch != Watch::off || !x_.bodyDone || x_.handlerReturned || watchRunning_) return;
    x_.watch = Watch::watching;
    watchRunning_ = true;
    platform::spawn(watchForClose());
}

Task<void> Connection::watchForClose() {
    for (;;) {
        const IoStatus status = co_await socket_.readable();
        if (status == IoStatus::cancelled) break;
        char next;
        const std::int64_t n = socket_.peek(&next, 1);
        if (n == AsyncSocket::wouldBlock) continue;
        if (n > 0) {
            // The client already sent its next request: it stays where it is,
            // and this request is no longer watched.
            x_.watch = Watch::nextRequestArrived;
            break;
        }
        peerGone_ = true;
        fireCancel();
        break;
    }
    watchRunning_ = false;
    if (std::coroutine_handle<> waiter = std::exchange(watchEndWaiter_, {})) context_.loop.resumeSoon(waiter);
}

Task<void> Connection::endWatch() {
    struct WatchEnd {
        Connection& connection;
        bool await_ready() const { return !connection.watchRunning_; }
        void await_suspend(std::coroutine_handle<> waiter) { connection.watchEndWaiter_ = waiter; }
        void await_resume() const noexcept {}
    };
    if (!watchRunning_) co_return;
    socket_.cancelReadable();
    co_await WatchEnd{*this};
}

// ---- Receiving ----

Connection::Arrival Connection::takeArrived(std::size_t limit) {
    const std::int64_t n = socket_.receive(context_.received.get(), std::min(LoopContext::receiveSize, limit));
    if (n > 0) {
        input_.append(context_.received.get(), static_cast<std::size_t>(n));
        return Arrival::bytes;
    }
    if (n == AsyncSocket::wouldBlock) return Arrival::nothingYet;
    peerGone_ = true;
    return Arrival::ended;
}

Connection::Arrival Connection::takeArrivedOrRest(std::size_t limit) {
    const Arrival arrival = takeArrived(limit);
    // An idle connection keeps no more than it needs.
    if (arrival == Arrival::nothingYet && input_.empty() && input_.capacity() > idleInputCapacity) {
        input_ = std::string();
    }
    return arrival;
}

Async<bool> Connection::receiveMore(std::size_t limit) {
    switch (takeArrivedOrRest(limit)) {
        case Arrival::bytes:
            return true;
        case Arrival::ended:
            return false;
        case Arrival::nothingYet:
            break;
    }
    return receiveAfterWait(limit);
}

Task<bool> Connection::receiveAfterWait(std::size_t limit) {
    for (;;) {
        const IoStatus status = co_await socket_.readable();
        if (status == IoStatus::failed) {
            peerGone_ = true;
            co_return false;
        }
        switch (takeArrived(limit)) {
            case Arrival::bytes:
                co_return true;
            case Arrival::ended:
                co_return false;
            case Arrival::nothingYet:
                break;
        }
    }
}

Task<std::int64_t> Connection::dropBodyPiece() {
    if (x_.bodyDone) co_return 0;
    if (input_.empty()) {
        const bool received = co_await receiveMore(LoopContext::receiveSize);
        if (!received) co_return -1;
    }
    if (x_.bodyKind == BodyKind::fixedLength) {
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(x_.bodyLeft, static_cast<std::int64_t>(input_.size())));
        input_.erase(0, take);
        x_.bodyLeft -= static_cast<std::int64_t>(take);
        if (x_.bodyLeft == 0) x_.bodyDone = true;
        co_return static_cast<std::int64_t>(take);
    }
    const ChunkedStep step = decodeChunked(x_.chunked, input_);
    const auto data = static_cast<std::int64_t>(step.data.size());
    input_.erase(0, step.consumed);
    if (x_.chunked.stage == ChunkedBody::Stage::bad) co_return -1;
    if (x_.chunked.stage == ChunkedBody::Stage::done) x_.bodyDone = true;
    co_return data;
}

Task<Connection::BodyEnd> Connection::dropBody(std::int64_t limit) {
    if (x_.bodyKind == BodyKind::fixedLength && x_.bodyLeft >= limit) co_return BodyEnd::tooLarge;
    std::int64_t dropped = 0;
    while (!x_.bodyDone) {
        if (dropped > limit) co_return BodyEnd::tooLarge;
        const std::int64_t n = co_await dropBodyPiece();
        if (n < 0) co_return BodyEnd::failed;
        dropped += n;
    }
    co_return dropped > limit ? BodyEnd::tooLarge : BodyEnd::done;
}

}  // namespace tovamere::http
