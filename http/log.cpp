#include "http/log.h"

#include <string>

#include "platform/clock.h"
#include "platform/console.h"

namespace tovamere::http {

void logEntry(std::string_view text) {
    std::string entry = platform::localLogPrefix();
    entry += text;
    if (entry.empty() || entry.back() != '\n') entry += '\n';
    platform::writeStderr(entry);
}

}  // namespace tovamere::http
