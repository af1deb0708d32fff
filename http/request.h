#pragma once
// A request as handlers see it.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/task.h"
#include "http/cancellation.h"
#include "http/request_head.h"

namespace tovamere::http {

class Request {
public:
    // A request with the given head, whose cancellation signal is
    // `cancellation`. The connection parses every request of its own into
    // one such object.
    Request(RequestHead head, Cancellation& cancellation, std::string remoteAddress = {}, std::size_t loopIndex = 0)
        : head_(std::move(head)),
          remoteAddress_(std::move(remoteAddress)),
          loopIndex_(loopIndex),
          cancellation_(&cancellation) {}
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    const std::string& method() const { return head_.method; }
    // The request target exactly as sent.
    const std::string& target() const { return head_.target; }
    // The target's path, percent-decoded.
    const std::string& path() const { return head_.path; }
    // Whether the path is in canonical form (routes.h), as the parser found.
    bool pathIsCanonical() const { return head_.pathCanonical; }
    // The text after the first "?" of the target, not decoded.
    const std::string& rawQuery() const { return head_.rawQuery; }
    int versionMajor() const { return head_.versionMajor; }
    int versionMinor() const { return head_.versionMinor; }
    bool atLeast11() const { return head_.atLeast11(); }
    // The first value of the field (name compared without regard to case), or
    // "" when the request has none.
    std::string_view header(std::string_view name) const { return firstFieldValue(head_, name); }
    bool hasHeader(std::string_view name) const;
    const std::vector<RequestField>& fields() const { return head_.fields; }
    const RequestHead& head() const { return head_; }
    // "127.0.0.1:50123" or "[::1]:50123".
    const std::string& remoteAddress() const { return remoteAddress_; }
    // Which of the server's event loops serves the request, from 0: handlers
    // keep state per loop (LoopLocal) without locks, since a loop is one
    // thread.
    std::size_t loopIndex() const { return loopIndex_; }

    // The request's cancellation signal: fires when the client goes away
    // (seen at once while the request has no unread body), when a write to
    // the connection fails, and when the handler returns.
    bool cancelled() { return cancellation_->fired(); }
    // co_await waitCancelled(deadline): true once the signal has fired, false
    // when the deadline passed first. Waiting holds no thread.
    platform::Task<bool> waitCancelled(std::chrono::steady_clock::time_point deadline) {
        return cancellation_->wait(deadline);
    }

private:
    friend class Connection;

    RequestHead head_;
    std::string remoteAddress_;
    std::size_t loopIndex_ = 0;
    Cancellation* cancellation_;
};

}  // namespace tovamere::http
