#include "web/folder_listing.h"

#include <algorithm>

#include "web/url.h"

namespace tovamere::web {

namespace {

// "./" first when the first segment holds a ":", so that "a:b" is not read as
// a scheme; escaping neither makes nor takes a ":" or a "/".
void appendLinkEncoding(std::string& out, std::string_view text) {
    if (text.substr(0, text.find('/')).find(':') != std::string_view::npos) out += "./";
    appendEscapedPath(out, text);
}

}  // namespace

std::string linkEncoding(std::string_view text) {
    std::string link;
    link.reserve(text.size());
    appendLinkEncoding(link, text);
    return link;
}

std::string folderListing(std::vector<platform::FolderEntry> entries) {
    // The entries stay where they are; only pointers to them are sorted.
    std::vector<platform::FolderEntry*> order;
    order.reserve(entries.size());
    std::size_t room = 128;
    for (platform::FolderEntry& entry : entries) {
        if (entry.isFolder) entry.name += '/';
        order.push_back(&entry);
        room += 2 * entry.name.size() + 20;
    }
    std::sort(order.begin(), order.end(), [](const platform::FolderEntry* a, const platform::FolderEntry* b) {
        return std::string_view(a->name) < std::string_view(b->name);
    });
    std::string text;
    text.reserve(room);
    text += "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const platform::FolderEntry* entry : order) {
        text += "<a href=\"";
        appendLinkEncoding(text, entry->name);
        text += "\">";
        appendHtmlEscaped(text, entry->name);
        text += "</a>\n";
    }
    text += "</pre>\n";
    return text;
}

}  // namespace tovamere::web
