// Any bytes as a chunked body, fed whole and then in pieces whose sizes the
// input chooses: both ways find the same data, end and fault, and no step
// takes more than it was given.

#include <cstdint>
#include <string>
#include <string_view>

#include "http/chunked_body.h"

using namespace tovamere::http;

namespace {

struct Result {
    std::string data;
    ChunkedBody::Stage stage;
    std::size_t consumed;
};

Result decode(std::string_view input, std::size_t piece) {
    ChunkedBody body;
    Result result{"", ChunkedBody::Stage::sizeLine, 0};
    std::size_t offered = 0;  // bytes handed to the decoder so far
    while (body.stage != ChunkedBody::Stage::done && body.stage != ChunkedBody::Stage::bad) {
        if (result.consumed == offered) {
            if (offered == input.size()) break;
            offered = std::min(input.size(), offered + piece);
        }
        const std::string_view window = input.substr(result.consumed, offered - result.consumed);
        const ChunkedStep step = decodeChunked(body, window);
        if (step.consumed > window.size() || step.data.size() > step.consumed) __builtin_trap();
        if (step.consumed == 0 && body.stage != ChunkedBody::Stage::done && body.stage != ChunkedBody::Stage::bad) {
            __builtin_trap();  // no progress on a non-empty window
        }
        result.data.append(step.data);
        result.consumed += step.consumed;
    }
    result.stage = body.stage;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = data[0] % 16 + 1;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Result whole = decode(input, input.size() + 1);
    const Result pieces = decode(input, piece);
    if (whole.stage != pieces.stage || whole.data != pieces.data) __builtin_trap();
    if (whole.stage == ChunkedBody::Stage::done && whole.consumed != pieces.consumed) __builtin_trap();
    return 0;
}
