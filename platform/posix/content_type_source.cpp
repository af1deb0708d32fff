#include "platform/content_type_source.h"

#include "platform/fs.h"

namespace tovamere::platform {

// The system's MIME types file (Debian's media-types package, and most other
// systems, install it) plays the part that the registry of file types plays
// on Windows.
bool visitSystemContentTypes(const ContentTypeVisitor& visit) {
    FsOutcome<File> opened = openForReading("/etc/mime.types");
    if (!opened.ok()) return true;
    File& file = opened.value();
    // In pieces rather than whole: the list runs to some 70 KB, and every
    // page of a block that size is fresh memory, which the system takes far
    // longer to hand out than the parsing takes (reading into one took a
    // third of the table's build). Lines are rarely longer than 100 bytes.
    constexpr std::size_t pieceSize = 16 * 1024;
    return visitMimeTypesPieces([&file](char* room, std::size_t size) { return file.read(room, size); }, visit,
                                pieceSize);
}

}  // namespace tovamere::platform
