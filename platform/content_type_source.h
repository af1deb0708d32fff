#pragma once
// The system's own assignments of content types to file-name extensions.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovamere::platform {

struct ContentTypeAssignment {
    std::string extension;  // with its leading dot, as the system spells it
    std::string type;       // as stored, not checked
};

// Takes one assignment: the extension with its leading dot, as the system
// spells it, and the type as stored, not checked. The texts last only for
// the call.
using ContentTypeVisitor = std::function<void(std::string_view extension, std::string_view type)>;

// Hands every assignment to `visit`, in the order the system lists them;
// later ones win. False when the list broke off part-way: the caller then
// drops what it was given, since a partial list would type files by where it
// broke off. No list at all is an empty one.
//   Windows: the "Content Type" string of every HKEY_CLASSES_ROOT subkey
//            whose name begins with "." (unexpanded).
//   Linux and other POSIX systems: /etc/mime.types, lines of the form
//            "type ext1 ext2 ..." with "#" starting a comment.
bool visitSystemContentTypes(const ContentTypeVisitor& visit);

// The pure halves of the two sources, so that either build can test both.

// The assignments in the text of a MIME types file: per line, the words
// before any "#", separated by ASCII white space; the first is the type, each
// further one an extension without its dot.
void visitMimeTypesAssignments(std::string_view text, const ContentTypeVisitor& visit);
std::vector<ContentTypeAssignment> mimeTypesAssignments(std::string_view text);

// Reads bytes into the room given: the count read, 0 at the end, -1 on failure.
using ByteReader = std::function<std::int64_t(char* room, std::size_t size)>;

// The assignments of a MIME types file read through `read` a piece of
// `pieceSize` bytes at a time, each line whole (a longer line widens the
// piece); false when a read fails.
bool visitMimeTypesPieces(const ByteReader& read, const ContentTypeVisitor& visit, std::size_t pieceSize);

// A registry string value (REG_SZ, REG_EXPAND_SZ) from its stored bytes,
// UTF-16 in little-endian order, as UTF-8: up to its first NUL, an odd last
// byte dropped, an unpaired surrogate read as U+FFFD.
std::string registryStringText(std::string_view bytes);

}  // namespace tovamere::platform
