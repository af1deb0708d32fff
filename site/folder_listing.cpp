#include "site/folder_listing.h"

#include <algorithm>

#include "http/url.h"

namespace tovamere::site {

namespace {

// "./" first when the first segment holds a ":", so that "a:b" is not read as
// a scheme; escaping neither makes nor takes a ":" or a "/".
void appendLinkEncoding(std::string& out, std::string_view text) {
    if (text.substr(0, text.find('/')).find(':') != std::string_view::npos) out += "./";
    http::appendEscapedPath(out, text);
}

// The link as an href value. A bare "&" there would be read by the HTML
// parser as the start of a character reference ("amp&lt.txt" would lead to
// "amp<.txt"), so it goes as "%26", which names the same file.
void appendListingLink(std::string& out, std::string_view name, bool isFolder) {
    const std::size_t from = out.size();
    appendLinkEncoding(out, name);
    if (isFolder) out += '/';
    for (std::size_t at = out.find('&', from); at != std::string::npos; at = out.find('&', at + 3)) {
        out.replace(at, 1, "%26");
    }
}

}  // namespace

std::string listingLink(std::string_view name, bool isFolder) {
    std::string link;
    appendListingLink(link, name, isFolder);
    return link;
}

std::string linkEncoding(std::string_view text) {
    std::string link;
    link.reserve(text.size());
    appendLinkEncoding(link, text);
    return link;
}

std::string folderListing(const std::vector<platform::FolderEntry>& entries) {
    // The entries stay where they are; only pointers to them are sorted. The
    // sort key is the name alone: a folder's "/" belongs to its link and
    // text, and would otherwise put "k/" after "k-1".
    std::vector<const platform::FolderEntry*> order;
    order.reserve(entries.size());
    std::size_t room = 128;
    for (const platform::FolderEntry& entry : entries) {
        order.push_back(&entry);
        room += 2 * entry.name.size() + 24;
    }
    std::sort(order.begin(), order.end(), [](const platform::FolderEntry* a, const platform::FolderEntry* b) {
        return std::string_view(a->name) < std::string_view(b->name);
    });
    std::string text;
    text.reserve(room);
    text += "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const platform::FolderEntry* entry : order) {
        text += "<a href=\"";
        appendListingLink(text, entry->name, entry->isFolder);
        text += "\">";
        http::appendHtmlEscaped(text, entry->name);
        if (entry->isFolder) text += '/';
        text += "</a>\n";
    }
    text += "</pre>\n";
    return text;
}

}  // namespace tovamere::site
