#pragma once
// One request's answer: the handler, then the end of the request (the
// cancellation fired, the answer finished, or a handler's failure logged).
// Its owner drives it from a loop of its own, one step at a time: a step runs
// until the answer is done, or until it waits for the unread request body to
// be dropped, which is the owner's step to take before the next one. The
// connection is one owner and the handler test driver the other, so the tests
// run this end-of-request code, not a copy of it. Internal to the HTTP layer.

#include <coroutine>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/task.h"
#include "http/cancellation.h"
#include "http/handler.h"
#include "http/request.h"
#include "http/response.h"
#include "http/response_head.h"

namespace tovamere::http {

class Exchange {
public:
    // For `request`, whose body has `unread` left; the answer goes to `sink`.
    Exchange(const Handler& handler, Request& request, Cancellation& cancellation, ResponseSink sink,
             ResponseSpares& spares, HttpDateCache& dates, UnreadBody unread);
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    enum class Step : std::uint8_t {
        bodyWanted,  // the answer waits for the request body to be dropped
        answered,    // the answer is done: see ending()
    };
    struct Stepping {
        Exchange& exchange;
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<> owner) noexcept;
        Step await_resume();
    };
    // co_await step(): runs the answer from where it stands.
    Stepping step() { return Stepping{*this}; }

    // After Step::bodyWanted: at most how much to drop (none: as much as the
    // layer drops before an answer's head), and then what is left.
    std::optional<std::int64_t> bodyLimit() const { return body_.limit(); }
    void bodyDropped(UnreadBody left) { body_.dropped(left); }

    struct Ending {
        bool allowsNextRequest = false;  // as far as the answer goes
        // The handler failed, or its answer was cut short: the connection
        // closes at once.
        bool closeAtOnce = false;
    };
    // After Step::answered.
    const Ending& ending() const { return ending_; }

private:
    Task<void> answer();
    bool expectationMet();
    Task<void> dispatch();
    Task<void> answerOptionsStar();

    const Handler& handler_;
    Request& request_;
    Cancellation& cancellation_;
    ResponseSink sink_;
    BodyGate body_;
    Response response_;
    Task<void> answering_;
    bool started_ = false;
    Ending ending_;
};

}  // namespace tovamere::http
