/*
 * Takes one client socket through its requests: received bytes gather in input_, a complete head
 * is cut off the front, the handler runs, and its output goes through body_ and output_ to the
 * socket. The state of one request sits in x_, which is replaced for each request, while input_,
 * output_, writeFailed_ and peerGone_ outlast it. The order within a reply is fixed: first the
 * status, then the head with its framing decision, then body bytes framed by that decision. When a
 * reply or an unread request body leaves the stream out of step, the connection is closed rather
 * than reused. Calls that may wait get leaveLoop, so that another thread can run the polling loop.
 */
#include "web/connection.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/fs.h"
#include "platform/process.h"
#include "web/request_head.h"

namespace tovamere::web {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds input_ while no complete head is in it. serveReady compares the size with this before it
// subtracts, so the room it passes to the next receive is above zero.
constexpr std::size_t headLimit = 1048576 + 4096;
// The most unread request body that sendHead drops to keep a connection open. A fixed-length body
// with exactly 262144 bytes left is already refused, because discardBody compares with >=.
constexpr std::int64_t drainLimit = 262144;
constexpr std::size_t sendBufferSize = 4096;
// The buffer in answerOptionsStar is one byte longer than this, so a single read can already show
// that the body is too long.
constexpr std::size_t optionsBodyLimit = 4096;
constexpr auto lingerBeforeClose = std::chrono::milliseconds(500);

// Reads a Content-Length set by a handler. With 18 digits at most the value stays below 10^18, so
// the sum cannot overflow 64 bits. "+42" gives 42; an empty text, "-1" and "4 2" give nothing.
std::optional<std::int64_t> parseDeclaredLength(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Gives the first match in field order, or null. The four-iterator std::equal compares lengths
// too, so "Host" does not match "Hostname". The casts to unsigned char matter because std::tolower
// is undefined for negative values.
const RequestField* findField(const std::vector<RequestField>& fields, std::string_view name) {
    auto sameLetters = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    for (const RequestField& field : fields) {
        if (std::equal(name.begin(), name.end(), field.name.begin(), field.name.end(), sameLetters)) return &field;
    }
    return nullptr;
}

// The size line of a chunk: 2048 becomes "800" and a line end. A 64-bit size has at most 16 hex
// digits, so to_chars cannot run out of its 20 bytes and the line end still fits.
std::string hexSize(std::size_t size) {
    char text[24];
    char* end = std::to_chars(text, text + 20, size, 16).ptr;
    *end++ = '\r';
    *end++ = '\n';
    return std::string(text, end);
}

}  // namespace

// ---- Request and Response, as handlers see them ----

std::string_view Request::header(std::string_view name) const {
    const RequestField* field = findField(fields_, name);
    // An absent field and an empty one look the same here; hasHeader tells them apart. The view
    // points into fields_ and is good only while the request lives.
    return field ? std::string_view(field->value) : std::string_view();
}

bool Request::hasHeader(std::string_view name) const { return findField(fields_, name) != nullptr; }

// With the present moment as deadline, waitCancelled becomes a mere look: it does not leave the
// loop and its final sleep returns at once.
bool Request::cancelled() { return connection_->waitCancelled(Clock::now()); }

bool Request::waitCancelled(std::chrono::steady_clock::time_point deadline) {
    return connection_->waitCancelled(deadline);
}

// Handing out the map counts as a change, since the caller may write to it. Once the status is
// fixed, beforeHeaderChange first saves the fields as they stood, and sendHead uses that copy.
HeaderMap& Response::headers() {
    connection_->beforeHeaderChange(*this);
    return headers_;
}

void Response::setStatus(int code) { connection_->fixStatus(*this, code); }

WriteResult Response::write(std::string_view bytes) { return connection_->writeBody(*this, bytes); }

bool Response::flush() { return connection_->flush(*this); }

WriteResult Response::writeFile(platform::File& file, std::int64_t offset, std::int64_t length) {
    return connection_->writeFile(*this, file, offset, length);
}

// ---- The connection ----

Connection::Connection(platform::Socket socket, std::string peerAddress, std::shared_ptr<const Handler> handler)
    : socket_(std::move(socket)), peer_(std::move(peerAddress)), handler_(std::move(handler)) {}

bool Connection::attach(platform::Poller& poller) {
    slot_ = poller.attach(socket_, this);
    return slot_ != nullptr;
}

// Uses the slot that attach stored, so attach must have succeeded before.
bool Connection::arm(platform::Poller& poller) { return poller.arm(*slot_); }

Connection::Arrival Connection::receiveAvailable(std::size_t limit) {
    char buffer[16384];
    // One receive, without waiting. Zero and any failure other than wouldBlock both count as the
    // end of the client, so callers must pass a limit above zero.
    std::int64_t n = platform::receive(socket_, buffer, std::min(sizeof buffer, limit));
    if (n > 0) {
        input_.append(buffer, static_cast<std::size_t>(n));
        return Arrival::bytes;
    }
    if (n == platform::wouldBlock) return Arrival::nothingYet;
    peerGone_ = true;
    return Arrival::ended;
}

bool Connection::receiveMore(std::size_t limit) {
    for (;;) {
        switch (receiveAvailable(limit)) {
            case Arrival::bytes:
                return true;
            case Arrival::ended:
                return false;
            case Arrival::nothingYet:
                leaveLoop();
                // There is no deadline: the thread stays with this client until bytes arrive or
                // the connection fails. The loop goes round again because a readable socket may
                // still turn out to hold nothing.
                if (platform::waitReadable(socket_, std::nullopt) == platform::Readiness::failed) {
                    peerGone_ = true;
                    return false;
                }
                break;
        }
    }
}

bool Connection::serveReady() {
    for (;;) {
        // After a POST some clients send a stray line end before the next request.
        if (lastMethodWasPost_ && scanned_ == 0) {
            // A scanned_ of 0 means that no part of the next head has been searched yet, so bytes
            // can be cut from the front without making that position wrong.
            std::size_t skip = input_.find_first_not_of("\r\n");
            input_.erase(0, skip == std::string::npos ? input_.size() : skip);
        }
        // scanned_ carries over between rounds, so a head that arrives in pieces is not searched
        // from its start each time.
        HeadParse parsed = parseRequestHead(input_, scanned_);
        switch (parsed.kind) {
            case HeadParse::Kind::needMore:
                if (input_.size() >= headLimit) {
                    platform::sendAll(socket_, earlyAnswerBytes(EarlyAnswer::headTooLarge), &leaveLoop);
                    // The client may still be sending its oversized head. Ending just the sending
                    // side and pausing gives it time to read the answer before the socket goes
                    // away.
                    platform::shutdownSend(socket_);
                    leaveLoop();
                    std::this_thread::sleep_for(lingerBeforeClose);
                    return false;
                }
                switch (receiveAvailable(headLimit - input_.size())) {
                    case Arrival::bytes:
                        continue;
                    case Arrival::nothingYet:
                        return true;  // wait for the rest of the head
                    case Arrival::ended:
                        return false;  // gone before the head was complete: nothing to say
                }
                return false;
            case HeadParse::Kind::rejected:
                platform::sendAll(socket_, earlyAnswerBytes(parsed.answer), &leaveLoop);
                return false;
            case HeadParse::Kind::complete:
                // What follows the consumed bytes is the request's body or already the next
                // request, so it must stay. scanned_ referred to the head just cut off and starts
                // again at 0.
                input_.erase(0, parsed.consumed);
                scanned_ = 0;
                x_ = Exchange{};
                if (!serveRequest(parsed)) return false;
                // Nothing more has arrived: let the poller say when it does.
                if (input_.empty()) return true;
                // Bytes already moved into input_ would bring no new report from the poller, so a
                // request that has arrived early must be served in this same loop.
                break;
        }
    }
}

// Answers one request and returns true when the connection can take another. Strings and fields
// are moved out of the parsed head; the flags and the length read further down are plain values
// that the moves leave intact.
bool Connection::serveRequest(HeadParse& parsed) {
    RequestHead& head = parsed.head;
    Request request;
    request.method_ = std::move(head.method);
    request.target_ = std::move(head.target);
    request.path_ = std::move(head.path);
    request.rawQuery_ = std::move(head.rawQuery);
    request.versionMajor_ = head.versionMajor;
    request.versionMinor_ = head.versionMinor;
    request.fields_ = std::move(head.fields);
    request.remoteAddress_ = peer_;
    request.connection_ = this;
    // Kept outside x_ because serveReady needs it after this request, when it looks for the stray
    // line end.
    lastMethodWasPost_ = request.method_ == "POST";

    x_.isHead = request.method_ == "HEAD";
    x_.atLeast11 = request.atLeast11();
    std::string_view connectionField = request.header("Connection");
    x_.wantsClose = listHasToken(connectionField, "close");
    x_.wantsKeepAlive10 = !x_.atLeast11 && listHasToken(connectionField, "keep-alive");
    x_.forcedClose = head.h2Preface;
    x_.chunkedBody = head.chunked;
    // A chunked body has no length known in advance, so bodyLeft stays 0 and readBody counts with
    // chunkLeft_ instead. Such a body is done only when its last chunk has been read.
    x_.bodyLeft = head.chunked ? 0 : head.contentLength;
    x_.bodyDone = !head.chunked && head.contentLength == 0;
    chunkLeft_ = 0;
    inChunk_ = false;
    // A request without a body is watched for the client's close while its
    // handler runs; one with a body only once that is read, which our
    // handlers never do.
    x_.watching = x_.bodyDone;

    Response response(*this);
    std::string_view expect = request.header("Expect");
    if (listHasToken(expect, "100-continue")) {
        x_.expectContinue = x_.atLeast11 && !x_.bodyDone;
    } else if (!expect.empty()) {
        // Any other expectation is refused without running the handler. The field must be set
        // before the status is fixed: afterwards headers() would first save the old fields, and
        // "close" would be missing from the answer.
        response.headers().set("Connection", "close");
        fixStatus(response, 417);
        finish(response);
        closeAfterUnreadBody();
        return false;
    }

    try {
        dispatch(response, request);
    } catch (const std::exception& failure) {
        logEntry("http: panic serving " + peer_ + ": " + failure.what() + "\n" + platform::callTrace());
        // finish is skipped on purpose: a chunked reply then lacks its last chunk, so the client
        // can tell that it was cut short. An invalid code passed to setStatus by the handler also
        // ends up here.
        x_.cancelled = true;
        pushOutput();  // what was handed over still goes; the body buffer does not
        return false;
    } catch (...) {
        logEntry("http: panic serving " + peer_ + ": unknown failure\n" + platform::callTrace());
        x_.cancelled = true;
        pushOutput();
        return false;
    }
    finish(response);

    const int status = response.status();
    // The decision is there to read because finish has made sure that sendHead ran.
    bool reuse = !x_.decision.closeAfterReply && !writeFailed_ && !peerGone_;
    // If 100 bytes were declared and 60 written, the client would take the first 40 bytes of the
    // next answer as the rest of this one. HEAD is exempt, since its answer carries no body.
    if (!x_.isHead && x_.declaredLength != -1 && bodyAllowedForStatus(status) && x_.declaredLength != x_.written) {
        reuse = false;  // the framing promised something else: the stream is out of step
    }
    if (!reuse) {
        closeAfterUnreadBody();
        return false;
    }
    return true;
}

void Connection::closeAfterUnreadBody() {
    // Closing with request bytes unread would reset the connection and could
    // destroy the answer before the client reads it: shut the sending side
    // and give the client time.
    if (!writeFailed_ && !peerGone_ && (x_.bodyLimitHit || !x_.bodyDone)) {
        platform::shutdownSend(socket_);
        leaveLoop();
        std::this_thread::sleep_for(lingerBeforeClose);
    }
    // With the body fully read, or the connection already broken, there is nothing to wait for and
    // the socket closes at once.
    socket_.close();
}

void Connection::dispatch(Response& response, Request& request) {
    // "OPTIONS *" asks about the server as a whole and names no path, so it is answered here and
    // not by the handler.
    if (request.target() == "*" && request.method() == "OPTIONS") {
        answerOptionsStar(response, request);
        return;
    }
    (*handler_)(response, request);
}

void Connection::answerOptionsStar(Response& response, Request&) {
    response.headers().set("Content-Length", "0");
    if (x_.bodyDone) return;
    // A little body is read and dropped; a longer one ends the connection.
    char buffer[optionsBodyLimit + 1];
    std::size_t total = 0;
    for (;;) {
        std::int64_t n = readBody(buffer, sizeof buffer);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        if (total > optionsBodyLimit) {
            // 4096 bytes in all still pass, 4097 do not. The head goes out only in finish, after
            // this loop, so the flags and the field set here still reach it.
            x_.bodyLimitHit = true;
            x_.forcedClose = true;
            response.headers().set("Connection", "close");
            break;
        }
    }
}

void Connection::finish(Response& response) {
    // Must come before sendHead: it tells decideFraming that the buffered bytes are the entire
    // body and that no more will follow.
    x_.handlerDone = true;
    x_.cancelled = true;
    if (!x_.statusFixed) fixStatus(response, 200);
    if (!x_.headSent) sendHead(response, x_.buffered);
    handOver(response, std::string_view(body_.data(), x_.buffered));
    x_.buffered = 0;
    // The last chunk ends the body, and it is needed even when nothing was buffered.
    if (x_.decision.framing == Framing::chunked) appendOutput("0\r\n\r\n");
    pushOutput();
}

void Connection::fixStatus(Response& response, int code) {
    // The first status wins and later calls are ignored, even with an invalid code, because this
    // test comes before the range check.
    if (x_.statusFixed) return;
    if (code < 100 || code > 999) throw std::invalid_argument("invalid status code " + std::to_string(code));
    x_.statusFixed = true;
    response.status_ = code;
    if (const std::string* length = response.headers_.get("Content-Length")) {
        if (std::optional<std::int64_t> value = parseDeclaredLength(*length)) {
            x_.declaredLength = *value;
        } else {
            logEntry("http: invalid Content-Length of \"" + *length + "\"");
            // The field goes so that the client does not get a length nobody could parse;
            // declaredLength stays -1. This works on headers_ directly because headers() would
            // first save a copy that still holds the bad field.
            response.headers_.remove("Content-Length");
        }
    }
}

void Connection::beforeHeaderChange(Response& response) {
    // Before the status is fixed there is nothing to preserve, and once the head is sent a copy
    // would serve no one. A second copy would take in changes made after the first.
    if (x_.statusFixed && !x_.fieldsCopied && !x_.headSent) {
        x_.sentFields = response.headers_;
        x_.fieldsCopied = true;
    }
}

// Settles the framing and puts the head into output_, once per request. bodyOnHand is the number
// of body bytes ready at this moment; they are the whole body only when handlerDone is set.
void Connection::sendHead(Response& response, std::size_t bodyOnHand) {
    FramingInput input;
    input.status = response.status_;
    input.isHead = x_.isHead;
    input.atLeast11 = x_.atLeast11;
    input.handlerDone = x_.handlerDone;
    input.buffered = bodyOnHand;
    input.declaredLength = x_.declaredLength;
    input.wantsKeepAlive10 = x_.wantsKeepAlive10;
    input.wantsClose = x_.wantsClose;
    // A body announced with 100-continue and never asked for: the client may
    // never send it, so the connection cannot be reused.
    input.forcedClose = x_.forcedClose || (x_.expectContinue && !x_.bodyDone);
    input.bodyTooLarge = x_.bodyLimitHit;
    const HeaderMap& fields = x_.fieldsCopied ? x_.sentFields : response.headers_;
    FramingDecision decision = decideFraming(fields, input);

    // Before answering on a connection that stays open, drop the rest of the
    // request body, up to a limit; beyond it, close instead.
    if (!decision.closeAfterReply && !x_.bodyDone) {
        switch (discardBody(drainLimit)) {
            case BodyEnd::done:
                break;
            case BodyEnd::tooLarge:
                x_.bodyLimitHit = true;
                input.bodyTooLarge = true;
                break;
            case BodyEnd::failed:
                input.forcedClose = true;
                break;
        }
        // The first decision was to stay open. A body too large to drop or a failed read changes
        // the input, so the decision is made anew before the head is written from it.
        decision = decideFraming(fields, input);
    }

    appendHead(output_, x_.atLeast11, response.status_, fields, decision, currentHttpDate());
    x_.decision = std::move(decision);
    // From here on the head is in output_, though perhaps not yet on the wire, so that it can
    // share a send with the first body bytes.
    x_.headSent = true;
}

void Connection::handOver(Response& response, std::string_view data) {
    if (!x_.headSent) sendHead(response, data.size());
    // An empty piece must not get further: framed as a chunk it would read as the last one and end
    // the body early.
    if (data.empty() || x_.isHead) return;  // HEAD: counted, never sent
    switch (x_.decision.framing) {
        case Framing::none:
            return;
        case Framing::fixedLength:
        case Framing::untilClose:
            appendOutput(data);
            return;
        case Framing::chunked:
            // "hello" goes out as "5", a line end, "hello" and another line end. The string from
            // hexSize lives until the call returns, so viewing it is fine.
            appendOutput(hexSize(data.size()), data, "\r\n");
            return;
    }
}

void Connection::appendOutput(std::string_view a, std::string_view b, std::string_view c) {
    if (writeFailed_) return;
    // A 300-byte head and a full body buffer as one chunk (2048 + 7 bytes of framing) make 2355
    // and wait here; a second such chunk would make 4410, so everything is sent.
    if (output_.size() + a.size() + b.size() + c.size() <= sendBufferSize) {
        output_.append(a).append(b).append(c);
        return;
    }
    // Too much for the send buffer: everything goes out now, without copying.
    const std::string_view pieces[] = {output_, a, b, c};
    if (!platform::sendAll(socket_, pieces, &leaveLoop)) noteWriteFailure();
    // Cleared after the send, because the first piece is a view of output_ itself.
    output_.clear();
}

bool Connection::pushOutput() {
    if (!output_.empty() && !writeFailed_) {
        if (!platform::sendAll(socket_, output_, &leaveLoop)) noteWriteFailure();
    }
    // Emptied after a failure as well, so the bytes are not tried again. writeFailed_ stays set
    // for the rest of the connection.
    output_.clear();
    return !writeFailed_;
}

void Connection::noteWriteFailure() {
    writeFailed_ = true;
    x_.cancelled = true;
}

WriteResult Connection::writeBody(Response& response, std::string_view bytes) {
    if (!x_.statusFixed) fixStatus(response, 200);
    if (bytes.empty()) return {0, !writeFailed_};
    if (!bodyAllowedForStatus(response.status_)) return {0, false};
    // Counted before the check, so that an overrun also rules out reuse: with 10 declared and 8
    // written, 5 more make 13, none of the 5 are sent, and serveRequest sees the mismatch.
    x_.written += static_cast<std::int64_t>(bytes.size());
    if (x_.declaredLength != -1 && x_.written > x_.declaredLength) return {0, false};

    const std::size_t total = bytes.size();
    // With 2000 bytes buffered and 5000 coming in, 48 fill the 2048-byte buffer, which is handed
    // over; the remaining 4952 find it empty and go on in one piece.
    while (bytes.size() > body_.size() - x_.buffered) {
        if (x_.buffered == 0) {
            handOver(response, bytes);  // larger than the whole buffer: one piece
            return {total, !writeFailed_};
        }
        std::size_t room = body_.size() - x_.buffered;
        std::memcpy(body_.data() + x_.buffered, bytes.data(), room);
        bytes.remove_prefix(room);
        handOver(response, std::string_view(body_.data(), body_.size()));
        x_.buffered = 0;
    }
    std::memcpy(body_.data() + x_.buffered, bytes.data(), bytes.size());
    // A write that exactly fills the buffer stays in it until the next write, flush or finish, so
    // finish can still see a 2048-byte body as complete.
    x_.buffered += bytes.size();
    return {total, !writeFailed_};
}

bool Connection::flush(Response& response) {
    if (!x_.statusFixed) fixStatus(response, 200);
    // Needed even with nothing buffered, so that a flush gets the head to the client. The handler
    // is still running, so the framing is chosen without knowing the final size.
    if (!x_.headSent) sendHead(response, x_.buffered);
    handOver(response, std::string_view(body_.data(), x_.buffered));
    x_.buffered = 0;
    return pushOutput();
}

WriteResult Connection::writeFile(Response& response, platform::File& file, std::int64_t offset,
                                  std::int64_t length) {
    if (!x_.statusFixed) fixStatus(response, 200);
    if (length <= 0) return {0, !writeFailed_};
    if (!bodyAllowedForStatus(response.status_)) return {0, false};
    // Unlike in writeBody, a refused piece is not counted here, so the bytes written before it
    // still decide about reuse.
    if (x_.declaredLength != -1 && x_.written + length > x_.declaredLength) return {0, false};
    const auto size = static_cast<std::size_t>(length);

    // Small pieces ride in the body buffer, so that a small file leaves
    // together with its head; so does everything for HEAD (counted only).
    if (x_.isHead || size <= body_.size() - x_.buffered) {
        if (x_.isHead) {
            x_.written += length;
            return {size, true};
        }
        std::size_t got = 0;
        // A read may give less than asked. If the file ends or fails early, just the bytes
        // obtained are counted and the result is not ok.
        while (got < size) {
            std::int64_t n = file.readAt(body_.data() + x_.buffered + got, size - got,
                                         offset + static_cast<std::int64_t>(got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        x_.buffered += got;
        x_.written += static_cast<std::int64_t>(got);
        return {got, got == size && !writeFailed_};
    }

    // Sending the file bypasses body_ and output_, so the head and all earlier bytes must leave
    // first. The flush also settles the framing, which the next test reads.
    if (!flush(response)) return {0, false};
    if (x_.decision.framing == Framing::chunked) {
        // No fixed length to promise: copy through the buffer as chunks.
        std::vector<char> buffer(32 * 1024);
        if (!file.seek(offset)) return {0, false};
        std::size_t sent = 0;
        while (sent < size) {
            std::int64_t n = file.read(buffer.data(), std::min(buffer.size(), size - sent));
            if (n <= 0) break;
            // writeBody adds to x_.written itself, so this path must not count the bytes again.
            WriteResult result = writeBody(response, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            sent += static_cast<std::size_t>(n);
            if (!result.ok) break;
        }
        return {sent, sent == size && !writeFailed_};
    }
    platform::SendFileOutcome outcome = platform::sendFileRange(socket_, file, offset, length, &leaveLoop);
    // Bytes sent before a failure count too, which keeps the comparison with the declared length
    // true.
    x_.written += outcome.sent;
    if (outcome.failed) noteWriteFailure();
    return {static_cast<std::size_t>(outcome.sent), !outcome.failed};
}

bool Connection::waitCancelled(std::chrono::steady_clock::time_point deadline) {
    if (x_.cancelled || writeFailed_ || peerGone_) return true;
    // The polling loop is given up only when there is really time to wait.
    if (deadline > Clock::now()) leaveLoop();
    // Watching means reading from the socket. With a request body outstanding, the bytes that
    // arrive could belong to that body, so such a request gets no watch.
    if (x_.watching && !x_.watchEnded) {
        switch (platform::waitReadable(socket_, deadline)) {
            case platform::Readiness::timedOut:
                return false;
            case platform::Readiness::failed:
                x_.cancelled = true;
                return true;
            case platform::Readiness::readable: {
                char buffer[4096];
                std::int64_t n = platform::receive(socket_, buffer, sizeof buffer);
                if (n == platform::wouldBlock) break;  // nothing after all: keep waiting
                if (n <= 0) {
                    peerGone_ = true;
                    x_.cancelled = true;
                    return true;
                }
                // The client already sent its next request: keep it, and
                // stop watching for the rest of this one.
                input_.append(buffer, static_cast<std::size_t>(n));
                x_.watchEnded = true;
                break;
            }
        }
    }
    // Without a watch, the wait is a plain sleep up to the deadline.
    std::this_thread::sleep_until(deadline);
    return x_.cancelled || writeFailed_;
}

// ---- The request body, which the layer reads only to drop it ----

std::optional<std::string> Connection::readLine(std::size_t limit) {
    for (;;) {
        std::size_t end = input_.find('\n');
        if (end != std::string::npos) {
            std::string line = input_.substr(0, end);
            input_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        // The limit bounds how much may gather without a line end before the line is given up. A
        // lost connection gives the same empty result.
        if (input_.size() > limit || !receiveMore(16384)) return std::nullopt;
    }
}

// Returns the number of bytes copied, 0 at the end of the body and -1 on failure. Between calls
// inChunk_ tells whether the next input is chunk data or a size line.
std::int64_t Connection::readBody(char* buffer, std::size_t size) {
    if (x_.bodyDone) return 0;
    if (x_.chunkedBody && !inChunk_) {
        std::optional<std::string> line = readLine(4096);
        if (!line) return -1;
        std::string_view text(*line);
        // Anything after a semicolon is a chunk extension and is dropped: "1a;x=y" leaves "1a",
        // which is 1 * 16 + 10 = 26 bytes.
        if (std::size_t semicolon = text.find(';'); semicolon != std::string_view::npos) text = text.substr(0, semicolon);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
        // 16 hex digits exactly fill the unsigned 64 bits, so the sum cannot overflow; the later
        // check keeps it within the signed range of chunkLeft_.
        if (text.empty() || text.size() > 16) return -1;
        std::uint64_t value = 0;
        for (char c : text) {
            int digit = (c >= '0' && c <= '9') ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (digit < 0) return -1;
            value = value * 16 + static_cast<std::uint64_t>(digit);
        }
        if (value > static_cast<std::uint64_t>(INT64_MAX)) return -1;
        if (value == 0) {
            // The last chunk: skip trailer fields up to the empty line.
            for (;;) {
                std::optional<std::string> trailer = readLine(4096);
                if (!trailer) return -1;
                if (trailer->empty()) break;
            }
            x_.bodyDone = true;
            return 0;
        }
        chunkLeft_ = static_cast<std::int64_t>(value);
        inChunk_ = true;
    }
    std::int64_t& left = x_.chunkedBody ? chunkLeft_ : x_.bodyLeft;
    if (input_.empty() && !receiveMore(16384)) return -1;
    // The smallest of three bounds: the caller's room, what has arrived, and what is left, so the
    // copy cannot run into the next chunk or request. None of them is zero at this point, so a
    // result of 0 keeps its meaning as the end.
    std::size_t take = std::min({size, input_.size(), static_cast<std::size_t>(std::min<std::int64_t>(left, INT32_MAX))});
    std::memcpy(buffer, input_.data(), take);
    input_.erase(0, take);
    left -= static_cast<std::int64_t>(take);
    if (left == 0) {
        if (x_.chunkedBody) {
            // The line end after the data is consumed right away, so that the next call starts at
            // a size line. The body is not done yet: that takes the chunk of size zero.
            std::optional<std::string> end = readLine(2);
            if (!end || !end->empty()) return -1;  // a chunk must end in its line break
            inChunk_ = false;
        } else {
            x_.bodyDone = true;
        }
    }
    return static_cast<std::int64_t>(take);
}

Connection::BodyEnd Connection::discardBody(std::int64_t limit) {
    // A declared length at or over the limit is refused before a single byte is read; a chunked
    // body shows its size only as it is read, so it is measured in the loop.
    if (!x_.chunkedBody && x_.bodyLeft >= limit) return BodyEnd::tooLarge;
    char buffer[16384];
    std::int64_t dropped = 0;
    while (!x_.bodyDone) {
        if (dropped > limit) return BodyEnd::tooLarge;
        std::int64_t n = readBody(buffer, sizeof buffer);
        if (n < 0) return BodyEnd::failed;
        dropped += n;
    }
    return dropped > limit ? BodyEnd::tooLarge : BodyEnd::done;
}

}  // namespace tovamere::web
