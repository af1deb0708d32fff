#pragma once
// One accepted connection: reads its requests one after another, runs the
// handler for each, frames and sends what the handler writes, and decides
// whether the connection stays open. Internal to the HTTP layer.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/net.h"
#include "platform/poller.h"
#include "web/http.h"
#include "web/request_head.h"
#include "web/response_head.h"

namespace tovamere::web {

// Called before a thread that runs the connection loop waits on one
// connection, so that another thread takes over the loop meanwhile.
void leaveLoop();

class Connection {
public:
    Connection(platform::Socket socket, std::string peerAddress, std::shared_ptr<const Handler> handler);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Registers the connection with the poller; false when that failed.
    bool attach(platform::Poller& poller);
    // Asks the poller for a report when the client sends something.
    bool arm(platform::Poller& poller);
    // Answers every request whose bytes have arrived, waiting inside a request
    // as its handler needs. False when the connection has been closed.
    bool serveReady();

    // What requests and responses ask of their connection.
    void fixStatus(Response& response, int code);
    void beforeHeaderChange(Response& response);
    WriteResult writeBody(Response& response, std::string_view bytes);
    bool flush(Response& response);
    WriteResult writeFile(Response& response, platform::File& file, std::int64_t offset, std::int64_t length);
    bool waitCancelled(std::chrono::steady_clock::time_point deadline);

private:
    // The state of the request being answered.
    struct Exchange {
        bool isHead = false;
        bool atLeast11 = true;
        bool wantsKeepAlive10 = false;
        bool wantsClose = false;
        bool forcedClose = false;
        bool expectContinue = false;
        bool bodyLimitHit = false;   // unread body beyond what is drained
        // the request body
        bool chunkedBody = false;
        std::int64_t bodyLeft = 0;   // fixed-length body: bytes not yet read
        bool bodyDone = true;
        bool watching = false;       // the request had no body: watch for the peer's close
        bool watchEnded = false;     // a byte of the next request arrived meanwhile
        bool cancelled = false;
        // the response
        bool statusFixed = false;
        // The fields as they stood when the status was fixed, copied only if
        // the handler asks for the map again afterwards.
        bool fieldsCopied = false;
        HeaderMap sentFields;
        std::int64_t declaredLength = -1;
        bool headSent = false;
        bool handlerDone = false;
        FramingDecision decision;
        std::size_t buffered = 0;
        std::int64_t written = 0;
    };

    enum class BodyEnd { done, tooLarge, failed };

    enum class Arrival { bytes, nothingYet, ended };

    Arrival receiveAvailable(std::size_t limit);
    bool serveRequest(HeadParse& parsed);
    void dispatch(Response& response, Request& request);
    void answerOptionsStar(Response& response, Request& request);
    void finish(Response& response);

    void sendHead(Response& response, std::size_t bodyOnHand);
    void handOver(Response& response, std::string_view data);
    void appendOutput(std::string_view a, std::string_view b = {}, std::string_view c = {});
    bool pushOutput();
    void noteWriteFailure();

    bool receiveMore(std::size_t limit);
    std::int64_t readBody(char* buffer, std::size_t size);
    BodyEnd discardBody(std::int64_t limit);
    std::optional<std::string> readLine(std::size_t limit);
    void closeAfterUnreadBody();

    platform::Socket socket_;
    platform::PollerSlotPtr slot_;
    std::size_t scanned_ = 0;  // how far the head in `input_` has been searched
    std::string peer_;
    std::shared_ptr<const Handler> handler_;
    std::string input_;   // received and not yet consumed
    std::string output_;  // handed over and not yet pushed to the socket
    bool writeFailed_ = false;
    bool peerGone_ = false;
    bool lastMethodWasPost_ = false;
    Exchange x_;
    std::int64_t chunkLeft_ = 0;  // chunked body: bytes left in the current chunk
    bool inChunk_ = false;
    std::array<char, 2048> body_{};
};

}  // namespace tovamere::web
