#include "site/conditions.h"

#include <cstdint>

#include "http/ascii.h"
#include "http/http_date.h"

namespace tovamere::site {

namespace {

// 0001-01-01 00:00:00 UTC, the zero value of times in several toolkits.
constexpr std::int64_t zeroTimeSeconds = -62135596800;

bool isZeroTime(const platform::FileTime& time) {
    return time.seconds == zeroTimeSeconds && time.nanoseconds == 0;
}

bool isUnknownTime(const platform::FileTime& time) {
    return isZeroTime(time) || (time.seconds == 0 && time.nanoseconds == 0);
}

bool isGetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

// The length of the entity tag (W/"..." or "...") at the front, 0 when there
// is none.
std::size_t entityTagLength(std::string_view text) {
    std::size_t i = text.starts_with("W/") ? 2 : 0;
    if (i >= text.size() || text[i] != '"') return 0;
    for (++i; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') return i + 1;
        if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return 0;
    }
    return 0;
}

enum class TagListEnd { star, endOfList };

// Walks an If-Match or If-None-Match list. Tags are stepped over, since none
// can match; the walk stops at "*" or at the first element that is no tag.
TagListEnd scanTagList(std::string_view list) {
    for (;;) {
        list = http::trimBlanks(list);
        if (list.empty()) return TagListEnd::endOfList;
        if (list.front() == ',') {
            list.remove_prefix(1);
            continue;
        }
        if (list.front() == '*') return TagListEnd::star;
        std::size_t length = entityTagLength(list);
        if (length == 0) return TagListEnd::endOfList;
        list.remove_prefix(length);
    }
}

}  // namespace

std::optional<std::string> lastModifiedValue(const platform::FileTime& modified) {
    // A time no four-digit year can write is better left unsaid than misstated.
    if (isUnknownTime(modified) || !http::fitsHttpDate(modified.seconds)) return std::nullopt;
    return http::formatHttpDate(modified.seconds);
}

bool notModifiedSince(std::string_view method, std::string_view ifModifiedSince,
                      const platform::FileTime& modified) {
    if (!isGetOrHead(method) || ifModifiedSince.empty() || isUnknownTime(modified)) return false;
    std::optional<std::int64_t> date = http::parseHttpDate(ifModifiedSince);
    return date && modified.seconds <= *date;
}

ConditionOutcome evaluateConditions(std::string_view method, const ConditionHeaders& headers,
                                    const platform::FileTime& modified) {
    using Kind = ConditionOutcome::Kind;
    if (!headers.ifMatch.empty()) {
        if (scanTagList(headers.ifMatch) == TagListEnd::endOfList) return {Kind::preconditionFailed, {}};
    } else if (!headers.ifUnmodifiedSince.empty() && !isUnknownTime(modified)) {
        std::optional<std::int64_t> date = http::parseHttpDate(headers.ifUnmodifiedSince);
        if (date && modified.seconds > *date) return {Kind::preconditionFailed, {}};
    }

    if (!headers.ifNoneMatch.empty()) {
        if (scanTagList(headers.ifNoneMatch) == TagListEnd::star) {
            return {isGetOrHead(method) ? Kind::notModified : Kind::preconditionFailed, {}};
        }
    } else if (notModifiedSince(method, headers.ifModifiedSince, modified)) {
        return {Kind::notModified, {}};
    }

    std::string_view range = headers.range;
    if (!range.empty() && isGetOrHead(method) && !headers.ifRange.empty()) {
        // Only a date equal to the file's time keeps the range: no tag can
        // match, and any other date means the client holds other content.
        std::string_view ifRange = http::trimBlanks(headers.ifRange);
        std::optional<std::int64_t> date;
        if (entityTagLength(ifRange) == 0 && !isZeroTime(modified)) date = http::parseHttpDate(ifRange);
        if (!date || *date != modified.seconds) range = {};
    }
    return {Kind::proceed, range};
}

}  // namespace tovamere::site
