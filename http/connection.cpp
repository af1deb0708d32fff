#include "http/connection.h"

#include <cassert>
#include <exception>

#include "platform/process.h"
#include "http/ascii.h"
#include "http/log.h"

namespace tovamere::http {

namespace {

using Clock = std::chrono::steady_clock;
using platform::AsyncSocket;
using platform::Woken;

constexpr std::size_t headLimit = 1048576 + 4096;
// Before an answer on a connection that goes on, at most this much of an
// unread request body is dropped; a rest announced at this size or more is
// not read at all.
constexpr std::int64_t drainLimit = 262144;
constexpr std::int64_t optionsBodyLimit = 4096;
constexpr auto lingerBeforeClose = std::chrono::milliseconds(500);
// The input buffer of an idle connection is given back once it grew past this.
constexpr std::size_t idleInputCapacity = 1024;
// Requests a connection answers in a row, each found complete without a
// wait, before it lets the loop's other connections go first: the wait for
// their turn stays a few answers long.
constexpr int headsPerTurn = 8;

}  // namespace

Connection::Connection(LoopContext& context, platform::Socket socket, std::string peerAddress)
    : context_(context),
      socket_(context.loop, std::move(socket)),
      cancellation_(context.loop),
      request_(RequestHead{}, cancellation_, std::move(peerAddress), context.index),
      output_(socket_, cancellation_) {}

Task<void> Connection::run() {
    phase_ = socket_.registered() ? Phase::readingHead : Phase::closed;
    while (phase_ != Phase::closed) {
        switch (phase_) {
            case Phase::readingHead: {
                const HeadStep step = takeHead();
                if (step == HeadStep::needBytes) {
                    assert(phase_ == Phase::readingHead);
                    headsWithoutWait_ = 0;
                    (void)co_await socket_.readable();
                } else if (step == HeadStep::complete && ++headsWithoutWait_ == headsPerTurn) {
                    // The client keeps its next request ready: other
                    // connections of the loop get their turn first.
                    assert(phase_ == Phase::handling);
                    headsWithoutWait_ = 0;
                    co_await context_.loop.nextTurn();
                } else if (step == HeadStep::refused) {
                    co_await answerEarly();
                }
                break;
            }
            case Phase::handling: {
                Response response(sink(), termsOf(request_.head_), context_.spares);
                const bool met = expectationMet(response);
                std::string failure;
                if (met) {
                    try {
                        co_await dispatch(response);
                    } catch (const std::exception& thrown) {
                        failure = thrown.what();
                        if (failure.empty()) failure = "failure";
                    } catch (...) {
                        failure = "unknown failure";
                    }
                }
                assert(phase_ == Phase::handling);
                phase_ = Phase::finishing;
                cancellation_.fire();
                if (!failure.empty()) {
                    logEntry("http: panic serving " + request_.remoteAddress_ + ": " + failure + "\n" +
                             platform::callTrace());
                    // What was handed over still goes; the body buffer does not.
                    (void)co_await output_.push();
                    phase_ = Phase::closed;
                    break;
                }
                (void)co_await response.finish();
                assert(phase_ == Phase::finishing);
                phase_ = phaseAfterAnswer(met && response.allowsNextRequest());
                break;
            }
            case Phase::lingering:
                co_await linger();
                break;
            case Phase::drainingBody:
            case Phase::finishing:
            case Phase::closed:
                // Entered only from within the steps above.
                assert(false);
                phase_ = Phase::closed;
                break;
        }
    }
    co_await socket_.close();
}

// ---- Reading a head ----

Connection::HeadStep Connection::takeHead() {
    assert(phase_ == Phase::readingHead);
    for (;;) {
        // After a POST some clients send a stray line end before the next request.
        if (afterPost_ && scanned_ == 0) {
            const std::size_t skip = input_.find_first_not_of("\r\n");
            input_.erase(0, skip == std::string::npos ? input_.size() : skip);
        }
        // Nothing received yet: nothing to parse.
        const HeadProgress parsed =
            input_.empty() ? HeadProgress{} : parseRequestHead(input_, scanned_, request_.head_);
        switch (parsed.kind) {
            case HeadProgress::Kind::complete:
                input_.erase(0, parsed.consumed);
                scanned_ = 0;
                beginRequest();
                return HeadStep::complete;
            case HeadProgress::Kind::rejected:
                refusal_ = parsed.answer;
                phase_ = Phase::finishing;
                return HeadStep::refused;
            case HeadProgress::Kind::needMore:
                break;
        }
        if (input_.size() >= headLimit) {
            refusal_ = EarlyAnswer::headTooLarge;
            phase_ = Phase::finishing;
            return HeadStep::refused;
        }
        // Between requests, the last one's storage stays only if small.
        if (input_.empty()) request_.head_.releaseIfLarge();
        switch (takeArrivedOrRest(headLimit - input_.size())) {
            case Arrival::bytes:
                continue;
            case Arrival::nothingYet:
                return HeadStep::needBytes;
            case Arrival::ended:
                // Gone before the head was complete: nothing to say.
                phase_ = Phase::closed;
                return HeadStep::gone;
        }
    }
}

void Connection::beginRequest() {
    afterPost_ = request_.method() == "POST";
    body_.begin(request_.head_);
    // Only a request without unread body is watched for the client's close:
    // its next bytes would otherwise be taken for it.
    cancellation_.beginRequest(body_.done() ? &socket_ : nullptr);
    phase_ = Phase::handling;
}

Task<void> Connection::answerEarly() {
    assert(phase_ == Phase::finishing);
    const std::string bytes = earlyAnswerBytes(refusal_);
    const std::string_view piece = bytes;
    const bool sent = co_await output_.send(std::span(&piece, 1), Push::now);
    // The client may still be sending the rest of what it meant: closing
    // with bytes unread would reset the connection and could destroy the
    // answer before it is read, so the close waits a little.
    phase_ = sent ? Phase::lingering : Phase::closed;
}

// ---- Handling ----

ResponseSink Connection::sink() {
    return ResponseSink{
        .target = this,
        .send = [](void* self, std::span<const std::string_view> pieces, Push push) {
            Connection& connection = *static_cast<Connection*>(self);
            assert(connection.answering());
            return connection.output_.send(pieces, push);
        },
        .sendFile = [](void* self, platform::File& file, std::int64_t offset, std::int64_t length) {
            Connection& connection = *static_cast<Connection*>(self);
            assert(connection.answering());
            return connection.output_.sendFile(file, offset, length);
        },
        .unreadBody = [](void* self) { return static_cast<Connection*>(self)->body_.unread(); },
        .dropUnreadBody = [](void* self) { return static_cast<Connection*>(self)->drainBody(); },
        .date = [](void* self) { return static_cast<Connection*>(self)->context_.date.now(); },
    };
}

// A request whose Expect field asks for anything but "100-continue" is
// answered 417 without a handler, and the connection closes after it.
bool Connection::expectationMet(Response& response) {
    const std::string_view expect = request_.header("Expect");
    if (expect.empty() || listHasToken(expect, "100-continue")) return true;
    response.headers().set("Connection", "close");
    response.setStatus(417);
    return false;
}

// Not a coroutine: the handler's own task is awaited in its place.
Task<void> Connection::dispatch(Response& response) {
    if (request_.target() == "*" && request_.method() == "OPTIONS") return answerOptionsStar(response);
    return context_.handler(response, request_);
}

Task<void> Connection::answerOptionsStar(Response& response) {
    response.headers().set("Content-Length", "0");
    // A little body is read and dropped; a longer one ends the connection.
    const UnreadBody left = co_await dropBody(optionsBodyLimit);
    if (left == UnreadBody::tooLarge) response.headers().set("Connection", "close");
}

// After an answer: the next request, or the close. A client that may still
// be sending a body that was not read gets a moment to take the answer in
// before the close, which would otherwise reset the connection.
Connection::Phase Connection::phaseAfterAnswer(bool answerAllowsMore) const {
    const bool usable = !peerGone_ && !output_.failed();
    if (answerAllowsMore && usable) {
        assert(body_.done());
        return Phase::readingHead;
    }
    return usable && !body_.done() ? Phase::lingering : Phase::closed;
}

// ---- The request body ----

platform::Async<UnreadBody> Connection::drainBody() {
    if (body_.lengthLeft() >= drainLimit) {
        body_.giveUp();
        return body_.unread();
    }
    return dropBody(drainLimit);
}

Task<UnreadBody> Connection::dropBody(std::int64_t limit) {
    assert(answering());
    const Phase answeringPhase = std::exchange(phase_, Phase::drainingBody);
    std::int64_t dropped = 0;
    while (body_.unread() == UnreadBody::some) {
        // A fixed length tells at once whether the rest is too much.
        if (body_.lengthLeft() > limit - dropped) {
            body_.giveUp();
            break;
        }
        if (input_.empty()) {
            Arrival arrival = takeArrivedOrRest(LoopContext::receiveSize);
            while (arrival == Arrival::nothingYet) {
                assert(phase_ == Phase::drainingBody);
                (void)co_await socket_.readable();
                arrival = takeArrived(LoopContext::receiveSize);
            }
            if (arrival == Arrival::ended) {
                body_.breakOff();
                break;
            }
        }
        dropped += body_.dropFrom(input_);
        if (dropped > limit) body_.giveUp();
    }
    // Read to its end: from now on the client's close can be watched for.
    if (body_.done()) cancellation_.beginWatching(&socket_);
    phase_ = answeringPhase;
    co_return body_.unread();
}

Task<void> Connection::linger() {
    assert(phase_ == Phase::lingering);
    socket_.shutdownSend();
    const auto deadline = Clock::now() + lingerBeforeClose;
    while (Clock::now() < deadline) {
        const Woken woken = co_await socket_.readable(deadline);
        if (woken == Woken::deadline) break;
        const std::int64_t n = socket_.receive(context_.received.get(), LoopContext::receiveSize);
        if (n == AsyncSocket::wouldBlock) continue;
        if (n <= 0) break;  // the client has closed as well
    }
    phase_ = Phase::closed;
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

}  // namespace tovamere::http
