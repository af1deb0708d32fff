#include "http/connection.h"

#include <cassert>

#include "http/response_head.h"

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

// The connection's whole life, and the only place its phase changes.
Task<void> Connection::run() {
    phase_ = socket_.registered() ? Phase::readingHead : Phase::closed;
    // Between requests: heads taken in a row without waiting for the
    // socket, whether the last request was a POST, and a refused head.
    int headsWithoutWait = 0;
    bool afterPost = false;
    EarlyAnswer refusal = EarlyAnswer::badRequest;
    while (phase_ != Phase::closed) {
        switch (phase_) {
            case Phase::readingHead: {
                const HeadStep step = takeHead(afterPost);
                switch (step.kind) {
                    case HeadStep::Kind::complete:
                        afterPost = request_.method() == "POST";
                        beginRequest();
                        phase_ = Phase::handling;
                        if (++headsWithoutWait == headsPerTurn) {
                            // The client keeps its next request ready: other
                            // connections of the loop get their turn first.
                            headsWithoutWait = 0;
                            assert(phase_ == Phase::handling);
                            co_await context_.loop.nextTurn();
                        }
                        break;
                    case HeadStep::Kind::needBytes:
                        headsWithoutWait = 0;
                        assert(phase_ == Phase::readingHead);
                        (void)co_await socket_.readable();
                        break;
                    case HeadStep::Kind::refused:
                        refusal = step.refusal;
                        phase_ = Phase::refusing;
                        break;
                    case HeadStep::Kind::gone:
                        // Gone before the head was complete: nothing to say.
                        phase_ = Phase::closed;
                        break;
                }
                break;
            }
            case Phase::refusing: {
                const bool sent = co_await answerEarly(refusal);
                // The client may still be sending the rest of what it meant:
                // closing with bytes unread would reset the connection and
                // could destroy the answer before it is read, so the close
                // waits a little.
                phase_ = sent ? Phase::lingering : Phase::closed;
                break;
            }
            case Phase::handling: {
                assert(exchange_ && phase_ == Phase::handling);
                const Exchange::Step step = co_await exchange_->handle();
                phase_ = step == Exchange::Step::bodyWanted ? Phase::drainingBody : Phase::finishing;
                break;
            }
            case Phase::finishing: {
                assert(exchange_ && phase_ == Phase::finishing);
                const Exchange::Step step = co_await exchange_->finish();
                if (step == Exchange::Step::bodyWanted) {
                    phase_ = Phase::drainingBody;
                    break;
                }
                phase_ = phaseAfterAnswer(exchange_->ending());
                exchange_.reset();
                break;
            }
            case Phase::drainingBody: {
                const UnreadBody left = co_await dropBody(exchange_->bodyLimit());
                exchange_->bodyDropped(left);
                // Back to the step that waits for it.
                phase_ = exchange_->handlerReturned() ? Phase::finishing : Phase::handling;
                break;
            }
            case Phase::lingering:
                co_await linger();
                phase_ = Phase::closed;
                break;
            case Phase::closed:
                break;
        }
    }
    co_await socket_.close();
}

// ---- Reading a head ----

Connection::HeadStep Connection::takeHead(bool afterPost) {
    assert(phase_ == Phase::readingHead);
    for (;;) {
        // After a POST some clients send a stray line end before the next request.
        if (afterPost && scanned_ == 0) {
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
                return {HeadStep::Kind::complete};
            case HeadProgress::Kind::rejected:
                return {HeadStep::Kind::refused, parsed.answer};
            case HeadProgress::Kind::needMore:
                break;
        }
        if (input_.size() >= headLimit) return {HeadStep::Kind::refused, EarlyAnswer::headTooLarge};
        // Between requests, the last one's storage stays only if small.
        if (input_.empty()) request_.head_.releaseIfLarge();
        switch (takeArrivedOrRest(headLimit - input_.size())) {
            case Arrival::bytes:
                continue;
            case Arrival::nothingYet:
                return {HeadStep::Kind::needBytes};
            case Arrival::ended:
                return {HeadStep::Kind::gone};
        }
    }
}

void Connection::beginRequest() {
    body_.begin(request_.head_);
    // Only a request without unread body is watched for the client's close:
    // its next bytes would otherwise be taken for it.
    cancellation_.beginRequest(body_.done() ? &socket_ : nullptr);
    exchange_.emplace(context_.handler, request_, cancellation_, sink(), context_.spares, context_.date,
                      body_.unread());
}

Task<bool> Connection::answerEarly(EarlyAnswer refusal) {
    assert(phase_ == Phase::refusing);
    const std::string bytes = earlyAnswerBytes(refusal);
    const std::string_view piece = bytes;
    co_return co_await output_.send(std::span(&piece, 1), Push::now);
}

// ---- Answering ----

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
    };
}

// A client that may still be sending a body that was not read gets a moment
// to take the answer in before the close, which would otherwise reset the
// connection.
Connection::Phase Connection::phaseAfterAnswer(const Exchange::Ending& ending) const {
    if (ending.closeAtOnce) return Phase::closed;
    if (ending.allowsNextRequest && !socket_.peerGone()) {
        assert(body_.done());
        return Phase::readingHead;
    }
    return !socket_.peerGone() && !body_.done() ? Phase::lingering : Phase::closed;
}

// ---- The request body ----

Task<UnreadBody> Connection::dropBody(std::optional<std::int64_t> limit) {
    // Before a head, a rest announced too large is not read at all.
    if (!limit && body_.lengthLeft() >= drainLimit) body_.giveUp();
    const std::int64_t most = limit.value_or(drainLimit);
    std::int64_t dropped = 0;
    while (body_.unread() == UnreadBody::some) {
        // A fixed length tells at once whether the rest is too much.
        if (body_.lengthLeft() > most - dropped) {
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
        if (dropped > most) body_.giveUp();
    }
    // Read to its end: from now on the client's close can be watched for.
    if (body_.done()) cancellation_.beginWatching(&socket_);
    co_return body_.unread();
}

Task<void> Connection::linger() {
    socket_.shutdownSend();
    const auto deadline = Clock::now() + lingerBeforeClose;
    while (Clock::now() < deadline) {
        assert(phase_ == Phase::lingering);
        const Woken woken = co_await socket_.readable(deadline);
        if (woken == Woken::deadline) break;
        const std::int64_t n = socket_.receive(context_.received.get(), LoopContext::receiveSize);
        if (n == AsyncSocket::wouldBlock) continue;
        if (n <= 0) break;  // the client has closed as well
    }
}

// ---- Receiving ----

Connection::Arrival Connection::takeArrived(std::size_t limit) {
    const std::int64_t n = socket_.receive(context_.received.get(), std::min(LoopContext::receiveSize, limit));
    if (n > 0) {
        input_.append(context_.received.get(), static_cast<std::size_t>(n));
        return Arrival::bytes;
    }
    return n == AsyncSocket::wouldBlock ? Arrival::nothingYet : Arrival::ended;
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
