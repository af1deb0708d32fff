#include "platform/content_type_source.h"

#include <fstream>
#include <iterator>

namespace tovamere::platform {

// The system's MIME types file (Debian's media-types package, and most other
// systems, install it) plays the part that the registry of file types plays
// on Windows.
std::vector<ContentTypeAssignment> systemContentTypes() {
    std::ifstream file("/etc/mime.types", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return mimeTypesAssignments(text);
}

}  // namespace tovamere::platform
