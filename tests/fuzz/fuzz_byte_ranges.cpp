// Any Range value against any file size: every range lies inside the file,
// and the counted multipart size is the size of the body built.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "site/ranges.h"

using namespace tovamere::site;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t fileSize = 0;
    std::memcpy(&fileSize, data, 4);
    const std::string_view value(reinterpret_cast<const char*>(data) + 4, size - 4);
    const RangeOutcome outcome = parseByteRanges(value, fileSize);
    if (outcome.kind != RangeOutcome::Kind::ranges) return 0;
    for (const ByteRange& range : outcome.ranges) {
        if (range.start < 0 || range.length <= 0 || range.start + range.length > fileSize) __builtin_trap();
    }
    if (outcome.ranges.size() > 1 && outcome.ranges.size() < 64 && !exceedsSize(outcome.ranges, fileSize)) {
        const std::string boundary(60, 'b');
        std::int64_t built = static_cast<std::int64_t>(closingDelimiter(boundary).size());
        for (std::size_t i = 0; i < outcome.ranges.size(); ++i) {
            built += static_cast<std::int64_t>(partHead(boundary, i, outcome.ranges[i], fileSize, "text/plain").size()) +
                     outcome.ranges[i].length;
        }
        if (built != multipartSize(outcome.ranges, fileSize, "text/plain")) __builtin_trap();
    }
    return 0;
}
