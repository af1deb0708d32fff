#pragma once
// The system's own assignments of content types to file-name extensions.

#include <string>
#include <vector>

namespace tovamere::platform {

struct ContentTypeAssignment {
    std::string extension;  // with its leading dot, as the system spells it
    std::string type;       // as stored, not checked
};

// In the order the system lists them; later ones win. Empty when the list
// cannot be read as a whole.
//   Windows: the "Content Type" string of every HKEY_CLASSES_ROOT subkey
//            whose name begins with "." (unexpanded).
//   Linux and other POSIX systems: /etc/mime.types, lines of the form
//            "type ext1 ext2 ..." with "#" starting a comment.
std::vector<ContentTypeAssignment> systemContentTypes();

}  // namespace tovamere::platform
