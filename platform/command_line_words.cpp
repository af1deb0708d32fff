#include "platform/command_line_words.h"

namespace tovamere::platform {

namespace {

// Reads one word from the front of `text`, which starts at a non-blank byte,
// and leaves `text` just past the blank that ended it.
std::string readWord(std::string_view& text) {
    std::string word;
    bool quoted = false;
    std::size_t backslashes = 0;
    auto flushBackslashes = [&](std::size_t count) { word.append(count, '\\'); };

    while (!text.empty()) {
        char c = text.front();
        text.remove_prefix(1);
        if ((c == ' ' || c == '\t') && !quoted) {
            flushBackslashes(backslashes);
            return word;
        }
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            flushBackslashes(backslashes / 2);
            if (backslashes % 2 == 1) {
                word += '"';
            } else {
                // A doubled quote inside quotes is a literal quote that also
                // ends the quoted part.
                if (quoted && !text.empty() && text.front() == '"') {
                    word += '"';
                    text.remove_prefix(1);
                }
                quoted = !quoted;
            }
            backslashes = 0;
            continue;
        }
        flushBackslashes(backslashes);
        backslashes = 0;
        word += c;
    }
    flushBackslashes(backslashes);
    return word;
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view text) {
    std::vector<std::string> words;
    while (!text.empty()) {
        if (text.front() == ' ' || text.front() == '\t') {
            text.remove_prefix(1);
            continue;
        }
        words.push_back(readWord(text));
    }
    return words;
}

}  // namespace tovamere::platform
