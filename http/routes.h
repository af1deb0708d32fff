#pragma once
// The route table: exact patterns match only their own path; a pattern
// ending in "/" matches every path that begins with it. Non-canonical paths
// are redirected before any handler runs.

#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace tovamere::http {

// "/" in front, "//" runs, "." and ".." elements resolved, a trailing "/"
// kept where the path had one: /a/./b/../c/ becomes /a/c/.
std::string canonicalPath(std::string_view path);
// True when canonicalPath would return the path unchanged; no copy made.
bool isCanonicalPath(std::string_view path);

// The Location of the redirect to a canonical path: the path escaped, then
// "?" and the raw query when there is one; bytes of 128 and above left in it
// become "%" and lower-case hex.
std::string redirectLocation(std::string_view canonical, std::string_view rawQuery);

class RouteTable {
public:
    void handle(std::string pattern, Handler handler);
    Task<void> operator()(Response& response, Request& request) const;

private:
    struct Route {
        std::string pattern;
        Handler handler;
    };
    std::vector<Route> routes_;
};

}  // namespace tovamere::http
