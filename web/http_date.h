#pragma once
// HTTP dates (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT").

#include <cstdint>
#include <string>

namespace tovamere::web {

// The IMF-fixdate form of a time given in whole seconds since the Unix epoch,
// UTC; always 29 characters for years 0-9999.
std::string formatHttpDate(std::int64_t unixSeconds);

}  // namespace tovamere::web
