#pragma once
// HTTP dates (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovamere::http {

// True when the time, in whole seconds since the Unix epoch, falls in the
// years 0-9999, the only ones a four-digit year can write.
bool fitsHttpDate(std::int64_t unixSeconds);

// The IMF-fixdate form of a time given in whole seconds since the Unix epoch,
// UTC; always 29 characters. A time outside the years 0-9999 is written as
// the nearest time within them.
std::string formatHttpDate(std::int64_t unixSeconds);

// Seconds since the Unix epoch of a date in one of the three forms HTTP
// allows (RFC 9110, 5.6.7), tried in this order: IMF-fixdate, the obsolete
// RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime
// ("Sun Nov  6 08:49:37 1994"). nullopt when none of them fits exactly.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

// As above, with the year the two-digit RFC 850 years are read against: the
// year with those last digits that lies within 50 years of it, never more
// than 50 years ahead (RFC 9110, 5.6.7).
std::optional<std::int64_t> parseHttpDate(std::string_view text, int currentYear);

}  // namespace tovamere::http
