#include "http/url.h"

#include "http/ascii.h"

namespace tovamere::http {

namespace {

bool keptInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '_': case '.': case '~': case '$': case '&': case '+':
        case ',': case '/': case ':': case ';': case '=': case '@':
            return true;
        default:
            return false;
    }
}

}  // namespace

bool percentDecode(std::string_view text, std::string& out) {
    std::size_t percent = text.find('%');
    out.assign(text.substr(0, percent));
    while (percent != std::string_view::npos) {
        if (percent + 2 >= text.size()) return false;
        const int high = hexDigitValue(text[percent + 1]);
        const int low = hexDigitValue(text[percent + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        text.remove_prefix(percent + 3);
        percent = text.find('%');
        out.append(text.substr(0, percent));
    }
    return true;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    if (!percentDecode(text, out)) return std::nullopt;
    return out;
}

void appendPercentEscape(std::string& out, unsigned char byte) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 15];
}

void appendEscapedPath(std::string& out, std::string_view path) {
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        if (keptInPath(byte)) {
            out += c;
        } else {
            appendPercentEscape(out, byte);
        }
    }
}

std::string escapePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    appendEscapedPath(out, path);
    return out;
}

void appendHtmlEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendHtmlEscaped(out, text);
    return out;
}

}  // namespace tovamere::http
