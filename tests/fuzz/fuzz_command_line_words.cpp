// Any command-line text splits by the Windows rules without fault; any words,
// quoted the Windows way and joined, split back into the same words.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line_words.h"
#include "platform/launch_rules.h"

using namespace tovamere::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> split = splitCommandLine(bytes);
    if (splitCommandLine(windowsCommandLine(split)) != split) __builtin_trap();

    // The same bytes as words of their own, NUL-separated.
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= size;) {
        const std::size_t end = std::min(bytes.find('\0', start), size);
        words.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    if (splitCommandLine(windowsCommandLine(words)) != words) __builtin_trap();
    return 0;
}
