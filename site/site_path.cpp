#include "site/site_path.h"

#include <cassert>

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

SitePath SitePath::built(std::string path) {
    assert(isInForm(path));
    SitePath made;
    made.owned_ = std::move(path);
    made.text_ = made.owned_;
    return made;
}

SitePath& SitePath::operator=(const SitePath& other) {
    if (this == &other) return *this;
    owned_ = other.owned_;
    text_ = other.holdsText() ? std::string_view(owned_) : other.text_;
    return *this;
}

SitePath& SitePath::operator=(SitePath&& other) noexcept {
    if (this == &other) return *this;
    const bool held = other.holdsText();
    owned_ = std::move(other.owned_);
    text_ = held ? std::string_view(owned_) : other.text_;
    return *this;
}

SitePath SitePath::child(std::string_view name) const {
    assert(!name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos);
    const std::string_view folder = target();
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    if (path.back() != '/') path += '/';
    path += name;
    return built(std::move(path));
}

SitePath SitePath::withSuffix(std::string_view suffix) const {
    assert(suffix.find('/') == std::string_view::npos && !endsInSlash());
    std::string path(text_);
    path += suffix;
    return built(std::move(path));
}

std::string_view SitePath::lastElement() const {
    const std::string_view path = target();
    return path.substr(path.rfind('/') + 1);
}

}  // namespace tovamere::site
