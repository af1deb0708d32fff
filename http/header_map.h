#pragma once
// Response header fields as handlers set them.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tovamere::http {

// "content-type" -> "Content-Type": the first letter and every letter after a
// hyphen upper case, the rest lower case. Names holding a byte that is no
// token character are returned unchanged.
std::string canonicalHeaderName(std::string_view name);

// Canonical names, each with its values in the order added, iterated in byte
// order of the names. A handful of fields at most, so small vectors serve
// better than a tree; the fields stay where they were stored and only their
// indices are kept in order, so that ordering moves no strings.
class HeaderMap {
public:
    struct Field {
        std::string name;
        std::string value;
    };

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Field;
        using difference_type = std::ptrdiff_t;
        using pointer = const Field*;
        using reference = const Field&;

        const_iterator() = default;
        const_iterator(const Field* slots, const std::uint32_t* at) : slots_(slots), at_(at) {}
        const Field& operator*() const { return slots_[*at_]; }
        const Field* operator->() const { return &slots_[*at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++at_;
            return was;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        const Field* slots_ = nullptr;
        const std::uint32_t* at_ = nullptr;
    };

    void set(std::string_view name, std::string_view value);
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    // The first value, or nullptr when the field is absent.
    const std::string* get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name) != nullptr; }
    // The same for a name known to be canonical already, as the layer's own
    // names are: no check, no copy (a name that is not would stay as given).
    const std::string* getCanonical(std::string_view canonical) const;
    bool hasCanonical(std::string_view canonical) const { return getCanonical(canonical) != nullptr; }
    void setCanonical(std::string_view canonical, std::string_view value);
    // No fields, but the storage of the ones there were stays for the next
    // answer to fill: a connection's answers mostly carry the same fields.
    void clear();

    const_iterator begin() const { return {slots_.data(), order_.data()}; }
    const_iterator end() const { return {slots_.data(), order_.data() + order_.size()}; }
    bool empty() const { return order_.empty(); }

private:
    Field& at(std::size_t position) { return slots_[order_[position]]; }
    // The position in the order where the fields of `canonical` begin (or
    // would be inserted).
    std::size_t firstOf(std::string_view canonical);
    // Past the fields of `canonical` from `position` on.
    std::size_t pastOf(std::string_view canonical, std::size_t position);
    void insertAt(std::size_t position, std::string_view canonical, std::string_view value);
    void eraseRange(std::size_t first, std::size_t last);

    std::vector<Field> slots_;          // every field stored, live or spare
    std::vector<std::uint32_t> order_;  // the live slots, in name order
    std::vector<std::uint32_t> spare_;  // slots free for the next field
};

}  // namespace tovamere::http
