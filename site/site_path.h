#pragma once
// A request path in the one form the site works with: rooted, without empty,
// "." or ".." elements, a trailing "/" kept where the request had one. The
// route table sends every other path to its canonical form, so making one of
// a request's path costs a look at it and no copy; a path from elsewhere (a
// site's rule, a name the site tries) is cleaned here, once. Nothing below
// the site's entry cleans a path again.

#include <string>
#include <string_view>

#include "http/request.h"

namespace tovamere::site {

class SitePath {
public:
    // The path itself when it is in the form already (then it must outlive
    // the result), else a cleaned copy held by the result.
    static SitePath of(std::string_view path);
    // A request's path, which the parser has looked at already.
    static SitePath of(const http::Request& request) {
        if (!request.pathIsCanonical()) return owning(request.path());
        SitePath made;
        made.text_ = request.path();
        return made;
    }
    // The same, always held by the result.
    static SitePath owning(std::string_view path);

    SitePath(const SitePath& other) { *this = other; }
    SitePath& operator=(const SitePath& other);
    SitePath(SitePath&& other) noexcept { *this = std::move(other); }
    SitePath& operator=(SitePath&& other) noexcept;

    // As requested: "/", "/a/b" or "/a/b/".
    std::string_view text() const { return text_; }
    // True for the root too: a path that names a folder as a folder.
    bool endsInSlash() const { return text_.back() == '/'; }
    // What names the file or folder: the text without a trailing "/" ("/"
    // for the root).
    std::string_view target() const { return text_.size() > 1 && endsInSlash() ? text_.substr(0, text_.size() - 1) : text_; }
    // The last element of the target ("" for the root).
    std::string_view lastElement() const;

    // The path of the entry `name` of the folder this names: one element,
    // neither empty nor "." nor "..", so the result is in form as built.
    SitePath child(std::string_view name) const;
    // This path with `suffix` (no "/" in it) after its last element.
    SitePath withSuffix(std::string_view suffix) const;

    // Whether a path is in the form already.
    static bool isInForm(std::string_view path);

private:
    SitePath() = default;
    // Held by the result, made of parts that keep the form.
    static SitePath built(std::string path);
    bool holdsText() const { return text_.data() == owned_.data(); }

    std::string owned_;
    std::string_view text_;
};

}  // namespace tovamere::site
