#pragma once
// Where a page's addition goes: before its last "</body>".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tovamere::site {

inline constexpr std::string_view insertionMarker = "</body>";

// Reads exactly `size` bytes at `offset` into `into`; false when it cannot.
using ReadAt = std::function<bool(char* into, std::size_t size, std::int64_t offset)>;

// Where the last marker of a page of `size` bytes starts, or `size` when it
// has none; nullopt when a read fails. The page is not parsed: the last
// marker written exactly so is the place. It is searched from the end, a
// block at a time, so that a large page costs one block of memory.
std::optional<std::int64_t> findLastMarker(std::int64_t size, const ReadAt& readAt,
                                           std::size_t blockSize = 64 * 1024);

}  // namespace tovamere::site
