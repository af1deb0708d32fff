#include "platform/content_type_source.h"

#include <sys/mman.h>

#include "platform/fs.h"

namespace tovamere::platform {

namespace {

// Pages of memory of their own, given back to the system whole when the
// object goes: a list read once leaves no hole of its size in the heap.
class Pages {
public:
    explicit Pages(std::size_t size)
        : size_(size),
          start_(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~Pages() {
        if (start_ != MAP_FAILED) ::munmap(start_, size_);
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    bool valid() const { return start_ != MAP_FAILED; }
    char* data() const { return static_cast<char*>(start_); }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    void* start_;
};

// The whole file, read in one call when its size holds still; nothing on any
// failure, since a part of the list would type files by where it broke off.
void visitWholeFile(const std::string& path, const ContentTypeVisitor& visit) {
    FsOutcome<File> opened = openForReading(path);
    if (!opened.ok()) return;
    File& file = opened.value();
    const FsOutcome<FileInfo> info = file.info();
    if (!info.ok() || info.value().isFolder || info.value().size < 0) return;
    // One byte beyond the size, so that the first read already meets the
    // end; a file that grew meanwhile is read again into a larger block.
    for (auto room = static_cast<std::size_t>(info.value().size) + 1;; room *= 2) {
        Pages pages(room);
        if (!pages.valid() || !file.seek(0)) return;
        std::size_t used = 0;
        for (;;) {
            const std::int64_t n = file.read(pages.data() + used, pages.size() - used);
            if (n < 0) return;
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
            if (used == pages.size()) break;
        }
        if (used < pages.size()) {
            visitMimeTypesAssignments(std::string_view(pages.data(), used), visit);
            return;
        }
    }
}

}  // namespace

// The system's MIME types file (Debian's media-types package, and most other
// systems, install it) plays the part that the registry of file types plays
// on Windows.
void visitSystemContentTypes(const ContentTypeVisitor& visit) { visitWholeFile("/etc/mime.types", visit); }

}  // namespace tovamere::platform
