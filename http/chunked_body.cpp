#include "http/chunked_body.h"

#include <algorithm>

#include "http/ascii.h"

namespace tovamere::http {

namespace {

constexpr std::size_t lineLimit = 4096;

// The chunk size of a size line (without its line break), or -1.
std::int64_t chunkSize(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = line.substr(0, line.find(';'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.size() > 16) return -1;
    std::uint64_t value = 0;
    for (char c : line) {
        const int digit = hexDigitValue(c);
        if (digit < 0) return -1;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(value);
}

bool isEmptyLine(std::string_view line) { return line.empty() || line == "\r"; }

// A complete line, in the stage that was reading it: the stage that follows.
ChunkedBody::Stage afterLine(ChunkedBody& body) {
    switch (body.stage) {
        case ChunkedBody::Stage::sizeLine: {
            const std::int64_t size = chunkSize(body.line);
            if (size < 0) return ChunkedBody::Stage::bad;
            body.chunkLeft = size;
            return size == 0 ? ChunkedBody::Stage::trailer : ChunkedBody::Stage::data;
        }
        case ChunkedBody::Stage::dataEnd:
            return isEmptyLine(body.line) ? ChunkedBody::Stage::sizeLine : ChunkedBody::Stage::bad;
        case ChunkedBody::Stage::trailer:
            return isEmptyLine(body.line) ? ChunkedBody::Stage::done : ChunkedBody::Stage::trailer;
        default:
            return body.stage;
    }
}

}  // namespace

ChunkedStep decodeChunked(ChunkedBody& body, std::string_view input) {
    ChunkedStep step;
    while (step.consumed < input.size()) {
        switch (body.stage) {
            case ChunkedBody::Stage::done:
            case ChunkedBody::Stage::bad:
                return step;
            case ChunkedBody::Stage::data: {
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::int64_t>(body.chunkLeft, static_cast<std::int64_t>(input.size() - step.consumed)));
                step.data = input.substr(step.consumed, take);
                step.consumed += take;
                body.chunkLeft -= static_cast<std::int64_t>(take);
                if (body.chunkLeft == 0) body.stage = ChunkedBody::Stage::dataEnd;
                return step;
            }
            case ChunkedBody::Stage::sizeLine:
            case ChunkedBody::Stage::dataEnd:
            case ChunkedBody::Stage::trailer: {
                // The line break after a chunk's data allows only an optional CR.
                const std::size_t limit = body.stage == ChunkedBody::Stage::dataEnd ? 1 : lineLimit;
                const std::string_view rest = input.substr(step.consumed);
                const std::size_t end = rest.find('\n');
                const std::string_view piece = rest.substr(0, end);
                if (body.line.size() + piece.size() > limit) {
                    body.stage = ChunkedBody::Stage::bad;
                    return step;
                }
                body.line.append(piece);
                if (end == std::string_view::npos) {
                    step.consumed = input.size();
                    return step;
                }
                step.consumed += end + 1;
                body.stage = afterLine(body);
                body.line.clear();
                break;
            }
        }
    }
    return step;
}

}  // namespace tovamere::http
