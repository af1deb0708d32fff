#pragma once
// The text of folder listings and of the relative links in them and in
// redirects.

#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace tovamere::web {

// A relative link to the text: every byte outside the path alphabet escaped
// as "%XX" ("?" and "#" included), and "./" put in front when the first
// segment holds a ":", so that "a:b" is not read as a scheme.
std::string linkEncoding(std::string_view text);

// The listing's text, line by line: the head, one link per entry sorted by
// name in byte order (folders with a trailing "/"), the tail.
std::string folderListing(std::vector<platform::FolderEntry> entries);

}  // namespace tovamere::web
