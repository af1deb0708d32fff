#pragma once
// Content sniffing: the type of content judged by its first bytes, after the
// signatures of the WHATWG MIME Sniffing standard.

#include <cstddef>
#include <string_view>

namespace tovamere::site {

// The most bytes that sniffing reads and examines.
inline constexpr std::size_t sniffLength = 512;

// A content type for the bytes (only the first sniffLength count); never
// empty: "application/octet-stream" when nothing else fits.
std::string_view sniffContentType(std::string_view bytes);

}  // namespace tovamere::site
