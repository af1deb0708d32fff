#include "http/socket_output.h"

#include <algorithm>
#include <cassert>

namespace tovamere::http {

using platform::Async;
using platform::SendFileOutcome;
using platform::then;

Async<bool> SocketOutput::send(std::span<const std::string_view> pieces, Push push) {
    const std::size_t size = platform::byteCount(pieces);
    // Kept for more, or sent at once after what is kept: a small answer
    // pushed whole (head and body) is not copied here at all.
    if (push == Push::later && buffer_.size() + size <= capacity) {
        for (std::string_view piece : pieces) buffer_.append(piece);
        return true;
    }
    if (size == 0 && buffer_.empty()) return true;
    return sendWithBuffer(pieces);
}

Async<bool> SocketOutput::sendWithBuffer(std::span<const std::string_view> pieces) {
    assert(pieces.size() < sending_.size());
    // One send at a time: every caller awaits the last one first.
    assert(sending_[0].data() == nullptr);
    sending_[0] = buffer_;
    std::copy(pieces.begin(), pieces.end(), sending_.begin() + 1);
    const std::span<const std::string_view> all(sending_.data(), pieces.size() + 1);
    return then(socket_.send(all, cancellation_.sendLimits()), [this](bool ok) { return Async<bool>(sent(ok)); });
}

bool SocketOutput::sent(bool ok) {
    sending_ = {};
    buffer_.clear();
    if (!ok) cancellation_.fire();
    return ok;
}

Async<SendFileOutcome> SocketOutput::sendFile(platform::File& file, std::int64_t offset, std::int64_t length) {
    // What the buffer holds (the head) leaves in the file's first segment,
    // not in a short one of its own that wakes the client once more.
    socket_.holdPartialSegments();
    return then(push(), [this, &file, offset, length](bool pushed) -> Async<SendFileOutcome> {
        if (!pushed) return SendFileOutcome{0, true};
        const platform::SendLimits limits = cancellation_.sendLimits();
        return then(socket_.sendFile(file, offset, length, limits), [this](SendFileOutcome outcome) {
            if (outcome.failed) sent(false);
            return Async<SendFileOutcome>(outcome);
        });
    });
}

}  // namespace tovamere::http
