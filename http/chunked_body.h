#pragma once
// Decoding a chunked request body: a pure function over the bytes received
// so far, resumable at any byte, with no I/O.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovamere::http {

struct ChunkedBody {
    enum class Stage { sizeLine, data, dataEnd, trailer, done, bad };
    Stage stage = Stage::sizeLine;
    std::int64_t chunkLeft = 0;  // data: bytes of the current chunk still to come
    std::string line;            // the line read so far (no line break)
};

struct ChunkedStep {
    std::size_t consumed = 0;  // bytes of the input taken
    std::string_view data;     // body bytes among them, a part of the input
};

// Takes bytes from the front of `input` until it has found a piece of body
// data, the end of the body (stage done), a fault (stage bad) or the end of
// the input. Size lines hold 1-16 hexadecimal digits (at most 2^63 - 1), may
// carry extensions after ";" and end in CRLF or LF; each chunk's data ends in
// a line break; trailer fields after the last chunk are skipped. A line longer
// than 4,096 bytes is a fault.
ChunkedStep decodeChunked(ChunkedBody& body, std::string_view input);

}  // namespace tovamere::http
