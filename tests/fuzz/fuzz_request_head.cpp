// Any bytes: the head parser must not crash, must agree with itself when the
// same bytes arrive in pieces, and must hand out only what it was given.

#include <cstdint>
#include <string_view>

#include "http/request_head.h"
#include "http/routes.h"

using namespace tovamere::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const HeadParse whole = parseRequestHead(bytes);

    std::size_t scanned = 0;
    HeadParse pieces;
    const std::size_t step = size % 13 + 1;
    for (std::size_t n = 0;; n = std::min(n + step, size)) {
        pieces = parseRequestHead(bytes.substr(0, n), scanned);
        if (pieces.kind != HeadParse::Kind::needMore || n == size) break;
    }
    if (pieces.kind != whole.kind) __builtin_trap();
    if (whole.kind == HeadParse::Kind::complete) {
        if (pieces.consumed != whole.consumed || whole.consumed > size) __builtin_trap();
        if (pieces.head.path != whole.head.path || pieces.head.fields.size() != whole.head.fields.size()) {
            __builtin_trap();
        }
        // Canonical paths are a fixed point of their own cleaning.
        const std::string canonical = canonicalPath(whole.head.path);
        if (canonicalPath(canonical) != canonical || canonical.empty() || canonical[0] != '/') __builtin_trap();
    }
    if (whole.kind == HeadParse::Kind::rejected && pieces.answer != whole.answer) __builtin_trap();
    return 0;
}
