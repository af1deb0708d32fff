#include "platform/path_text.h"

#include <gtest/gtest.h>

using namespace tovamere::platform;

TEST(PathText, PosixRules) {
    const std::pair<const char*, const char*> cleanCases[] = {
        {"", "."}, {"/", "/"}, {"a//b/./c/..", "a/b"}, {"/../x", "/x"}, {"../../x", "../../x"}, {"/a/b/", "/a/b"},
        {"/a/b", "/a/b"}, {"a", "a"}, {".", "."}, {"/.", "/"}, {"/a/.b/..c", "/a/.b/..c"},
        {"..", ".."}, {"//", "/"}, {"/a/..", "/"}, {"/a./b..", "/a./b.."}, {"a/", "a"},
    };
    for (auto [in, out] : cleanCases) {
        EXPECT_EQ(cleanPosixPath(in), out) << in;
        // The quick test agrees with the cleaning it spares; a relative path
        // that climbs counts as unclean, which costs only the full cleaning.
        if (std::string_view(in).starts_with('/')) {
            EXPECT_EQ(isCleanPosixPath(in), std::string_view(in) == out) << in;
        }
        if (isCleanPosixPath(in)) {
            EXPECT_EQ(in, std::string_view(out)) << in;
        }
    }
    const std::pair<const char*, const char*> dirCases[] = {
        {"", "."}, {"x", "."}, {"/x", "/"}, {"/usr/bin/x", "/usr/bin"}, {"/a//b/../c/x", "/a/c"},
    };
    for (auto [in, out] : dirCases) EXPECT_EQ(posixDirectoryPart(in), out) << in;
    EXPECT_EQ(posixJoin("/srv/site", "a/b.txt"), "/srv/site/a/b.txt");
    EXPECT_EQ(posixJoin("/srv/site", "."), "/srv/site");
    EXPECT_EQ(posixJoin(".", "a"), "a");
}

TEST(PathText, WindowsRules) {
    const std::pair<const char*, const char*> dirCases[] = {
        {"", "."},
        {"C:\\Sites\\demo\\tovamere.exe", "C:\\Sites\\demo"},
        {"C:\\tovamere.exe", "C:\\"},
        {"C:/a//b/./c/../tovamere.exe", "C:\\a\\b"},
        {"\\\\server\\share\\tovamere.exe", "\\\\server\\share\\"},
        {"\\\\server\\share\\x\\tovamere.exe", "\\\\server\\share\\x"},
        {"tovamere.exe", "."},
    };
    for (auto [in, out] : dirCases) EXPECT_EQ(windowsDirectoryPart(in), out) << in;
    EXPECT_EQ(windowsJoin("C:\\Sites\\demo", "sub\\a.txt"), "C:\\Sites\\demo\\sub\\a.txt");
    EXPECT_EQ(windowsJoin("C:\\", "a"), "C:\\a");
    EXPECT_EQ(windowsJoin("C:\\Sites\\demo", "."), "C:\\Sites\\demo");
    EXPECT_EQ(windowsJoin(".", "a\\b"), "a\\b");
    EXPECT_EQ(cleanWindowsPath("C:\\a\\b"), "C:\\a\\b");
    EXPECT_EQ(cleanWindowsPath("C:/a/b"), "C:\\a\\b");
    EXPECT_EQ(cleanWindowsPath("a\\.\\b"), "a\\b");
    EXPECT_EQ(windowsPlainFinalPath("\\\\?\\c:\\Sites\\x.exe"), "C:\\Sites\\x.exe");
    EXPECT_EQ(windowsPlainFinalPath("\\\\?\\UNC\\server\\share\\x.exe"), "\\\\server\\share\\x.exe");
}
