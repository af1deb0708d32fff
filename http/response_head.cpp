#include "http/response_head.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "http/http_date.h"
#include "http/ascii.h"
#include "http/request_head.h"

namespace tovamere::http {

std::string_view reasonPhrase(int code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 426: return "Upgrade Required";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        default: return "";
    }
}

bool bodyAllowedForStatus(int code) { return !(code >= 100 && code <= 199) && code != 204 && code != 304; }

namespace {

// The handler's fields that framing depends on, found in one pass: the first
// value of each, or nullptr.
class FramingFields {
public:
    explicit FramingFields(const HeaderMap& fields) {
        for (const HeaderMap::Field& field : fields) {
            const std::size_t which = indexOf(field.name);
            if (which < names.size() && first_[which] == nullptr) first_[which] = &field.value;
        }
    }
    const std::string* of(std::string_view name) const {
        const std::size_t which = indexOf(name);
        return which < names.size() ? first_[which] : nullptr;
    }

private:
    static constexpr std::array<std::string_view, 4> names{"Connection", "Content-Length", "Content-Type",
                                                           "Transfer-Encoding"};
    static std::size_t indexOf(std::string_view name) {
        return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    }
    std::array<const std::string*, names.size()> first_{};
};

}  // namespace

FramingDecision decideFraming(const HeaderMap& fields, const FramingInput& input) {
    FramingDecision d;
    const FramingFields known(fields);
    auto value = [&](std::string_view name) -> std::string_view {
        const std::string* v = known.of(name);
        return v ? std::string_view(*v) : std::string_view();
    };
    auto dropped = [&](std::string_view name) {
        for (std::string_view n : d.droppedFields) {
            if (n == name) return true;
        }
        return false;
    };
    auto drop = [&](std::string_view name) {
        if (known.of(name) != nullptr && !dropped(name)) d.droppedFields.push_back(name);
    };
    auto present = [&](std::string_view name) { return known.of(name) != nullptr && !dropped(name); };

    const bool bodyAllowed = bodyAllowedForStatus(input.status);
    std::string_view encoding = value("Transfer-Encoding");
    std::int64_t length = input.declaredLength;

    // A handler that returned before anything went out gets an automatic
    // length, even 0; not for HEAD without bytes, since the handler may
    // simply have skipped the body.
    if (input.handlerDone && encoding.empty() && bodyAllowed && known.of("Content-Length") == nullptr &&
        (!input.isHead || input.buffered > 0)) {
        length = static_cast<std::int64_t>(input.buffered);
        d.addedContentLength = length;
    }

    bool close = input.forcedClose;
    bool hasLength = length != -1;
    if (input.wantsKeepAlive10 && (input.isHead || hasLength || !bodyAllowed)) {
        if (known.of("Connection") == nullptr) d.addedConnection = "keep-alive";
    } else if (!input.atLeast11 || input.wantsClose) {
        close = true;
    }
    if (listHasToken(value("Connection"), "close")) close = true;
    if (input.bodyTooLarge) {
        close = true;
        drop("Connection");
        d.addedConnection = "close";
    }

    if (!bodyAllowed) {
        drop("Content-Length");
        drop("Transfer-Encoding");
        if (input.status == 304) drop("Content-Type");
    }

    encoding = present("Transfer-Encoding") ? encoding : std::string_view();
    if (hasLength && !encoding.empty() && encoding != "identity") {
        drop("Content-Length");
        hasLength = false;
        length = -1;
    }

    if (input.isHead || !bodyAllowed) {
        drop("Transfer-Encoding");
        d.framing = Framing::none;
    } else if (hasLength) {
        drop("Transfer-Encoding");
        d.framing = Framing::fixedLength;
        d.length = length;
    } else if (input.atLeast11) {
        if (encoding == "identity") {
            d.framing = Framing::untilClose;
            close = true;
            drop("Transfer-Encoding");
        } else {
            d.framing = Framing::chunked;
            d.addedChunked = true;
            if (encoding == "chunked") drop("Transfer-Encoding");
        }
    } else {
        d.framing = Framing::untilClose;
        close = true;
        drop("Transfer-Encoding");
    }
    if (d.framing == Framing::chunked) {
        drop("Content-Length");
        d.addedContentLength.reset();
    }

    // Closing: a Connection field of the handler's goes unless it says so.
    if (close && !(present("Connection") && listHasToken(value("Connection"), "close"))) {
        drop("Connection");
        if (input.atLeast11) d.addedConnection = "close";
    }
    d.closeAfterReply = close;
    return d;
}

namespace {

bool validFieldName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        if (!isTokenChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Writes the head into room made for it in advance, so that each piece is a
// plain copy rather than an append that checks the string's capacity.
class HeadWriter {
public:
    explicit HeadWriter(char* at) : at_(at) {}
    void put(std::string_view text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    void put(char c) { *at_++ = c; }
    void putNumber(std::int64_t value) { at_ = std::to_chars(at_, at_ + 20, value).ptr; }
    // Line breaks inside a value become spaces and blanks at its ends go, so
    // no value can start a line of its own.
    void putValue(std::string_view value) {
        value = trimBlanks(value);
        char* const start = at_;
        put(value);
        // Values almost never hold a line break; memchr finds that out fastest.
        if (value.find('\r') == std::string_view::npos && value.find('\n') == std::string_view::npos) return;
        std::replace_if(start, at_, [](char c) { return c == '\r' || c == '\n'; }, ' ');
    }
    void putField(std::string_view name, std::string_view value) {
        put(name);
        put(": ");
        putValue(value);
        put("\r\n");
    }
    char* end() const { return at_; }

private:
    char* at_;
};

}  // namespace

void appendHead(std::string& out, bool atLeast11, int status, const HeaderMap& fields,
                const FramingDecision& decision, std::string_view date, std::string_view reason) {
    // Every piece but the handler's fields fits in this much: the status
    // line at its longest, Date, and the layer's own three fields.
    std::size_t room = 192 + date.size() + reason.size();
    for (const HeaderMap::Field& field : fields) room += field.name.size() + field.value.size() + 4;
    const std::size_t start = out.size();
    out.resize(start + room);
    HeadWriter head(out.data() + start);

    head.put(atLeast11 ? "HTTP/1.1 " : "HTTP/1.0 ");
    if (reason.empty()) reason = reasonPhrase(status);
    if (reason.empty()) {
        char code[48];
        const int length = std::snprintf(code, sizeof code, "%03d status code %d\r\n", status, status);
        head.put(std::string_view(code, static_cast<std::size_t>(length)));
    } else {
        head.putNumber(status);
        head.put(' ');
        head.put(reason);
        head.put("\r\n");
    }
    bool hasDate = false;
    for (const HeaderMap::Field& field : fields) {
        hasDate = hasDate || field.name == "Date";
        if (!validFieldName(field.name)) continue;
        bool skip = false;
        for (std::string_view dropped : decision.droppedFields) skip = skip || dropped == field.name;
        if (skip) continue;
        head.putField(field.name, field.value);
    }
    if (!hasDate && !date.empty()) head.putField("Date", date);
    if (decision.addedContentLength) {
        head.put("Content-Length: ");
        head.putNumber(*decision.addedContentLength);
        head.put("\r\n");
    }
    if (!decision.addedConnection.empty()) head.putField("Connection", decision.addedConnection);
    if (decision.addedChunked) head.put("Transfer-Encoding: chunked\r\n");
    head.put("\r\n");
    out.resize(static_cast<std::size_t>(head.end() - out.data()));
}

std::string earlyAnswerBytes(EarlyAnswer answer) {
    struct Text {
        int status;
        std::string_view reason;  // the status line's, after the code
        std::string_view body;    // when other than the status line's text
    };
    auto textOf = [](EarlyAnswer which) -> Text {
        switch (which) {
            case EarlyAnswer::headTooLarge: return {431, "Request Header Fields Too Large", ""};
            case EarlyAnswer::unsupportedTransferEncoding:
                return {501, "Not Implemented", "Unsupported transfer encoding"};
            case EarlyAnswer::unsupportedVersion:
                return {505, "HTTP Version Not Supported: unsupported protocol version", ""};
            case EarlyAnswer::missingHost: return {400, "Bad Request: missing required Host header", ""};
            case EarlyAnswer::malformedHost: return {400, "Bad Request: malformed Host header", ""};
            case EarlyAnswer::invalidHeaderName: return {400, "Bad Request: invalid header name", ""};
            case EarlyAnswer::invalidHeaderValue: return {400, "Bad Request: invalid header value", ""};
            case EarlyAnswer::badRequest: break;
        }
        return {400, "Bad Request", ""};
    };
    const Text text = textOf(answer);
    HeaderMap fields;
    fields.setCanonical("Content-Type", "text/plain; charset=utf-8");
    FramingDecision decision;
    decision.framing = Framing::untilClose;
    decision.closeAfterReply = true;
    decision.addedConnection = "close";
    std::string bytes;
    appendHead(bytes, true, text.status, fields, decision, {}, text.reason);
    if (!text.body.empty()) return bytes.append(text.body);
    return bytes.append(std::to_string(text.status)).append(" ").append(text.reason);
}

std::string_view HttpDateCache::now() {
    if (fixed_) return text_;
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    if (second != second_) {
        second_ = second;
        text_ = formatHttpDate(second);
    }
    return text_;
}

}  // namespace tovamere::http
