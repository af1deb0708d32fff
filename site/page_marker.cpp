#include "site/page_marker.h"

#include <algorithm>
#include <vector>

namespace tovamere::site {

std::optional<std::int64_t> findLastMarker(std::int64_t size, const ReadAt& readAt, std::size_t blockSize) {
    blockSize = std::max(blockSize, std::size_t{1});
    // Room for a block and the first bytes of the block after it, so that a
    // marker may straddle the two.
    const std::size_t overlap = insertionMarker.size() - 1;
    std::vector<char> block(blockSize + overlap);
    std::int64_t end = size;
    std::size_t carried = 0;
    while (end > 0) {
        const std::int64_t start = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(blockSize));
        const auto length = static_cast<std::size_t>(end - start);
        std::copy_backward(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(carried),
                           block.begin() + static_cast<std::ptrdiff_t>(length + carried));
        if (!readAt(block.data(), length, start)) return std::nullopt;
        const std::string_view text(block.data(), length + carried);
        if (const std::size_t at = text.rfind(insertionMarker); at != std::string_view::npos) {
            return start + static_cast<std::int64_t>(at);
        }
        // The first bytes of what has been searched so far, which a marker
        // ending in the next block down may still need (small blocks: several).
        carried = std::min(length + carried, overlap);
        end = start;
    }
    return size;
}

}  // namespace tovamere::site
