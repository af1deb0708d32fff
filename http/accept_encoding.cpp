#include "http/accept_encoding.h"

#include <cstddef>

#include "http/ascii.h"

namespace tovamere::http {

namespace {

// RFC 9110, section 8.4.1.3: "x-gzip" is "gzip".
std::string_view sameCoding(std::string_view coding) {
    return equalsIgnoringCase(coding, "x-gzip") ? std::string_view("gzip") : coding;
}

// A qvalue (RFC 9110, section 12.4.2) in thousandths: "0", "0.5", "1.000";
// -1 when malformed.
int thousandths(std::string_view text) {
    if (text.empty() || (text[0] != '0' && text[0] != '1')) return -1;
    int value = (text[0] - '0') * 1000;
    if (text.size() == 1) return value;
    if (text[1] != '.' || text.size() > 5) return -1;
    int scale = 100;
    for (char c : text.substr(2)) {
        if (c < '0' || c > '9') return -1;
        value += (c - '0') * scale;
        scale /= 10;
    }
    return value <= 1000 ? value : -1;
}

struct Element {
    std::string_view coding;
    int weight = 1000;  // thousandths; -1: the element is malformed
};

// One list element: "coding" or "coding;q=value", with optional blanks
// around the semicolon. Nothing else is in the field's grammar.
Element readElement(std::string_view text) {
    Element element;
    const std::size_t semicolon = text.find(';');
    element.coding = trimSpacesAndTabs(text.substr(0, semicolon));
    if (!isToken(element.coding)) return {element.coding, -1};
    if (semicolon == std::string_view::npos) return element;
    const std::string_view weight = trimSpacesAndTabs(text.substr(semicolon + 1));
    if (weight.size() < 2 || asciiLower(weight[0]) != 'q' || weight[1] != '=') return {element.coding, -1};
    element.weight = thousandths(weight.substr(2));
    return element;
}

}  // namespace

bool acceptsContentCoding(std::string_view acceptEncoding, std::string_view coding) {
    coding = sameCoding(coding);
    bool named = false, namedRefused = false, star = false, starRefused = false;
    while (!acceptEncoding.empty()) {
        const std::size_t comma = acceptEncoding.find(',');
        const std::string_view text = acceptEncoding.substr(0, comma);
        acceptEncoding.remove_prefix(comma == std::string_view::npos ? acceptEncoding.size() : comma + 1);
        if (trimSpacesAndTabs(text).empty()) continue;  // lists may hold empty elements
        const Element element = readElement(text);
        if (element.weight < 0) continue;
        if (element.coding == "*") {
            (element.weight == 0 ? starRefused : star) = true;
        } else if (equalsIgnoringCase(sameCoding(element.coding), coding)) {
            (element.weight == 0 ? namedRefused : named) = true;
        }
    }
    if (namedRefused) return false;
    if (named) return true;
    return star && !starRefused;
}

}  // namespace tovamere::http
