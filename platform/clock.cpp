#include "platform/clock.h"

#include <cstdio>
#include <ctime>

#include "system_calls.h"

namespace tovamere::platform {

std::string localLogPrefix() {
    std::tm local{};
    system::localTime(std::time(nullptr), local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace tovamere::platform
