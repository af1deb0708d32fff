#pragma once
// The route table's pure pieces: canonical paths and their redirects.

#include <string>
#include <string_view>

namespace tovamere::web {

// "/" in front, "//" runs, "." and ".." elements resolved, a trailing "/"
// kept where the path had one: /a/./b/../c/ becomes /a/c/.
std::string canonicalPath(std::string_view path);

// The Location of the redirect to a canonical path: the path escaped, then
// "?" and the raw query when there is one; bytes of 128 and above left in it
// become "%" and lower-case hex.
std::string redirectLocation(std::string_view canonical, std::string_view rawQuery);

}  // namespace tovamere::web
