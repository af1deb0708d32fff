#include "http/response.h"

#include <cassert>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/fs.h"
#include "http/ascii.h"
#include "http/log.h"

namespace tovamere::http {

using platform::Async;
using platform::Task;
using platform::then;

RequestTerms termsOf(const RequestHead& head) {
    RequestTerms terms;
    terms.isHead = head.method == "HEAD";
    terms.atLeast11 = head.atLeast11();
    const std::string_view connection = firstFieldValue(head, "Connection");
    terms.wantsClose = listHasToken(connection, "close");
    terms.wantsKeepAlive10 = !terms.atLeast11 && listHasToken(connection, "keep-alive");
    const bool hasBody = head.chunked || head.contentLength > 0;
    terms.expectsContinue = terms.atLeast11 && hasBody && listHasToken(firstFieldValue(head, "Expect"), "100-continue");
    terms.mustClose = head.h2Preface;
    return terms;
}

// ---- Spares ----

std::unique_ptr<char[]> ResponseSpares::takeBodyBuffer() {
    if (bodies_.empty()) return std::make_unique_for_overwrite<char[]>(bodyBufferSize);
    std::unique_ptr<char[]> bytes = std::move(bodies_.back());
    bodies_.pop_back();
    return bytes;
}

void ResponseSpares::giveBodyBuffer(std::unique_ptr<char[]> bytes) {
    if (bodies_.size() < kept) bodies_.push_back(std::move(bytes));
}

HeaderMap ResponseSpares::takeFields() {
    if (fields_.empty()) return {};
    HeaderMap fields = std::move(fields_.back());
    fields_.pop_back();
    return fields;
}

void ResponseSpares::giveFields(HeaderMap fields) {
    if (fields_.size() >= kept) return;
    fields.clear();
    fields_.push_back(std::move(fields));
}

std::string ResponseSpares::takeText() {
    if (texts_.empty()) return {};
    std::string text = std::move(texts_.back());
    texts_.pop_back();
    return text;
}

void ResponseSpares::giveText(std::string text) {
    if (texts_.size() >= kept) return;
    text.clear();
    texts_.push_back(std::move(text));
}

// ---- The response ----

Response::Response(ResponseSink sink, RequestTerms terms, ResponseSpares& spares, HttpDateCache& dates,
                   BodyGate& requestBody)
    : sink_(sink),
      terms_(terms),
      spares_(spares),
      dates_(dates),
      requestBody_(requestBody),
      fields_(spares.takeFields()),
      head_(spares.takeText()) {
    assert(sink_.send && sink_.sendFile);
}

Response::~Response() {
    spares_.giveFields(std::move(fields_));
    spares_.giveText(std::move(head_));
    if (body_) spares_.giveBodyBuffer(std::move(body_));
}

void Response::setStatus(int code) {
    if (stage_ != Stage::open) return;
    if (code < 100 || code > 999) throw std::invalid_argument("invalid status code " + std::to_string(code));
    status_ = code;
    stage_ = Stage::statusFixed;
    if (const std::string* length = fields_.getCanonical("Content-Length")) {
        if (std::optional<std::int64_t> value = parseContentLength(*length)) {
            declaredLength_ = *value;
        } else {
            logEntry("http: invalid Content-Length of \"" + *length + "\"");
            fields_.remove("Content-Length");
        }
    }
}

bool Response::admits(std::int64_t size) const {
    return bodyAllowedForStatus(status_) && (declaredLength_ == -1 || written_ + size <= declaredLength_);
}

char* Response::bodyBuffer() {
    if (!body_) body_ = spares_.takeBodyBuffer();
    return body_.get();
}

namespace {

// Takes bytes from the front of body parts, reading file parts as it goes.
struct PartCursor {
    std::span<const BodyPart> parts;
    std::size_t part = 0;
    std::int64_t within = 0;

    // Moves `count` bytes into `into` (with no `into`, only counts them);
    // false when a file part cannot be read or ends early.
    bool take(char* into, std::size_t count) {
        while (count > 0) {
            const BodyPart& current = parts[part];
            const auto here = static_cast<std::size_t>(
                std::min<std::int64_t>(current.size() - within, static_cast<std::int64_t>(count)));
            if (into != nullptr && here > 0) {
                if (current.file == nullptr) {
                    std::memcpy(into, current.bytes.data() + within, here);
                } else if (!platform::readExactlyAt(*current.file, into, here, current.offset + within)) {
                    return false;
                }
                into += here;
            }
            count -= here;
            within += static_cast<std::int64_t>(here);
            if (within == current.size()) {
                ++part;
                within = 0;
            }
        }
        return true;
    }

    // The parts not yet taken, the current one shortened to what is left.
    std::vector<BodyPart> rest() const {
        std::vector<BodyPart> left(parts.begin() + static_cast<std::ptrdiff_t>(part), parts.end());
        if (!left.empty() && within > 0) {
            BodyPart& first = left.front();
            if (first.file != nullptr) {
                first.offset += within;
                first.length -= within;
            } else {
                first.bytes.remove_prefix(static_cast<std::size_t>(within));
            }
        }
        return left;
    }
};

std::int64_t totalSize(std::span<const BodyPart> parts) {
    std::int64_t total = 0;
    for (const BodyPart& part : parts) total += part.size();
    return total;
}

}  // namespace

bool Response::buffer(std::span<const BodyPart> parts, std::size_t size) {
    assert(size <= room());
    // HEAD: counted, never read.
    PartCursor cursor{parts};
    if (!cursor.take(terms_.isHead ? nullptr : bodyBuffer() + buffered_, size)) return false;
    buffered_ += size;
    written_ += static_cast<std::int64_t>(size);
    return true;
}

Async<WriteResult> Response::write(std::string_view bytes) {
    const BodyPart part = BodyPart::fromBytes(bytes);
    return write(std::span<const BodyPart>(&part, 1));
}

Async<WriteResult> Response::writeFile(platform::File& file, std::int64_t offset, std::int64_t length) {
    const BodyPart part = BodyPart::fromFile(file, offset, length);
    return write(std::span<const BodyPart>(&part, 1));
}

// Every kind of write comes here, so that a handler's mistake (bytes for a
// status without a body, bytes beyond its declared length) is refused the
// same way, before anything is counted.
Async<WriteResult> Response::write(std::span<const BodyPart> parts) {
    assert(stage_ != Stage::finished);
    if (stage_ == Stage::open) setStatus(200);
    const std::int64_t total = totalSize(parts);
    if (total == 0) return WriteResult{0, !cutShort_};
    if (!admits(total)) return WriteResult{0, false};
    if (static_cast<std::uint64_t>(total) <= room()) {
        if (!buffer(parts, static_cast<std::size_t>(total))) return WriteResult{0, false};
        return WriteResult{static_cast<std::size_t>(total), !cutShort_};
    }
    // The parts are copied: the caller's may be gone by the time the wait ends.
    return writeThrough(std::vector<BodyPart>(parts.begin(), parts.end()), total);
}

// Bytes that do not fit: the buffer is topped up and handed over, then the
// rest goes into the empty buffer, or is handed over whole when it is larger
// than that, as one piece.
Task<WriteResult> Response::writeThrough(std::vector<BodyPart> parts, std::int64_t total) {
    PartCursor cursor{parts};
    auto left = static_cast<std::size_t>(total);
    if (buffered_ > 0) {
        const std::size_t topUp = room();
        if (!buffer(parts, topUp)) co_return WriteResult{0, false};
        cursor.take(nullptr, topUp);
        left -= topUp;
        (void)co_await sendHeadIfDue(false);
        (void)co_await handOverBuffer(false, Push::later);
        if (left <= room()) {
            if (!buffer(cursor.rest(), left)) co_return WriteResult{topUp, false};
            co_return WriteResult{static_cast<std::size_t>(total), !cutShort_};
        }
    }
    written_ += static_cast<std::int64_t>(left);
    const bool handedOver = co_await handOverParts(cursor.rest(), static_cast<std::int64_t>(left));
    co_return WriteResult{static_cast<std::size_t>(total), handedOver};
}

Async<bool> Response::flush() {
    assert(stage_ != Stage::finished);
    if (stage_ == Stage::open) setStatus(200);
    return then(sendHeadIfDue(false), [this](bool) {
        return then(handOverBuffer(false, Push::now), [this](bool ok) {
            // A stream between its writes keeps no buffer.
            if (body_) spares_.giveBodyBuffer(std::move(body_));
            return Async<bool>(ok);
        });
    });
}

Async<bool> Response::finish() {
    assert(stage_ != Stage::finished);
    if (stage_ == Stage::open) setStatus(200);
    if (stage_ == Stage::statusFixed) {
        // The head and the whole body leave in one hand-over, without a
        // copy of either into the sink's buffer.
        if (std::optional<FramingDecision> decision = headDecision(true)) {
            writeHead(std::move(*decision));
            return handOverBuffer(true, Push::now, true);
        }
    }
    return then(sendHeadIfDue(true), [this](bool) { return handOverBuffer(true, Push::now); });
}

bool Response::allowsNextRequest() const {
    assert(stage_ == Stage::finished);
    if (decision_.closeAfterReply || cutShort_) return false;
    // A body other than the one its length announced leaves the stream out of step.
    return terms_.isHead || declaredLength_ == -1 || !bodyAllowedForStatus(status_) || declaredLength_ == written_;
}

// ---- The head ----

FramingInput Response::framingInput(bool handlerDone, UnreadBody unread) const {
    FramingInput input;
    input.status = status_;
    input.isHead = terms_.isHead;
    input.atLeast11 = terms_.atLeast11;
    input.handlerDone = handlerDone;
    input.buffered = buffered_;
    input.declaredLength = declaredLength_;
    input.wantsKeepAlive10 = terms_.wantsKeepAlive10;
    input.wantsClose = terms_.wantsClose;
    // A body announced with 100-continue and never asked for: the client may
    // never send it, so the connection cannot go on.
    input.forcedClose = terms_.mustClose || unread == UnreadBody::broken ||
                        (terms_.expectsContinue && unread != UnreadBody::none);
    input.bodyTooLarge = unread == UnreadBody::tooLarge;
    return input;
}

Async<bool> Response::sendHeadIfDue(bool handlerDone) {
    if (stage_ == Stage::headSent) return !cutShort_;
    assert(stage_ == Stage::statusFixed);
    if (std::optional<FramingDecision> decision = headDecision(handlerDone)) {
        return sendDecidedHead(std::move(*decision));
    }
    return sendHeadOnceBodyDropped(handlerDone);
}

std::optional<FramingDecision> Response::headDecision(bool handlerDone) const {
    const UnreadBody unread = requestBody_.unread();
    FramingDecision decision = decideFraming(fields_, framingInput(handlerDone, unread));
    if (decision.closeAfterReply || unread != UnreadBody::some) return decision;
    return std::nullopt;
}

// An answer on a connection that goes on waits until the rest of the request
// body has been dropped; the framing is decided anew after it.
Task<bool> Response::sendHeadOnceBodyDropped(bool handlerDone) {
    const UnreadBody left = co_await requestBody_.drop();
    co_return co_await sendDecidedHead(decideFraming(fields_, framingInput(handlerDone, left)));
}

void Response::writeHead(FramingDecision decision) {
    assert(stage_ == Stage::statusFixed);
    head_.clear();
    appendHead(head_, terms_.atLeast11, status_, fields_, decision, dates_.now());
    decision_ = std::move(decision);
    stage_ = Stage::headSent;
}

Async<bool> Response::sendDecidedHead(FramingDecision decision) {
    writeHead(std::move(decision));
    pieces_[0] = head_;
    return sent(sink_.send(sink_.target, std::span(pieces_.data(), 1), Push::later));
}

// ---- The body ----

std::string_view Response::chunkSizeLine(std::int64_t size) {
    char* end = std::to_chars(chunkSizeLine_.data(), chunkSizeLine_.data() + 16, size, 16).ptr;
    *end++ = '\r';
    *end++ = '\n';
    return std::string_view(chunkSizeLine_.data(), static_cast<std::size_t>(end - chunkSizeLine_.data()));
}

Async<bool> Response::handOverBuffer(bool last, Push push, bool withHead) {
    assert(stage_ == Stage::headSent);
    const bool carriesBody = !terms_.isHead && decision_.framing != Framing::none;
    const bool chunked = carriesBody && decision_.framing == Framing::chunked;
    std::size_t count = 0;
    if (withHead) pieces_[count++] = head_;
    if (carriesBody && buffered_ > 0) {
        const std::string_view bytes(body_.get(), buffered_);
        if (chunked) pieces_[count++] = chunkSizeLine(static_cast<std::int64_t>(buffered_));
        pieces_[count++] = bytes;
        if (chunked) pieces_[count++] = "\r\n";
    }
    // The buffer is free again once the sink has the bytes, which it has
    // before this result is in: every caller awaits it before writing on.
    buffered_ = 0;
    if (last) {
        if (chunked) pieces_[count++] = "0\r\n\r\n";
        stage_ = Stage::finished;
    }
    if (count == 0 && push == Push::later) return !cutShort_;
    return sent(sink_.send(sink_.target, std::span(pieces_.data(), count), push));
}

Task<bool> Response::handOverParts(std::vector<BodyPart> parts, std::int64_t total) {
    (void)co_await sendHeadIfDue(false);
    // HEAD, or a status without a body: counted, never sent.
    if (terms_.isHead || decision_.framing == Framing::none) co_return !cutShort_;
    const bool chunked = decision_.framing == Framing::chunked;
    if (chunked) {
        const std::string_view line = chunkSizeLine(total);
        (void)co_await sent(sink_.send(sink_.target, std::span(&line, 1), Push::later));
    }
    for (const BodyPart& part : parts) {
        if (cutShort_) co_return false;
        if (part.size() == 0) continue;
        if (part.file == nullptr) {
            (void)co_await sent(sink_.send(sink_.target, std::span(&part.bytes, 1), Push::later));
            continue;
        }
        const platform::SendFileOutcome outcome =
            co_await sink_.sendFile(sink_.target, *part.file, part.offset, part.length);
        // A file that ended early leaves the answer short of what its
        // framing promised: the connection cannot go on.
        if (outcome.failed) cutShort_ = true;
    }
    if (chunked && !cutShort_) {
        static constexpr std::string_view lineEnd = "\r\n";
        (void)co_await sent(sink_.send(sink_.target, std::span(&lineEnd, 1), Push::later));
    }
    co_return !cutShort_;
}

Async<bool> Response::sent(Async<bool> sending) {
    if (sending.await_ready()) return noteSent(sending.await_resume());
    return then(std::move(sending), [this](bool ok) { return Async<bool>(noteSent(ok)); });
}

bool Response::noteSent(bool ok) {
    if (!ok) cutShort_ = true;
    return !cutShort_;
}

Task<WriteResult> respondWithError(Response& response, int status, std::string_view text) {
    // Once a status is fixed, only the text goes.
    if (response.status() == 0) {
        HeaderMap& headers = response.headers();
        headers.remove("Content-Length");
        headers.setCanonical("Content-Type", "text/plain; charset=utf-8");
        headers.setCanonical("X-Content-Type-Options", "nosniff");
        response.setStatus(status);
    }
    std::string body(text);
    body += '\n';
    co_return co_await response.write(body);
}

}  // namespace tovamere::http
