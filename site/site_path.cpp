#include "site/site_path.h"

#include "http/routes.h"

namespace tovamere::site {

bool SitePath::isInForm(std::string_view path) { return http::isCanonicalPath(path); }

SitePath SitePath::of(std::string_view path) {
    if (!isInForm(path)) return owning(path);
    SitePath made;
    made.text_ = path;
    return made;
}

SitePath SitePath::owning(std::string_view path) {
    SitePath made;
    made.owned_ = http::canonicalPath(path);
    made.text_ = made.owned_;
    return made;
}

SitePath& SitePath::operator=(const SitePath& other) {
    if (this == &other) return *this;
    const bool held = other.text_.data() == other.owned_.data();
    owned_ = other.owned_;
    text_ = held ? std::string_view(owned_) : other.text_;
    return *this;
}

SitePath SitePath::child(std::string_view name) const {
    std::string path(target());
    if (path.back() != '/') path += '/';
    path += name;
    return owning(path);
}

std::string_view SitePath::lastElement() const {
    const std::string_view path = target();
    return path.substr(path.rfind('/') + 1);
}

}  // namespace tovamere::site
