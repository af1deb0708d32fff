#pragma once
// UTF-8 text: validity and lower-casing.

#include <string>
#include <string_view>

namespace tovamere::site {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// The text with every letter in lower case: ASCII letters only when the text
// is all ASCII, otherwise every code point by Unicode's simple lower-case
// mapping. Bytes that are not well-formed UTF-8 stay as they are.
std::string lowerCase(std::string_view text);

}  // namespace tovamere::site
