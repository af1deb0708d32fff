// Any decoded URL path: what it maps to stays below the served folder and
// holds nothing a system could read as a way out or a device.

#include <cstdint>
#include <string>
#include <string_view>

#include "site/open_in_folder.h"

namespace {

bool neverADevice(std::string_view) { return false; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const std::string relative =
        tovamere::site::servedRelativePath(tovamere::site::SitePath::of(path), neverADevice);
    if (relative.empty() || relative == ".") return 0;
    if (relative.front() == '/' || relative.back() == '/') __builtin_trap();
    if (relative.find_first_of(std::string_view(":\\\0", 3)) != std::string::npos) __builtin_trap();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relative.find('/', start);
        const std::string_view element = std::string_view(relative).substr(start, end - start);
        if (element.empty() || element == "." || element == "..") __builtin_trap();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return 0;
}
