// Any page, searched from the end in blocks of any size: the same place as
// a search of the whole page at once, and a failing read is reported.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "site/page_marker.h"

using namespace tovamere::site;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t block = data[0] % 32 + 1;
    const std::string_view page(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto pageSize = static_cast<std::int64_t>(page.size());
    auto readAt = [&](char* into, std::size_t count, std::int64_t offset) {
        if (offset < 0 || offset + static_cast<std::int64_t>(count) > pageSize) __builtin_trap();
        std::memcpy(into, page.data() + offset, count);
        return true;
    };
    const std::size_t whole = page.rfind(insertionMarker);
    const std::int64_t expected = whole == std::string_view::npos ? pageSize : static_cast<std::int64_t>(whole);
    const std::optional<std::int64_t> found = findLastMarker(pageSize, readAt, block);
    if (!found || *found != expected) __builtin_trap();
    if (pageSize > 0 && findLastMarker(pageSize, [](char*, std::size_t, std::int64_t) { return false; }, block)) {
        __builtin_trap();
    }
    return 0;
}
