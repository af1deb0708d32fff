#pragma once
// The HTTP/1.x layer as handlers see it: requests, responses, the route table
// and serving on a listening socket.
//
// A handler is any callable over a response and a request. It sets header
// fields, then optionally a status, then writes and flushes. Nothing reaches
// the peer until the body buffer (2,048 bytes) overflows, the handler
// flushes, or the handler returns; small answers therefore go out with a
// Content-Length, larger or flushed ones chunked (HTTP/1.1) or delimited by
// the close (HTTP/1.0).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net.h"

namespace tovamere::platform {
class File;
}

namespace tovamere::web {

class Connection;

// "content-type" -> "Content-Type": the first letter and every letter after a
// hyphen upper case, the rest lower case. Names holding a byte that is no
// token character are returned unchanged.
std::string canonicalHeaderName(std::string_view name);

// Response header fields: canonical names, each with its values in the order
// added, iterated in byte order of the names. A handful of fields at most, so
// a sorted vector serves better than a tree.
class HeaderMap {
public:
    struct Field {
        std::string name;
        std::string value;
    };
    using Fields = std::vector<Field>;

    void set(std::string_view name, std::string value);
    void add(std::string_view name, std::string value);
    void remove(std::string_view name);
    // The first value, or nullptr when the field is absent.
    const std::string* get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name) != nullptr; }

    Fields::const_iterator begin() const { return fields_.begin(); }
    Fields::const_iterator end() const { return fields_.end(); }
    bool empty() const { return fields_.empty(); }

private:
    // Where the fields of `canonical` begin (or would be inserted).
    Fields::iterator firstOf(std::string_view canonical);
    Fields fields_;
};

// A request field as it arrived: name as sent, value with blanks trimmed.
struct RequestField {
    std::string name;
    std::string value;
};

class Request {
public:
    const std::string& method() const { return method_; }
    // The request target exactly as sent.
    const std::string& target() const { return target_; }
    // The target's path, percent-decoded.
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    // The text after the first "?" of the target, not decoded.
    const std::string& rawQuery() const { return rawQuery_; }
    int versionMajor() const { return versionMajor_; }
    int versionMinor() const { return versionMinor_; }
    bool atLeast11() const { return versionMajor_ > 1 || (versionMajor_ == 1 && versionMinor_ >= 1); }
    // The first value of the field (name compared without regard to case), or
    // "" when the request has none.
    std::string_view header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    const std::vector<RequestField>& fields() const { return fields_; }
    // "127.0.0.1:50123" or "[::1]:50123".
    const std::string& remoteAddress() const { return remoteAddress_; }

    // The request's cancellation signal: fires when the client goes away (seen
    // at once while the request has no unread body), when a write to the
    // connection fails, and when the handler returns.
    bool cancelled();
    // Waits, without polling, until the signal fires (true) or the deadline
    // passes (false).
    bool waitCancelled(std::chrono::steady_clock::time_point deadline);

private:
    friend class Connection;

    std::string method_;
    std::string target_;
    std::string path_;
    std::string rawQuery_;
    int versionMajor_ = 1;
    int versionMinor_ = 1;
    std::vector<RequestField> fields_;
    std::string remoteAddress_;
    Connection* connection_ = nullptr;
};

struct WriteResult {
    std::size_t count = 0;  // bytes taken
    bool ok = true;         // false: the peer is gone, or the bytes are not allowed
};

class Response {
public:
    // The fields to send. Once the status is fixed, changes no longer reach
    // the head: take the map anew from here rather than keeping a reference
    // from before.
    HeaderMap& headers();
    const HeaderMap& headers() const { return headers_; }
    // Fixes the status; only the first call counts, and a write or flush
    // before it fixes 200.
    void setStatus(int code);
    // The status fixed so far, 0 while none is.
    int status() const { return status_; }
    WriteResult write(std::string_view bytes);
    // This layer's responses can always be flushed.
    bool canFlush() const { return true; }
    // Sends the head if not yet sent and every byte written so far. False
    // when the peer is gone.
    bool flush();
    // Writes `length` bytes of the file from `offset` as body bytes, without
    // copying them through the process where the system allows it.
    WriteResult writeFile(platform::File& file, std::int64_t offset, std::int64_t length);

private:
    friend class Connection;
    explicit Response(Connection& connection) : connection_(&connection) {}

    Connection* connection_;
    HeaderMap headers_;
    int status_ = 0;
};

using Handler = std::function<void(Response&, Request&)>;

// A plain-text error answer: any Content-Length set earlier goes, the type
// becomes text/plain with nosniff, and the body is the text and a line feed.
// Other fields set earlier stay.
void respondWithError(Response& response, int status, std::string_view text);

// Exact patterns match only their own path; a pattern ending in "/" matches
// every path that begins with it. Non-canonical paths are redirected before
// any handler runs.
class RouteTable {
public:
    void handle(std::string pattern, Handler handler);
    void operator()(Response& response, Request& request) const;

private:
    struct Route {
        std::string pattern;
        Handler handler;
    };
    std::vector<Route> routes_;
};

// Serves connections from the listening socket, one task per connection,
// until accepting fails for good; closes the socket and returns the failure.
std::string serve(platform::Socket listener, Handler handler);

// A log entry on the standard error stream, prefixed with the local date and
// time, ending in a line feed.
void logEntry(std::string_view text);

}  // namespace tovamere::web
