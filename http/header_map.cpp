#include "http/header_map.h"

#include <algorithm>

#include "http/ascii.h"

namespace tovamere::http {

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

std::size_t HeaderMap::firstOf(std::string_view canonical) {
    std::size_t position = 0;
    while (position < order_.size() && compareNames(at(position).name, canonical) < 0) ++position;
    return position;
}

std::size_t HeaderMap::pastOf(std::string_view canonical, std::size_t position) {
    while (position < order_.size() && at(position).name == canonical) ++position;
    return position;
}

void HeaderMap::insertAt(std::size_t position, std::string_view canonical, std::string_view value) {
    std::uint32_t slot;
    if (spare_.empty()) {
        // Built before it is stored: the name or value may be a view into
        // this very map, which storing may move.
        Field field{std::string(canonical), std::string(value)};
        // An answer carries a handful of fields: room for them at once.
        if (slots_.capacity() == 0) {
            slots_.reserve(8);
            order_.reserve(8);
        }
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.push_back(std::move(field));
    } else {
        slot = spare_.back();
        spare_.pop_back();
        slots_[slot].name.assign(canonical);
        slots_[slot].value.assign(value);
    }
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(position), slot);
}

void HeaderMap::eraseRange(std::size_t first, std::size_t last) {
    const auto from = order_.begin() + static_cast<std::ptrdiff_t>(first);
    const auto to = order_.begin() + static_cast<std::ptrdiff_t>(last);
    spare_.insert(spare_.end(), from, to);
    order_.erase(from, to);
}

void HeaderMap::clear() {
    spare_.insert(spare_.end(), order_.begin(), order_.end());
    order_.clear();
}

void HeaderMap::set(std::string_view name, std::string_view value) {
    withCanonical(name, [&](std::string_view canonical) { setCanonical(canonical, value); });
}

void HeaderMap::setCanonical(std::string_view canonical, std::string_view value) {
    const std::size_t first = firstOf(canonical);
    if (first == order_.size() || at(first).name != canonical) return insertAt(first, canonical, value);
    at(first).value.assign(value);
    eraseRange(first + 1, pastOf(canonical, first + 1));
}

void HeaderMap::add(std::string_view name, std::string_view value) {
    withCanonical(name, [&](std::string_view canonical) {
        insertAt(pastOf(canonical, firstOf(canonical)), canonical, value);
    });
}

void HeaderMap::remove(std::string_view name) {
    withCanonical(name, [&](std::string_view canonical) {
        const std::size_t first = firstOf(canonical);
        eraseRange(first, pastOf(canonical, first));
    });
}

const std::string* HeaderMap::get(std::string_view name) const {
    return withCanonical(name, [&](std::string_view canonical) { return getCanonical(canonical); });
}

const std::string* HeaderMap::getCanonical(std::string_view canonical) const {
    for (const Field& field : *this) {
        const int order = compareNames(field.name, canonical);
        if (order == 0) return &field.value;
        if (order > 0) break;
    }
    return nullptr;
}

}  // namespace tovamere::http
