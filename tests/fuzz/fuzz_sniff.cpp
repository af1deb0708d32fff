// Any file start: sniffing names a type, looks at no byte beyond the sniff
// length, and finds HTML after any amount of leading white space.

#include <cstdint>
#include <string>
#include <string_view>

#include "site/sniff.h"

using namespace tovamere::site;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view type = sniffContentType(bytes);
    if (type.empty()) __builtin_trap();
    // Only the first bytes count: what follows them changes nothing.
    std::string longer(bytes.substr(0, sniffLength));
    longer.resize(sniffLength, '\0');
    longer += "\xff<html>";
    if (size >= sniffLength && sniffContentType(longer) != type) __builtin_trap();
    // HTML tags are tried first and after any white space: more of it in
    // front changes nothing while the tag stays within the length.
    if (type == "text/html; charset=utf-8" && size < sniffLength &&
        sniffContentType("\x0c" + std::string(bytes)) != type) {
        __builtin_trap();
    }
    return 0;
}
