#include "web/header_map.h"

#include <algorithm>

#include "web/request_head.h"

namespace tovamere::web {

std::string canonicalHeaderName(std::string_view name) {
    for (char c : name) {
        if (!isTokenChar(static_cast<unsigned char>(c))) return std::string(name);
    }
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        upper = c == '-';
    }
    return out;
}

namespace {

// Most names arrive canonical already; they need no copy to be looked up.
bool isCanonical(std::string_view name) {
    bool upper = true;
    for (char c : name) {
        if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) return false;
        if (!isTokenChar(static_cast<unsigned char>(c))) return false;
        upper = c == '-';
    }
    return true;
}

// Calls `use` with the canonical form of `name`, copying only when needed.
template <class Use>
auto withCanonical(std::string_view name, Use use) {
    if (isCanonical(name)) return use(name);
    const std::string canonical = canonicalHeaderName(name);
    return use(std::string_view(canonical));
}

// Byte order of two names. Names are short and almost always differ in
// their first letters, where this loop ends long before a call to memcmp
// would have been set up.
int compareNames(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

HeaderMap::Fields::iterator HeaderMap::firstOf(std::string_view canonical) {
    auto it = fields_.begin();
    while (it != fields_.end() && compareNames(it->name, canonical) < 0) ++it;
    return it;
}

void HeaderMap::set(std::string_view name, std::string value) {
    withCanonical(name, [&](std::string_view canonical) { setCanonical(canonical, std::move(value)); });
}

void HeaderMap::setCanonical(std::string_view canonical, std::string value) {
    auto it = firstOf(canonical);
    if (it == fields_.end() || it->name != canonical) {
        if (fields_.capacity() == 0) {
            // An answer carries a handful of fields: room for them at once.
            fields_.reserve(8);
            it = fields_.begin();
        }
        fields_.insert(it, Field{std::string(canonical), std::move(value)});
        return;
    }
    it->value = std::move(value);
    auto rest = it + 1;
    auto past = rest;
    while (past != fields_.end() && past->name == canonical) ++past;
    fields_.erase(rest, past);
}

void HeaderMap::add(std::string_view name, std::string value) {
    withCanonical(name, [&](std::string_view canonical) {
        auto it = firstOf(canonical);
        while (it != fields_.end() && it->name == canonical) ++it;
        fields_.insert(it, Field{std::string(canonical), std::move(value)});
    });
}

void HeaderMap::remove(std::string_view name) {
    withCanonical(name, [&](std::string_view canonical) {
        auto it = firstOf(canonical);
        auto past = it;
        while (past != fields_.end() && past->name == canonical) ++past;
        fields_.erase(it, past);
    });
}

const std::string* HeaderMap::get(std::string_view name) const {
    return withCanonical(name, [&](std::string_view canonical) { return getCanonical(canonical); });
}

const std::string* HeaderMap::getCanonical(std::string_view canonical) const {
    for (const Field& field : fields_) {
        const int order = compareNames(field.name, canonical);
        if (order == 0) return &field.value;
        if (order > 0) break;
    }
    return nullptr;
}

}  // namespace tovamere::web
