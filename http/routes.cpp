#include "http/routes.h"

#include "platform/path_text.h"
#include "http/url.h"

namespace tovamere::http {

bool isCanonicalPath(std::string_view path) {
    if (path == "/") return true;
    if (!path.starts_with('/')) return false;
    if (path.ends_with('/')) path.remove_suffix(1);
    return path != "/" && platform::isCleanPosixPath(path);
}

std::string canonicalPath(std::string_view path) {
    if (isCanonicalPath(path)) return std::string(path);
    if (path.empty()) return "/";
    std::string rooted = path.front() == '/' ? std::string(path) : "/" + std::string(path);
    std::string cleaned = platform::cleanPosixPath(rooted);
    if (rooted.back() == '/' && cleaned != "/") cleaned += '/';
    return cleaned;
}

namespace {

// The location as the body names it: the escaped path and the raw query.
std::string plainLocation(std::string_view canonical, std::string_view rawQuery) {
    std::string location = escapePath(canonical);
    if (!rawQuery.empty()) {
        location += '?';
        location += rawQuery;
    }
    return location;
}

// The Location field carries no byte of 128 or more: only the raw query can
// hold one, and it becomes "%" and lower-case hex.
std::string escapeNonAscii(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

}  // namespace

std::string redirectLocation(std::string_view canonical, std::string_view rawQuery) {
    return escapeNonAscii(plainLocation(canonical, rawQuery));
}

namespace {

Task<void> redirectToCanonical(Response& response, const Request& request, std::string canonical) {
    const std::string plain = plainLocation(canonical, request.rawQuery());
    response.headers().set("Location", escapeNonAscii(plain));
    const bool get = request.method() == "GET";
    if (get || request.method() == "HEAD") response.headers().set("Content-Type", "text/html; charset=utf-8");
    response.setStatus(301);
    if (get) co_await response.write("<a href=\"" + htmlEscape(plain) + "\">Moved Permanently</a>.\n\n");
}

Task<void> refuseStar(Response& response, const Request& request) {
    if (request.atLeast11()) response.headers().set("Connection", "close");
    response.setStatus(400);
    co_return;
}

Task<void> notFound(Response& response) { co_await respondWithError(response, 404, "404 page not found"); }

}  // namespace

void RouteTable::handle(std::string pattern, Handler handler) {
    routes_.push_back(Route{std::move(pattern), std::move(handler)});
}

// Not a coroutine: the common path hands the chosen handler's task straight
// to the caller, at the cost of no frame of its own.
Task<void> RouteTable::operator()(Response& response, Request& request) const {
    if (request.target() == "*") return refuseStar(response, request);
    const std::string& path = request.path();
    if (request.method() != "CONNECT" && !request.pathIsCanonical()) {
        return redirectToCanonical(response, request, canonicalPath(path));
    }
    const Route* best = nullptr;
    for (const Route& route : routes_) {
        if (route.pattern == path) {
            best = &route;
            break;
        }
        if (route.pattern.ends_with('/') && path.starts_with(route.pattern) &&
            (best == nullptr || route.pattern.size() > best->pattern.size())) {
            best = &route;
        }
    }
    if (best == nullptr) return notFound(response);
    return best->handler(response, request);
}

}  // namespace tovamere::http
