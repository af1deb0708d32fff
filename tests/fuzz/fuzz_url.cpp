// Any bytes: percent-decoding fails or gives no more bytes than it read, and
// escaping what it gave decodes back to it; a link to any name holds only the
// path alphabet and decodes back to the name, and a listing's href holds no
// "&"; HTML escaping leaves no markup.

#include <cstdint>
#include <string>
#include <string_view>

#include "site/folder_listing.h"
#include "http/url.h"

using namespace tovamere::http;
using namespace tovamere::site;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const auto decoded = percentDecode(bytes)) {
        if (decoded->size() > size || percentDecode(escapePath(*decoded)) != decoded) __builtin_trap();
    }

    const std::string link = linkEncoding(bytes);
    const bool dotted = link.starts_with("./") && !bytes.starts_with("./");
    if (link.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~$&+,/:;=@%") !=
            std::string::npos ||
        percentDecode(std::string_view(link).substr(dotted ? 2 : 0)) != bytes) {
        __builtin_trap();
    }
    // A link whose first segment holds a ":" would read as a scheme.
    if (link.substr(0, link.find('/')).find(':') != std::string::npos) __builtin_trap();

    // A listing's href holds no "&" that an HTML parser could take for a
    // character reference, and still names the entry.
    const std::string href = listingLink(bytes, true);
    if (href.find('&') != std::string::npos ||
        percentDecode(std::string_view(href).substr(dotted ? 2 : 0)) != std::string(bytes) + "/") {
        __builtin_trap();
    }

    if (htmlEscape(bytes).find_first_of("<>\"'") != std::string::npos) __builtin_trap();
    return 0;
}
