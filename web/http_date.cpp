/*
 * Splits a count of seconds into calendar date and clock time and prints them with fixed English
 * names, so neither locale nor time zone affects the text.
 */
#include "web/http_date.h"

#include <chrono>
#include <cstdio>

namespace tovamere::web {

std::string formatHttpDate(std::int64_t unixSeconds) {
    using namespace std::chrono;
    static constexpr const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const sys_seconds time{seconds{unixSeconds}};
    // Rounds down, not towards zero, so times before 1970 keep a non-negative clock: -1 gives day
    // -1 and 23:59:59.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    const weekday dayOfWeek{day};
    char text[64];
    // c_encoding() counts from Sunday as 0, like dayNames; months count from 1, hence the
    // subtraction.
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", dayNames[dayOfWeek.c_encoding()],
                  static_cast<unsigned>(date.day()), monthNames[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace tovamere::web
