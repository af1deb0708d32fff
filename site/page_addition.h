#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tovamere::site {

// What the server puts into every HTML page that it composes, fixed at
// start-up: markup that goes before the page's last "</body>" (or after its
// end), and header fields set on the answer. Empty: pages go out as they are.
struct PageAddition {
    std::string markup;
    std::vector<std::pair<std::string, std::string>> fields;

    bool empty() const { return markup.empty() && fields.empty(); }
};

}  // namespace tovamere::site
