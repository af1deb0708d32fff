#include "http/exchange.h"

#include <cassert>
#include <exception>

#include "platform/process.h"
#include "http/ascii.h"
#include "http/log.h"

namespace tovamere::http {

namespace {

// A little body is read and dropped; a longer one ends the connection.
constexpr std::int64_t optionsBodyLimit = 4096;

}  // namespace

Exchange::Exchange(const Handler& handler, Request& request, Cancellation& cancellation, ResponseSink sink,
                   ResponseSpares& spares, HttpDateCache& dates, UnreadBody unread)
    : handler_(handler),
      request_(request),
      cancellation_(cancellation),
      sink_(sink),
      body_(unread),
      response_(sink, termsOf(request.head()), spares, dates, body_) {}

// ---- The handler ----

Exchange::Handling Exchange::handle() {
    assert(!handlerReturned_);
    if (!handlerStarted_) {
        handlerStarted_ = true;
        met_ = expectationMet();
        if (met_) {
            try {
                running_ = dispatch();
            } catch (const std::exception& thrown) {
                noteFailure(thrown.what());
            } catch (...) {
                noteFailure("unknown failure");
            }
        }
    }
    return Handling{*this};
}

// No handler to run: the expectation failed, or the handler failed before
// it started.
bool Exchange::Handling::await_ready() const noexcept {
    return !exchange.running_.valid() && !exchange.body_.asked();
}

std::coroutine_handle<> Exchange::Handling::await_suspend(std::coroutine_handle<> owner) noexcept {
    exchange.body_.runningIn(owner);
    // A handler that waited for the body goes on from there.
    if (std::coroutine_handle<> waiting = exchange.body_.takeAsking()) return waiting;
    return exchange.running_.await_suspend(owner);
}

Exchange::Step Exchange::Handling::await_resume() {
    if (exchange.body_.asked()) return Step::bodyWanted;
    if (exchange.running_.valid()) {
        try {
            exchange.running_.await_resume();
        } catch (const std::exception& thrown) {
            exchange.noteFailure(thrown.what());
        } catch (...) {
            exchange.noteFailure("unknown failure");
        }
        // The handler's frame goes before the request's end.
        exchange.running_ = {};
    }
    exchange.handlerReturned_ = true;
    return Step::done;
}

void Exchange::noteFailure(std::string what) { failure_ = what.empty() ? "failure" : std::move(what); }

// A request whose Expect field asks for anything but "100-continue" is
// answered 417 without a handler, and the connection closes after it.
bool Exchange::expectationMet() {
    const std::string_view expect = request_.header("Expect");
    if (expect.empty() || listHasToken(expect, "100-continue")) return true;
    response_.headers().set("Connection", "close");
    response_.setStatus(417);
    return false;
}

// Not a coroutine: the handler's own task is run in its place.
Task<void> Exchange::dispatch() {
    if (request_.target() == "*" && request_.method() == "OPTIONS") return answerOptionsStar();
    return handler_(response_, request_);
}

Task<void> Exchange::answerOptionsStar() {
    response_.headers().set("Content-Length", "0");
    const UnreadBody left = co_await body_.drop(optionsBodyLimit);
    if (left == UnreadBody::tooLarge) response_.headers().set("Connection", "close");
}

// ---- The end of the request ----

// In this order: the cancellation fires, and the answer is finished; a
// handler that failed has its failure logged, and only what it handed over
// still goes.
Exchange::Finishing Exchange::finish() {
    assert(handlerReturned_);
    if (!finishing_) {
        finishing_ = true;
        cancellation_.fire();
        if (!failure_.empty()) {
            logEntry("http: panic serving " + request_.remoteAddress() + ": " + failure_ + "\n" +
                     platform::callTrace());
            // The body buffer does not go.
            finished_.emplace(sink_.send(sink_.target, {}, Push::now));
        } else {
            finished_.emplace(response_.finish());
        }
    }
    return Finishing{*this};
}

bool Exchange::Finishing::await_ready() const noexcept {
    return !exchange.body_.asked() && exchange.finished_->await_ready();
}

std::coroutine_handle<> Exchange::Finishing::await_suspend(std::coroutine_handle<> owner) noexcept {
    exchange.body_.runningIn(owner);
    if (std::coroutine_handle<> waiting = exchange.body_.takeAsking()) return waiting;
    return exchange.finished_->await_suspend(owner);
}

Exchange::Step Exchange::Finishing::await_resume() {
    if (exchange.body_.asked()) return Step::bodyWanted;
    (void)exchange.finished_->await_resume();
    if (!exchange.failure_.empty()) {
        exchange.ending_ = Ending{.allowsNextRequest = false, .closeAtOnce = true};
    } else {
        exchange.ending_ = Ending{.allowsNextRequest = exchange.met_ && exchange.response_.allowsNextRequest(),
                                  .closeAtOnce = exchange.response_.cutShort()};
    }
    return Step::done;
}

}  // namespace tovamere::http
