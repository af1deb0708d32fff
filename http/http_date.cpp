#include "http/http_date.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace tovamere::http {

namespace {

constexpr std::array<std::string_view, 7> shortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> longDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                           "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the date's fields off the front of the text; each step fails the
// whole parse when the text does not continue as the form says.
class DateReader {
public:
    explicit DateReader(std::string_view text) : rest_(text) {}

    bool literal(std::string_view expected) {
        if (!rest_.starts_with(expected)) return false;
        rest_.remove_prefix(expected.size());
        return true;
    }

    // Exactly `count` decimal digits.
    bool digits(int count, int& value) {
        if (rest_.size() < static_cast<std::size_t>(count)) return false;
        value = 0;
        for (int i = 0; i < count; ++i) {
            char c = rest_[static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        rest_.remove_prefix(static_cast<std::size_t>(count));
        return true;
    }

    // One of the names, compared without regard to ASCII letter case; the
    // weekday is not checked against the date, as most readers of HTTP dates
    // do not.
    template <std::size_t N>
    bool name(const std::array<std::string_view, N>& names, int& index) {
        for (std::size_t i = 0; i < N; ++i) {
            if (rest_.size() >= names[i].size() && equalFold(rest_.substr(0, names[i].size()), names[i])) {
                rest_.remove_prefix(names[i].size());
                index = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }

    bool done() const { return rest_.empty(); }

private:
    static bool equalFold(std::string_view a, std::string_view b) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
            char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
            if (x != y) return false;
        }
        return true;
    }

    std::string_view rest_;
};

struct DateFields {
    int year = 0;
    int month = 0;  // 0-11
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

std::optional<std::int64_t> toUnixSeconds(const DateFields& f) {
    using namespace std::chrono;
    const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month + 1)},
                              day{static_cast<unsigned>(f.day)}};
    if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    const sys_days days{date};
    return static_cast<std::int64_t>(days.time_since_epoch().count()) * 86400 + f.hour * 3600 + f.minute * 60 +
           f.second;
}

bool timeOfDay(DateReader& in, DateFields& f) {
    return in.digits(2, f.hour) && in.literal(":") && in.digits(2, f.minute) && in.literal(":") &&
           in.digits(2, f.second);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::int64_t> parseImfFixdate(std::string_view text) {
    DateReader in(text);
    DateFields f;
    int weekday = 0;
    if (in.name(shortDayNames, weekday) && in.literal(", ") && in.digits(2, f.day) && in.literal(" ") &&
        in.name(monthNames, f.month) && in.literal(" ") && in.digits(4, f.year) && in.literal(" ") &&
        timeOfDay(in, f) && in.literal(" GMT") && in.done()) {
        return toUnixSeconds(f);
    }
    return std::nullopt;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<std::int64_t> parseRfc850(std::string_view text, int currentYear) {
    DateReader in(text);
    DateFields f;
    int weekday = 0;
    int shortYear = 0;
    if (in.name(longDayNames, weekday) && in.literal(", ") && in.digits(2, f.day) && in.literal("-") &&
        in.name(monthNames, f.month) && in.literal("-") && in.digits(2, shortYear) && in.literal(" ") &&
        timeOfDay(in, f) && in.literal(" GMT") && in.done()) {
        // The year with these last two digits that lies within 50 years of now.
        f.year = currentYear - currentYear % 100 + shortYear;
        if (f.year > currentYear + 50) f.year -= 100;
        if (f.year <= currentYear - 50) f.year += 100;
        return toUnixSeconds(f);
    }
    return std::nullopt;
}

// "Sun Nov  6 08:49:37 1994": the day is two digits or a space and one digit.
std::optional<std::int64_t> parseAsctime(std::string_view text) {
    DateReader in(text);
    DateFields f;
    int weekday = 0;
    if (!(in.name(shortDayNames, weekday) && in.literal(" ") && in.name(monthNames, f.month) && in.literal(" "))) {
        return std::nullopt;
    }
    if (!(in.literal(" ") ? in.digits(1, f.day) : in.digits(2, f.day))) return std::nullopt;
    if (in.literal(" ") && timeOfDay(in, f) && in.literal(" ") && in.digits(4, f.year) && in.done()) {
        return toUnixSeconds(f);
    }
    return std::nullopt;
}

// 0000-01-01 00:00:00 and 9999-12-31 23:59:59 UTC.
constexpr std::int64_t firstWritableSecond = -62167219200;
constexpr std::int64_t lastWritableSecond = 253402300799;

}  // namespace

bool fitsHttpDate(std::int64_t unixSeconds) {
    return unixSeconds >= firstWritableSecond && unixSeconds <= lastWritableSecond;
}

std::string formatHttpDate(std::int64_t unixSeconds) {
    using namespace std::chrono;
    // File systems hold times far beyond these years, and the calendar
    // arithmetic below would overflow on the farthest of them.
    const sys_seconds time{seconds{std::clamp(unixSeconds, firstWritableSecond, lastWritableSecond)}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    const weekday dayOfWeek{day};
    // Written out by hand: this runs for every file answer.
    auto digits = [](std::string& out, int value, int width) {
        char text[4];
        for (int i = width - 1; i >= 0; --i, value /= 10) text[i] = static_cast<char>('0' + value % 10);
        out.append(text, static_cast<std::size_t>(width));
    };
    std::string text;
    text.reserve(29);
    text += shortDayNames[dayOfWeek.c_encoding()];
    text += ", ";
    digits(text, static_cast<int>(static_cast<unsigned>(date.day())), 2);
    text += ' ';
    text += monthNames[static_cast<unsigned>(date.month()) - 1];
    text += ' ';
    digits(text, static_cast<int>(date.year()), 4);
    text += ' ';
    digits(text, static_cast<int>(clock.hours().count()), 2);
    text += ':';
    digits(text, static_cast<int>(clock.minutes().count()), 2);
    text += ':';
    digits(text, static_cast<int>(clock.seconds().count()), 2);
    text += " GMT";
    return text;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text, int currentYear) {
    if (auto time = parseImfFixdate(text)) return time;
    if (auto time = parseRfc850(text, currentYear)) return time;
    return parseAsctime(text);
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
    using namespace std::chrono;
    const year_month_day today{floor<days>(system_clock::now())};
    return parseHttpDate(text, static_cast<int>(today.year()));
}

}  // namespace tovamere::http
