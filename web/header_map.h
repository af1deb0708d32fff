#pragma once
// Response header fields as handlers set them.

#include <string>
#include <string_view>
#include <vector>

namespace tovamere::web {

// "content-type" -> "Content-Type": the first letter and every letter after a
// hyphen upper case, the rest lower case. Names holding a byte that is no
// token character are returned unchanged.
std::string canonicalHeaderName(std::string_view name);

// Canonical names, each with its values in the order added, iterated in byte
// order of the names. A handful of fields at most, so a sorted vector serves
// better than a tree.
class HeaderMap {
public:
    struct Field {
        std::string name;
        std::string value;
    };
    using Fields = std::vector<Field>;

    void set(std::string_view name, std::string value);
    void add(std::string_view name, std::string value);
    void remove(std::string_view name);
    // The first value, or nullptr when the field is absent.
    const std::string* get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name) != nullptr; }
    // The same for a name known to be canonical already, as the layer's own
    // names are: no check, no copy (a name that is not would stay as given).
    const std::string* getCanonical(std::string_view canonical) const;
    bool hasCanonical(std::string_view canonical) const { return getCanonical(canonical) != nullptr; }
    void setCanonical(std::string_view canonical, std::string value);

    Fields::const_iterator begin() const { return fields_.begin(); }
    Fields::const_iterator end() const { return fields_.end(); }
    bool empty() const { return fields_.empty(); }

private:
    // Where the fields of `canonical` begin (or would be inserted).
    Fields::iterator firstOf(std::string_view canonical);
    Fields fields_;
};

}  // namespace tovamere::web
