#pragma once
// The text of folder listings and of the relative links in them and in
// redirects.

#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace tovamere::site {

// A relative link to the text: every byte outside the path alphabet escaped
// as "%XX" ("?" and "#" included), and "./" put in front when the first
// segment holds a ":", so that "a:b" is not read as a scheme.
std::string linkEncoding(std::string_view text);

// The href of an entry in a listing: the link encoding of its name, a "/"
// after a folder's, and every "&" as "%26", so that no HTML parser reads a
// character reference in it.
std::string listingLink(std::string_view name, bool isFolder);

// The listing's text, line by line: the head, one link per entry sorted by
// name in byte order (a folder's "/" added after sorting), the tail.
std::string folderListing(const std::vector<platform::FolderEntry>& entries);

}  // namespace tovamere::site
