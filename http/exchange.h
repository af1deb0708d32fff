#pragma once
// One request's answer in two steps: the handler, then the end of the
// request (the cancellation fired, the answer finished, or a handler's
// failure logged). Its owner drives the steps from a loop of its own: each
// runs until it is done, or until the answer waits for the unread request
// body to be dropped, which is the owner's step to take before the same step
// goes on. The connection is one owner and the handler test driver the
// other, so the tests run this end-of-request code, not a copy of it. Neither
// step costs a coroutine frame of its own. Internal to the HTTP layer.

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
        done,        // the step is over
    };

    // co_await handle(): runs the handler, from its start or from where it
    // waited for the body, until it returns.
    struct Handling {
        Exchange& exchange;
        bool await_ready() const noexcept;
        std::coroutine_handle<> await_suspend(std::coroutine_handle<> owner) noexcept;
        Step await_resume();
    };
    Handling handle();
    // Whether the handler has returned: the next step is finish().
    bool handlerReturned() const { return handlerReturned_; }

    // co_await finish(), once the handler has returned: the end of the
    // request, until the answer is finished.
    struct Finishing {
        Exchange& exchange;
        bool await_ready() const noexcept;
        std::coroutine_handle<> await_suspend(std::coroutine_handle<> owner) noexcept;
        Step await_resume();
    };
    Finishing finish();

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
    // Once finish() is done.
    const Ending& ending() const { return ending_; }

private:
    bool expectationMet();
    Task<void> dispatch();
    Task<void> answerOptionsStar();
    void noteFailure(std::string what);

    const Handler& handler_;
    Request& request_;
    Cancellation& cancellation_;
    ResponseSink sink_;
    BodyGate body_;
    Response response_;
    bool met_ = true;               // the request's expectation can be met: the handler runs
    bool handlerStarted_ = false;
    bool handlerReturned_ = false;
    Task<void> running_;            // the handler's task, until it has returned
    std::string failure_;           // what the handler threw
    bool finishing_ = false;
    std::optional<platform::Async<bool>> finished_;  // the end of the answer, going out
    Ending ending_;
};

}  // namespace tovamere::http
