#pragma once
// One accepted connection: reads its requests one after another, runs the
// handler for each, lets its response frame and send what the handler
// writes, and decides whether the connection goes on. Internal to the HTTP
// layer.
//
// The connection is one coroutine on one event loop, for all of its
// requests. Wherever it would wait (the rest of a head, a request body being
// dropped, room to send, the client's close, a timer) it suspends and its
// loop resumes it, so a held connection costs memory, not a thread.

#include <cstdint>
#include <string>

#include "platform/event_loop.h"
#include "http/cancellation.h"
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
    // Where the connection stands. The phase drives the request loop, and
    // every wait asserts the phase it belongs to.
    enum class Phase : std::uint8_t {
        readingHead,   // waiting for a request head or the rest of one (idle between requests too)
        handling,      // a handler runs; its answer goes out as it writes
        drainingBody,  // the unread request body is dropped before the head goes out
        finishing,     // the handler has returned, or a head was refused: the rest of the answer goes out
        lingering,     // the sending side is shut; input is dropped until the client closes or time is up
        closed,
    };

    // Reading a head
    enum class HeadStep { complete, needBytes, refused, gone };
    // Parses what has arrived, receiving more while that is all there is.
    HeadStep takeHead();
    void beginRequest();
    Task<void> answerEarly();

    // Handling
    ResponseSink sink();
    bool expectationMet(Response& response);
    Task<void> dispatch(Response& response);
    Task<void> answerOptionsStar(Response& response);
    Phase phaseAfterAnswer(bool answerAllowsMore) const;

    // The request body
    platform::Async<UnreadBody> drainBody();
    // Reads and drops the rest of the request body when it is at most
    // `limit` bytes; what is left of it afterwards.
    Task<UnreadBody> dropBody(std::int64_t limit);

    Task<void> linger();

    // Receiving
    enum class Arrival { bytes, nothingYet, ended };
    Arrival takeArrived(std::size_t limit);
    // The same, and with nothing there the input buffer of an idle
    // connection shrinks back.
    Arrival takeArrivedOrRest(std::size_t limit);

    bool answering() const { return phase_ == Phase::handling || phase_ == Phase::finishing; }

    LoopContext& context_;
    platform::AsyncSocket socket_;
    Phase phase_ = Phase::readingHead;
    // Heads taken in a row without waiting for the socket.
    int headsWithoutWait_ = 0;
    bool peerGone_ = false;   // the client's end of the stream (or a failure) was received
    bool afterPost_ = false;  // the last request was a POST
    std::string input_;       // received and not yet consumed
    std::size_t scanned_ = 0; // how far the head in `input_` has been searched
    EarlyAnswer refusal_ = EarlyAnswer::badRequest;  // a head refused
    Cancellation cancellation_;
    Request request_;         // every request is parsed into the same storage
    RequestBody body_;
    SocketOutput output_;
};

}  // namespace tovamere::http
