#pragma once

#include <string_view>

namespace tovamere::http {

// A log entry on the standard error stream, prefixed with the local date and
// time, ending in a line feed; one write, so that entries never mix.
void logEntry(std::string_view text);

}  // namespace tovamere::http
