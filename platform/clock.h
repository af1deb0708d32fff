#pragma once
// Wall-clock time as the program shows it.

#include <string>

namespace tovamere::platform {

// "YYYY/MM/DD hh:mm:ss " in local time: the prefix of every log entry.
std::string localLogPrefix();

}  // namespace tovamere::platform
