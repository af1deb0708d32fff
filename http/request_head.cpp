#include "http/request_head.h"

#include <algorithm>
#include <array>
#include <optional>

#include "http/ascii.h"
#include "http/routes.h"
#include "http/url.h"

namespace tovamere::http {

namespace {

using Kind = HeadProgress::Kind;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Which bytes may appear where, looked up rather than tested range by
// range: every byte of every head passes through one of these.
template <class Allowed>
constexpr std::array<bool, 256> byteTable(Allowed allowed) {
    std::array<bool, 256> table{};
    for (int b = 0; b < 256; ++b) table[static_cast<std::size_t>(b)] = allowed(static_cast<unsigned char>(b));
    return table;
}

template <const std::array<bool, 256>& table>
bool allBytesIn(std::string_view text) {
    bool ok = true;
    for (char c : text) ok &= table[static_cast<unsigned char>(c)];
    return ok;
}

constexpr auto targetBytes = byteTable([](unsigned char b) { return b >= 0x20 && b != 0x7f; });
constexpr auto fieldValueBytes = byteTable([](unsigned char b) { return (b >= 0x20 || b == '\t') && b != 0x7f; });
constexpr auto hostBytes = byteTable([](unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
           std::string_view("!$%&'()*+,-.:;=[]_~").find(static_cast<char>(b)) != std::string_view::npos;
});

// "HTTP/1.1", "HTTP/1.0", or "HTTP/" with one digit, ".", one digit.
bool parseVersion(std::string_view text, int& major, int& minor) {
    if (text.size() != 8 || !text.starts_with("HTTP/") || text[6] != '.' || !isDigit(text[5]) || !isDigit(text[7])) {
        return false;
    }
    major = text[5] - '0';
    minor = text[7] - '0';
    return true;
}

bool validPortSuffix(std::string_view colonPort) {
    if (colonPort.empty()) return true;
    if (colonPort[0] != ':') return false;
    for (char c : colonPort.substr(1)) {
        if (!isDigit(c)) return false;
    }
    return true;
}

bool allowedInHost(unsigned char c) {
    if (c >= 0x80 || isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) return true;
    return std::string_view("-_.~!$&'()*+,;=:[]<>\"%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool allowedInUserinfo(unsigned char c) {
    if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) return true;
    return std::string_view("-._:~!$&'()*+,;=%@").find(static_cast<char>(c)) != std::string_view::npos;
}

// The authority of an absolute target: [userinfo@]host[:port].
bool validAuthority(std::string_view authority) {
    std::size_t at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        for (char c : userinfo) {
            if (!allowedInUserinfo(static_cast<unsigned char>(c))) return false;
        }
        if (!percentDecode(userinfo)) return false;
    }
    if (host.starts_with("[")) {
        std::size_t close = host.rfind(']');
        if (close == std::string_view::npos || !validPortSuffix(host.substr(close + 1))) return false;
    } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        if (!validPortSuffix(host.substr(colon))) return false;
    }
    for (char c : host) {
        if (!allowedInHost(static_cast<unsigned char>(c))) return false;
    }
    return percentDecode(host).has_value();
}

// Splits a request target into its decoded path and raw query. Accepts the
// origin form, the absolute form (the path is what follows the authority),
// "*", and for CONNECT the authority form.
bool parseTarget(std::string_view method, std::string_view target, RequestHead& head) {
    if (target.empty() || !allBytesIn<targetBytes>(target)) return false;
    if (target == "*") {
        head.path.assign("*");
        return true;
    }

    std::string withScheme;
    std::string_view rest = target;
    bool hasScheme = false;
    if (method == "CONNECT" && target[0] != '/') {
        withScheme = "http://" + std::string(target);
        rest = std::string_view(withScheme).substr(5);
        hasScheme = true;
    } else if (isAlpha(target[0])) {
        for (std::size_t i = 1; i < target.size(); ++i) {
            char c = target[i];
            if (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.') continue;
            if (c == ':') {
                rest = target.substr(i + 1);
                hasScheme = true;
            }
            break;
        }
    } else if (target[0] == ':') {
        return false;  // a scheme cannot be empty
    }

    if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
        rest.remove_suffix(1);
    } else if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
        head.rawQuery.assign(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    if (!rest.starts_with('/')) {
        if (!hasScheme) return false;
        head.path.clear();  // an opaque target has no path
        return true;
    }
    if (hasScheme && rest.starts_with("//")) {
        std::size_t slash = rest.find('/', 2);
        std::string_view authority = rest.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
        if (!validAuthority(authority)) return false;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (!percentDecode(rest, head.path)) return false;
    head.pathCanonical = isCanonicalPath(head.path);
    return true;
}

// The request line: method, target and version, each checked.
bool parseRequestLine(std::string_view line, RequestHead& head) {
    std::size_t firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos) return false;
    std::size_t secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos) return false;
    std::string_view method = line.substr(0, firstSpace);
    std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::string_view version = line.substr(secondSpace + 1);
    if (!isToken(method)) return false;
    if (!parseVersion(version, head.versionMajor, head.versionMinor)) return false;
    head.method.assign(method);
    head.target.assign(target);
    return parseTarget(method, target, head);
}

bool validHostValue(std::string_view host) { return allBytesIn<hostBytes>(host); }

bool validFieldValue(std::string_view value) { return allBytesIn<fieldValueBytes>(value); }

// The values of one field name, counted: the first is kept, and whether all
// the others repeat it.
struct Occurrences {
    std::size_t count = 0;
    std::string_view first;
    bool allEqual = true;

    void note(std::string_view value) {
        if (count++ == 0) {
            first = value;
        } else if (value != first) {
            allEqual = false;
        }
    }
};

// Body framing from Transfer-Encoding and Content-Length; nullopt when fine,
// else the answer for the fault.
std::optional<EarlyAnswer> decideBodyFraming(RequestHead& head) {
    Occurrences encodings;
    Occurrences lengths;
    for (const RequestField& field : head.fields) {
        if (equalsIgnoringCase(field.name, "Transfer-Encoding")) encodings.note(field.value);
        if (equalsIgnoringCase(field.name, "Content-Length")) lengths.note(field.value);
    }
    // HTTP/1.0 knows no transfer codings: the field is ignored there.
    if (encodings.count > 0 && head.atLeast11()) {
        // Only a single "chunked" is accepted: anything else invites smuggling.
        if (encodings.count != 1 || !equalsIgnoringCase(encodings.first, "chunked")) {
            return EarlyAnswer::unsupportedTransferEncoding;
        }
        head.chunked = true;
        head.contentLength = -1;  // a chunked body voids every Content-Length
        return std::nullopt;
    }
    if (lengths.count == 0) return std::nullopt;
    if (!lengths.allEqual) return EarlyAnswer::badRequest;
    if (lengths.first.empty()) return std::nullopt;  // counts as absent
    std::optional<std::int64_t> length = parseContentLength(lengths.first);
    if (!length) return EarlyAnswer::badRequest;
    head.contentLength = *length;
    return std::nullopt;
}

HeadProgress reject(EarlyAnswer answer) {
    HeadProgress result;
    result.kind = Kind::rejected;
    result.answer = answer;
    return result;
}

// The next line of a head at `start`, without its line end; `start` moves
// past it.
std::string_view nextLine(std::string_view bytes, std::size_t& start) {
    const std::size_t end = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    return line;
}

// Parses a complete head: the lines in `bytes` before `headEnd`, the request
// line first; the final empty line starts at `headEnd`.
HeadProgress parseCompleteHead(std::string_view bytes, std::size_t headEnd, std::size_t consumed, RequestHead& head) {
    HeadProgress result;
    head.clear();
    std::size_t start = 0;
    if (!parseRequestLine(nextLine(bytes, start), head)) return reject(EarlyAnswer::badRequest);

    // Names and values are checked here, but a fault in them is answered only
    // after the faults of the head as a whole: the first one found is kept.
    std::optional<EarlyAnswer> fieldFault;
    head.fields.reserve(static_cast<std::size_t>(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                                            bytes.begin() + static_cast<std::ptrdiff_t>(headEnd), '\n')));
    while (start < headEnd) {
        std::string_view line = nextLine(bytes, start);
        // A line folded onto the previous one is refused rather than joined.
        if (line.starts_with(' ') || line.starts_with('\t')) return reject(EarlyAnswer::badRequest);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return reject(EarlyAnswer::badRequest);
        std::string_view name = line.substr(0, colon);
        std::string_view value = trimBlanks(line.substr(colon + 1));
        if (!fieldFault && !isToken(name)) fieldFault = EarlyAnswer::invalidHeaderName;
        if (!fieldFault && !validFieldValue(value)) fieldFault = EarlyAnswer::invalidHeaderValue;
        head.addField(name, value);
    }

    Occurrences hosts;
    for (const RequestField& field : head.fields) {
        if (equalsIgnoringCase(field.name, "Host")) hosts.note(field.value);
    }
    if (hosts.count > 1) return reject(EarlyAnswer::badRequest);
    if (std::optional<EarlyAnswer> fault = decideBodyFraming(head)) return reject(*fault);

    const bool http2Start = head.method == "PRI" && head.target == "*" && head.versionMajor == 2 &&
                            head.versionMinor == 0;
    head.h2Preface = http2Start && head.fields.empty();
    if (head.versionMajor != 1 && !http2Start) return reject(EarlyAnswer::unsupportedVersion);

    if (head.atLeast11() && hosts.count == 0 && !head.h2Preface && head.method != "CONNECT") {
        return reject(EarlyAnswer::missingHost);
    }
    if (hosts.count == 1 && !validHostValue(hosts.first)) return reject(EarlyAnswer::malformedHost);
    if (fieldFault) return reject(*fieldFault);

    result.kind = Kind::complete;
    result.consumed = consumed;
    return result;
}

}  // namespace

std::string_view firstFieldValue(const RequestHead& head, std::string_view name) {
    for (const RequestField& field : head.fields) {
        if (equalsIgnoringCase(field.name, name)) return field.value;
    }
    return {};
}

std::optional<std::int64_t> parseContentLength(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

void RequestHead::clear() {
    method.clear();
    target.clear();
    path.clear();
    rawQuery.clear();
    pathCanonical = false;
    versionMajor = 1;
    versionMinor = 1;
    for (RequestField& field : fields) spareFields_.push_back(std::move(field));
    fields.clear();
    chunked = false;
    contentLength = 0;
    h2Preface = false;
}

RequestField& RequestHead::addField(std::string_view name, std::string_view value) {
    if (spareFields_.empty()) return fields.emplace_back(RequestField{std::string(name), std::string(value)});
    RequestField& field = fields.emplace_back(std::move(spareFields_.back()));
    spareFields_.pop_back();
    field.name.assign(name);
    field.value.assign(value);
    return field;
}

void RequestHead::releaseIfLarge() {
    constexpr std::size_t keptFields = 4;
    constexpr std::size_t keptBytes = 512;
    if (fields.size() + spareFields_.size() > keptFields) {
        *this = RequestHead{};
        return;
    }
    std::size_t held = method.capacity() + target.capacity() + path.capacity() + rawQuery.capacity();
    for (const auto* list : {&fields, &spareFields_}) {
        for (const RequestField& field : *list) held += field.name.capacity() + field.value.capacity();
    }
    if (held > keptBytes) *this = RequestHead{};
}

HeadParse parseRequestHead(std::string_view bytes, std::size_t& scanned) {
    HeadParse result;
    static_cast<HeadProgress&>(result) = parseRequestHead(bytes, scanned, result.head);
    if (result.kind != Kind::complete) result.head = RequestHead{};
    return result;
}

HeadProgress parseRequestHead(std::string_view bytes, std::size_t& scanned, RequestHead& into) {
    // Find the empty line that ends the head, resuming where the last call
    // stopped. Lines end in "\n", optionally preceded by "\r".
    const bool requestLineUnseen = scanned == 0;
    std::size_t lineStart = scanned;
    for (;;) {
        std::size_t lineEnd = bytes.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) break;
        std::string_view line = bytes.substr(lineStart, lineEnd - lineStart);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) {
            if (lineStart == 0) return reject(EarlyAnswer::badRequest);  // no request line at all
            scanned = 0;
            return parseCompleteHead(bytes, lineStart, lineEnd + 1, into);
        }
        lineStart = lineEnd + 1;
    }
    // Incomplete. A bad request line is answered at once, without waiting for
    // the rest of the head; it is looked at once, when it first is complete.
    if (requestLineUnseen && lineStart > 0) {
        std::string_view line = bytes.substr(0, bytes.find('\n'));
        if (line.ends_with('\r')) line.remove_suffix(1);
        into.clear();
        if (!parseRequestLine(line, into)) return reject(EarlyAnswer::badRequest);
    }
    scanned = lineStart;
    return HeadProgress{};
}

}  // namespace tovamere::http
