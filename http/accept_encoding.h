#pragma once
// Whether a request's Accept-Encoding field lets an answer carry a content
// coding (RFC 9110, section 12.5.3).

#include <string_view>

namespace tovamere::http {

// True when the field's value (every Accept-Encoding line of the request,
// joined by ", ") accepts `coding` ("gzip", "br", ...): an element naming it,
// or "*" where no element names it, with a weight above 0. "x-gzip" counts as
// "gzip"; names compare without regard to case. An element with a malformed
// weight or any other parameter counts as not given. A weight of 0 anywhere
// for the coding refuses it, even beside an element that accepts it: sending
// a coding the client refused breaks the answer, holding it back never does.
//
// An empty value accepts nothing (RFC 9110: the client wants no coding), and
// so, by our choice, does an absent field, which the caller passes as empty:
// clients that send none (scripts, curl) get the stored bytes as they are.
bool acceptsContentCoding(std::string_view acceptEncoding, std::string_view coding);

}  // namespace tovamere::http
