#include "site/ranges.h"

#include <charconv>
#include <limits>

#include "http/ascii.h"

namespace tovamere::site {

namespace {

// A non-negative decimal within 64 bits, optionally with a leading "+".
bool parseCount(std::string_view text, std::int64_t& value) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && value >= 0;
}

}  // namespace

RangeOutcome parseByteRanges(std::string_view value, std::int64_t size) {
    using Kind = RangeOutcome::Kind;
    RangeOutcome outcome;
    if (value.empty()) return outcome;
    constexpr std::string_view unit = "bytes=";
    if (!value.starts_with(unit)) return {Kind::invalid, {}};
    value.remove_prefix(unit.size());

    bool someOutside = false;
    for (;;) {
        std::size_t comma = value.find(',');
        std::string_view piece = http::trimBlanks(value.substr(0, comma));
        if (!piece.empty()) {
            std::size_t dash = piece.find('-');
            if (dash == std::string_view::npos) return {Kind::invalid, {}};
            std::string_view first = http::trimBlanks(piece.substr(0, dash));
            std::string_view last = http::trimBlanks(piece.substr(dash + 1));
            if (first.empty()) {
                // The last n bytes.
                std::int64_t n = 0;
                if (last.empty() || last.front() == '-' || !parseCount(last, n)) return {Kind::invalid, {}};
                if (n > size) n = size;
                if (n == 0) {
                    someOutside = true;
                } else {
                    outcome.ranges.push_back(ByteRange{size - n, n});
                }
            } else {
                std::int64_t start = 0;
                if (!parseCount(first, start)) return {Kind::invalid, {}};
                if (start >= size) {
                    // Past the end: the end of the piece no longer matters.
                    someOutside = true;
                } else {
                    std::int64_t end = size - 1;
                    if (!last.empty()) {
                        if (!parseCount(last, end) || end < start) return {Kind::invalid, {}};
                        if (end >= size) end = size - 1;
                    }
                    outcome.ranges.push_back(ByteRange{start, end - start + 1});
                }
            }
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    if (someOutside && outcome.ranges.empty()) return {Kind::noOverlap, {}};
    return outcome;
}

bool exceedsSize(std::span<const ByteRange> ranges, std::int64_t size) {
    // Compares against what is left of the size, so the sum cannot overflow.
    std::int64_t sum = 0;
    for (const ByteRange& range : ranges) {
        if (range.length > size - sum) return true;
        sum += range.length;
    }
    return false;
}

std::string contentRange(const ByteRange& range, std::int64_t size) {
    // Built in one allocation: this runs for every ranged answer.
    std::string text;
    text.reserve(sizeof "bytes " + 3 * 20 + 2);
    text += "bytes ";
    const auto append = [&text](std::int64_t value) {
        char digits[20];
        text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    };
    append(range.start);
    text += '-';
    append(range.start + range.length - 1);
    text += '/';
    append(size);
    return text;
}

std::string boundaryText(std::span<const std::uint8_t, boundaryRandomBytes> random) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * random.size());
    for (std::uint8_t byte : random) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

std::string partHead(std::string_view boundary, std::size_t index, const ByteRange& range, std::int64_t size,
                     std::string_view contentType) {
    std::string head(index == 0 ? "--" : "\r\n--");
    head += boundary;
    head += "\r\nContent-Range: ";
    head += contentRange(range, size);
    head += "\r\nContent-Type: ";
    head += contentType;
    head += "\r\n\r\n";
    return head;
}

std::string closingDelimiter(std::string_view boundary) {
    std::string closing("\r\n--");
    closing += boundary;
    closing += "--\r\n";
    return closing;
}

std::int64_t multipartSize(std::span<const ByteRange> ranges, std::int64_t size, std::string_view contentType) {
    const std::string boundary(2 * boundaryRandomBytes, '0');
    std::int64_t total = static_cast<std::int64_t>(closingDelimiter(boundary).size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        total += static_cast<std::int64_t>(partHead(boundary, i, ranges[i], size, contentType).size());
        total += ranges[i].length;
    }
    return total;
}

}  // namespace tovamere::site
