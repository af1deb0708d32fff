#pragma once
// Splitting a Windows command-line text into words. Pure, so that both
// builds can test it.

#include <string>
#include <string_view>
#include <vector>

namespace tovamere::platform {

// Splits by the Windows rules: blanks separate words outside double quotes;
// a double quote toggles quoting; 2n backslashes before a quote give n
// backslashes and the quote toggles, 2n+1 give n and a literal quote; inside
// quotes two quotes in a row give one literal quote and end the quoted part;
// other backslashes are literal. Returns no words for a blank text.
std::vector<std::string> splitCommandLine(std::string_view text);

}  // namespace tovamere::platform
