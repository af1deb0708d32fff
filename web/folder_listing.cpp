#include "web/folder_listing.h"

#include <algorithm>

#include "web/url.h"

namespace tovamere::web {

std::string linkEncoding(std::string_view text) {
    std::string link = escapePath(text);
    if (std::string_view(link).substr(0, link.find('/')).find(':') != std::string_view::npos) link.insert(0, "./");
    return link;
}

std::vector<std::string> folderListingLines(std::vector<platform::FolderEntry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
    std::vector<std::string> lines;
    lines.reserve(entries.size() + 4);
    lines.emplace_back("<!doctype html>\n");
    lines.emplace_back("<meta name=\"viewport\" content=\"width=device-width\">\n");
    lines.emplace_back("<pre>\n");
    for (platform::FolderEntry& entry : entries) {
        if (entry.isFolder) entry.name += '/';
        lines.push_back("<a href=\"" + linkEncoding(entry.name) + "\">" + htmlEscape(entry.name) + "</a>\n");
    }
    lines.emplace_back("</pre>\n");
    return lines;
}

}  // namespace tovamere::web
