#include "platform/content_type_source.h"

#include <fstream>
#include <sstream>

namespace tovamere::platform {

// The system's MIME types file (Debian's media-types package, and most other
// systems, install it) plays the part that the registry of file types plays
// on Windows.
std::vector<ContentTypeAssignment> systemContentTypes() {
    std::vector<ContentTypeAssignment> found;
    std::ifstream file("/etc/mime.types");
    std::string line;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string type;
        std::string extension;
        if (!(words >> type)) continue;
        while (words >> extension) found.push_back(ContentTypeAssignment{"." + extension, type});
    }
    return found;
}

}  // namespace tovamere::platform
