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

std::coroutine_handle<> Exchange::Stepping::await_suspend(std::coroutine_handle<> owner) noexcept {
    exchange.body_.runningIn(owner);
    // An answer that waited for the body goes on from there.
    if (std::coroutine_handle<> waiting = exchange.body_.takeAsking()) return waiting;
    assert(!exchange.started_);
    exchange.started_ = true;
    exchange.answering_ = exchange.answer();
    return exchange.answering_.await_suspend(owner);
}

Exchange::Step Exchange::Stepping::await_resume() {
    if (exchange.body_.asked()) return Step::bodyWanted;
    exchange.answering_.await_resume();
    return Step::answered;
}

// The whole answer: the handler (unless the request's expectation cannot be
// met), then the end of the request in this order: the handler's frame is
// gone, the cancellation fires, and the answer is finished; a handler that
// failed has its failure logged, and only what it handed over still goes.
Task<void> Exchange::answer() {
    const bool met = expectationMet();
    std::string failure;
    if (met) {
        try {
            co_await dispatch();
        } catch (const std::exception& thrown) {
            failure = thrown.what();
            if (failure.empty()) failure = "failure";
        } catch (...) {
            failure = "unknown failure";
        }
    }
    cancellation_.fire();
    if (!failure.empty()) {
        logEntry("http: panic serving " + request_.remoteAddress() + ": " + failure + "\n" + platform::callTrace());
        // What was handed over still goes; the body buffer does not.
        (void)co_await sink_.send(sink_.target, {}, Push::now);
        ending_ = Ending{.allowsNextRequest = false, .closeAtOnce = true};
        co_return;
    }
    (void)co_await response_.finish();
    ending_ = Ending{.allowsNextRequest = met && response_.allowsNextRequest(),
                     .closeAtOnce = response_.cutShort()};
}

// A request whose Expect field asks for anything but "100-continue" is
// answered 417 without a handler, and the connection closes after it.
bool Exchange::expectationMet() {
    const std::string_view expect = request_.header("Expect");
    if (expect.empty() || listHasToken(expect, "100-continue")) return true;
    response_.headers().set("Connection", "close");
    response_.setStatus(417);
    return false;
}

// Not a coroutine: the handler's own task is awaited in its place.
Task<void> Exchange::dispatch() {
    if (request_.target() == "*" && request_.method() == "OPTIONS") return answerOptionsStar();
    return handler_(response_, request_);
}

Task<void> Exchange::answerOptionsStar() {
    response_.headers().set("Content-Length", "0");
    const UnreadBody left = co_await body_.drop(optionsBodyLimit);
    if (left == UnreadBody::tooLarge) response_.headers().set("Connection", "close");
}

}  // namespace tovamere::http
