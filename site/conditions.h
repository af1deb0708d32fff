#pragma once
// Conditional requests on file answers (RFC 9110, section 13), for a server
// that sends no entity tags: a tag in a request never matches, and only "*"
// and the modification time can decide.

#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace tovamere::site {

// The "Last-Modified" value for a modification time: its whole seconds in the
// IMF-fixdate form; nullopt when the time is unknown (the zero time, or
// exactly the Unix epoch, which systems report for "no time") or lies outside
// the years 0-9999.
std::optional<std::string> lastModifiedValue(const platform::FileTime& modified);

// The request headers that decide, each its first value ("" when missing).
struct ConditionHeaders {
    std::string_view ifMatch = {};
    std::string_view ifUnmodifiedSince = {};
    std::string_view ifNoneMatch = {};
    std::string_view ifModifiedSince = {};
    std::string_view range = {};
    std::string_view ifRange = {};
};

struct ConditionOutcome {
    enum class Kind { proceed, notModified, preconditionFailed };
    Kind kind = Kind::proceed;
    std::string_view range;  // for proceed: the Range value still to apply ("" for none)
};

ConditionOutcome evaluateConditions(std::string_view method, const ConditionHeaders& headers,
                                    const platform::FileTime& modified);

// True when an If-Modified-Since value shows that a GET or HEAD may be
// answered 304: a known modification time not later than the date.
bool notModifiedSince(std::string_view method, std::string_view ifModifiedSince,
                      const platform::FileTime& modified);

}  // namespace tovamere::site
