#include "web/http.h"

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

}  // namespace

HeaderMap::Map::const_iterator HeaderMap::find(std::string_view name) const {
    return isCanonical(name) ? fields_.find(name) : fields_.find(canonicalHeaderName(name));
}

void HeaderMap::set(std::string_view name, std::string value) {
    auto it = find(name);
    if (it != fields_.end()) {
        auto& values = fields_.at(it->first);
        values.assign(1, std::move(value));
        return;
    }
    fields_.emplace(canonicalHeaderName(name), std::vector<std::string>{std::move(value)});
}

void HeaderMap::add(std::string_view name, std::string value) {
    fields_[canonicalHeaderName(name)].push_back(std::move(value));
}

void HeaderMap::remove(std::string_view name) {
    auto it = find(name);
    if (it != fields_.end()) fields_.erase(it);
}

const std::string* HeaderMap::get(std::string_view name) const {
    auto it = find(name);
    if (it == fields_.end() || it->second.empty()) return nullptr;
    return &it->second.front();
}

}  // namespace tovamere::web
