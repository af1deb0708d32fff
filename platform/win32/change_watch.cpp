#include "platform/change_watch.h"

namespace tovamere::platform {

// Windows reports changes of a folder tree, but after the fact: a look right
// after a change may miss it. Nothing is kept on the strength of it, so
// every request opens its file anew.
ChangeWatch::ChangeWatch() = default;
ChangeWatch::~ChangeWatch() = default;
bool ChangeWatch::valid() const { return false; }
bool ChangeWatch::watch(const std::string&) { return false; }
bool ChangeWatch::changed() { return true; }
bool changesReportedAtOnce(const File&) { return false; }

}  // namespace tovamere::platform
