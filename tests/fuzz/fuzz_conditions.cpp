// Any condition headers on any file time: a 304 only for GET and HEAD, the
// Range value kept whole or dropped (kept past an If-Range only for an equal
// date), and entity tags put in front of a tag list change nothing.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "site/conditions.h"
#include "http/http_date.h"

using namespace tovamere::http;
using namespace tovamere::site;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    tovamere::platform::FileTime modified;
    std::memcpy(&modified.seconds, data, 8);
    const std::string_view method = data[8] % 3 == 0 ? "GET" : data[8] % 3 == 1 ? "HEAD" : "POST";
    std::string_view values[6];  // one per line, in the order of ConditionHeaders
    std::string_view rest(reinterpret_cast<const char*>(data) + 9, size - 9);
    for (std::string_view& value : values) {
        value = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), value.size() + 1));
    }
    const ConditionHeaders headers{values[0], values[1], values[2], values[3], values[4], values[5]};
    const ConditionOutcome outcome = evaluateConditions(method, headers, modified);

    if (!outcome.range.empty() && outcome.range != headers.range) __builtin_trap();
    if (outcome.kind == ConditionOutcome::Kind::notModified && method == "POST") __builtin_trap();
    if (!outcome.range.empty() && method != "POST" && !headers.ifRange.empty()) {
        const std::string_view ifRange = headers.ifRange.substr(headers.ifRange.find_first_not_of(" \t\r\n"));
        if (parseHttpDate(ifRange.substr(0, ifRange.find_last_not_of(" \t\r\n") + 1)) != modified.seconds) {
            __builtin_trap();
        }
    }
    const std::string ifMatch = "W/\"a\", \"\"," + std::string(headers.ifMatch);
    const std::string ifNoneMatch = "\"\\\x80\" ,," + std::string(headers.ifNoneMatch);
    ConditionHeaders tagged = headers;
    if (!headers.ifMatch.empty()) tagged.ifMatch = ifMatch;
    if (!headers.ifNoneMatch.empty()) tagged.ifNoneMatch = ifNoneMatch;
    const ConditionOutcome again = evaluateConditions(method, tagged, modified);
    if (again.kind != outcome.kind || again.range != outcome.range) __builtin_trap();
    return 0;
}
