#pragma once
// Parsing an HTTP/1.x request head: a pure function over the bytes received so
// far, with no I/O. The caller keeps reading until the head is complete,
// rejected, or larger than it allows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovamere::http {

// Heads that cannot be accepted get one of these fixed answers.
enum class EarlyAnswer {
    badRequest,                   // 400, plain
    headTooLarge,                 // 431
    unsupportedTransferEncoding,  // 501
    unsupportedVersion,           // 505 "unsupported protocol version"
    missingHost,                  // 400 "missing required Host header"
    malformedHost,                // 400 "malformed Host header"
    invalidHeaderName,            // 400 "invalid header name"
    invalidHeaderValue,           // 400 "invalid header value"
};

// A request field as it arrived: name as sent, value with blanks trimmed.
struct RequestField {
    std::string name;
    std::string value;
};

struct RequestHead {
    std::string method;
    std::string target;
    std::string path;      // percent-decoded
    std::string rawQuery;  // after the first "?", not decoded
    // The path is rooted and has no empty, "." or ".." element (a trailing
    // "/" allowed): told once here, for the route table and the handlers.
    bool pathCanonical = false;
    int versionMajor = 1;
    int versionMinor = 1;
    std::vector<RequestField> fields;
    bool chunked = false;            // the body is chunked (any Content-Length is void)
    std::int64_t contentLength = 0;  // declared body length; -1 with a chunked body
    bool h2Preface = false;          // exactly "PRI * HTTP/2.0" with no fields

    // HTTP/1.1 or later.
    bool atLeast11() const { return versionMajor > 1 || (versionMajor == 1 && versionMinor >= 1); }

    // Empty again, keeping the storage of its strings and fields: a
    // connection parses every request into the same head.
    void clear();
    // A field slot for the parser, with the storage of an earlier request's
    // field where there is one.
    RequestField& addField(std::string_view name, std::string_view value);
    // Gives its storage back when it holds more than a plain request needs,
    // so that an idle connection stays small after a request with many or
    // long fields; a plain one keeps its storage for the next request.
    void releaseIfLarge();

private:
    std::vector<RequestField> spareFields_;
};

// Where the parse of a head stands.
struct HeadProgress {
    enum class Kind { complete, needMore, rejected };
    Kind kind = Kind::needMore;
    std::size_t consumed = 0;  // complete: bytes of the head, its empty line included
    EarlyAnswer answer = EarlyAnswer::badRequest;  // rejected
};

struct HeadParse : HeadProgress {
    RequestHead head;  // complete
};

// Parses the head at the front of `bytes`. `scanned` carries, between calls
// on a growing buffer, how far the search for the head's end has got, so that
// a head arriving a byte at a time costs linear time; start it at 0.
HeadParse parseRequestHead(std::string_view bytes, std::size_t& scanned);

// The same, into a head kept by the caller, whose storage is reused; `into`
// holds the request only when the result says complete.
HeadProgress parseRequestHead(std::string_view bytes, std::size_t& scanned, RequestHead& into);

inline HeadParse parseRequestHead(std::string_view bytes) {
    std::size_t scanned = 0;
    return parseRequestHead(bytes, scanned);
}

// The first value of the field (name compared without regard to case), or
// "" when the head has none.
std::string_view firstFieldValue(const RequestHead& head, std::string_view name);

// A Content-Length value: decimal digits only, within the signed 64-bit
// range. The one rule for request and response alike.
std::optional<std::int64_t> parseContentLength(std::string_view text);

}  // namespace tovamere::http
