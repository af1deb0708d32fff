#pragma once
// Percent-encoding and HTML escaping for paths, links and small bodies.

#include <optional>
#include <string>
#include <string_view>

namespace tovamere::http {

// Decodes %XX escapes; nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);
// The same into `out`, reusing its storage; false (and `out` unspecified) on
// a malformed escape.
bool percentDecode(std::string_view text, std::string& out);

// Appends "%" and the byte's two upper-case hex digits.
void appendPercentEscape(std::string& out, unsigned char byte);

// Escapes a URL path: every byte but ASCII letters, digits and
// - _ . ~ $ & + , / : ; = @ becomes "%" and two upper-case hex digits.
std::string escapePath(std::string_view path);
void appendEscapedPath(std::string& out, std::string_view path);

// Replaces & < > " ' by &amp; &lt; &gt; &#34; &#39;.
std::string htmlEscape(std::string_view text);
void appendHtmlEscaped(std::string& out, std::string_view text);

}  // namespace tovamere::http
