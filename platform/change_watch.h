#pragma once
// Reports of changes to files and folders, given by the system at once: a
// change that was made before a look is seen by that look. What a program
// keeps of files (open handles, their information, their bytes) may be
// trusted only while no such report has come.

#include <string>

namespace tovamere::platform {

class File;

class ChangeWatch {
public:
    ChangeWatch();
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // False where the system gives no such reports at once; then nothing
    // may be kept on their strength.
    bool valid() const;
    // Watches a file or folder (links followed) for changes of its bytes,
    // its attributes, its name, or its entries; false when it cannot.
    bool watch(const std::string& path);
    // True when something watched may have changed since the last look (or
    // the system lost count); every watch is dropped then.
    bool changed();

private:
    int handle_ = -1;
};

// Whether every change to this open file is reported here at once: local
// file systems yes; network shares and file systems run by other programs,
// whose files change without the system seeing it, no.
bool changesReportedAtOnce(const File& file);

}  // namespace tovamere::platform
