#pragma once
// One accepted connection: reads its requests one after another, runs the
// answer of each (http/exchange.h), drops what a handler left unread of a
// request's body, and decides whether the connection goes on. Internal to
// the HTTP layer.
//
// The connection is one coroutine on one event loop, for all of its
// requests. Wherever it would wait (the rest of a head, a request body being
// dropped, room to send, the client's close, a timer) it suspends and its
// loop resumes it, so a held connection costs memory, not a thread.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/event_loop.h"
#include "http/cancellation.h"
#include "http/exchange.h"
#include "http/handler.h"
#include "http/loop_context.h"
#include "http/request_body.h"
#include "http/request_head.h"
#include "http/socket_output.h"

namespace tovamere::http {

class Connection {
public:
    Connection(LoopContext& context, platform::Socket socket, std::string peerAddress);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Serves the connection's requests until it closes.
    Task<void> run();

private:
    // Where the connection stands. run() alone moves it, from what each step
    // returns, and every wait asserts the phase it belongs to.
    enum class Phase : std::uint8_t {
        readingHead,   // waiting for a request head or the rest of one (idle between requests too)
        refusing,      // a head was refused: its fixed answer goes out
        handling,      // a handler runs; its answer goes out as it writes
        finishing,     // the handler has returned: the rest of the answer goes out
        drainingBody,  // the answer waits while the unread request body is dropped
        lingering,     // the sending side is shut; input is dropped until the client closes or time is up
        closed,
    };

    // Reading a head
    struct HeadStep {
        enum class Kind : std::uint8_t { complete, needBytes, refused, gone } kind;
        EarlyAnswer refusal = EarlyAnswer::badRequest;  // refused
    };
    // Parses what has arrived, receiving more while that is all there is.
    // After a POST, line ends before the next head are skipped.
    HeadStep takeHead(bool afterPost);
    void beginRequest();
    Task<bool> answerEarly(EarlyAnswer refusal);

    // Answering
    ResponseSink sink();
    bool answering() const { return phase_ == Phase::handling || phase_ == Phase::finishing; }
    // After an answer: the next request, or the close.
    Phase phaseAfterAnswer(const Exchange::Ending& ending) const;

    // The request body: reads and drops the rest of it, at most `limit`
    // bytes (none: the layer's rule before an answer's head); what is left
    // of it afterwards.
    Task<UnreadBody> dropBody(std::optional<std::int64_t> limit);

    Task<void> linger();

    // Receiving
    enum class Arrival { bytes, nothingYet, ended };
    Arrival takeArrived(std::size_t limit);
    // The same, and with nothing there the input buffer of an idle
    // connection shrinks back.
    Arrival takeArrivedOrRest(std::size_t limit);

    LoopContext& context_;
    platform::AsyncSocket socket_;
    Phase phase_ = Phase::readingHead;
    std::string input_;       // received and not yet consumed
    std::size_t scanned_ = 0; // how far the head in `input_` has been searched
    Cancellation cancellation_;
    Request request_;         // every request is parsed into the same storage
    RequestBody body_;
    SocketOutput output_;
    std::optional<Exchange> exchange_;  // while answering
};

}  // namespace tovamere::http
