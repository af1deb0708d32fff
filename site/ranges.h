#pragma once
// Byte ranges of file answers (RFC 9110, section 14): the Range header, the
// Content-Range values and the framing of multipart/byteranges bodies.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovamere::site {

struct ByteRange {
    std::int64_t start = 0;   // offset of the first byte
    std::int64_t length = 0;  // number of bytes; the last is start + length - 1
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

inline constexpr std::string_view invalidRangeMessage = "invalid range";
inline constexpr std::string_view noOverlapMessage = "invalid range: failed to overlap";

struct RangeOutcome {
    enum class Kind { ranges, invalid, noOverlap };
    Kind kind = Kind::ranges;
    std::vector<ByteRange> ranges;  // in the request's order; empty: the whole file
};

// Reads a Range value ("bytes=0-99,-100") against a file of `size` bytes.
// Ranges are neither sorted nor merged.
RangeOutcome parseByteRanges(std::string_view value, std::int64_t size);

// True when the ranges ask for more bytes than the file has; such a request
// is answered with the whole file instead.
bool exceedsSize(std::span<const ByteRange> ranges, std::int64_t size);

// "bytes 0-99/1000"
std::string contentRange(const ByteRange& range, std::int64_t size);

// Boundaries are always 60 hexadecimal digits (30 random bytes), so the body's
// size does not depend on the one drawn.
inline constexpr std::size_t boundaryRandomBytes = 30;
std::string boundaryText(std::span<const std::uint8_t, boundaryRandomBytes> random);

// The framing of a multipart/byteranges body: what goes before part `index`
// (its delimiter and header lines) and after the last part.
std::string partHead(std::string_view boundary, std::size_t index, const ByteRange& range, std::int64_t size,
                     std::string_view contentType);
std::string closingDelimiter(std::string_view boundary);

// The exact size of the multipart body for these ranges, counted without
// building it.
std::int64_t multipartSize(std::span<const ByteRange> ranges, std::int64_t size, std::string_view contentType);

}  // namespace tovamere::site
