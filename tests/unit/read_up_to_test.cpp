#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "temp_folder.h"

using namespace tovamere::platform;

namespace {

std::optional<std::string> readOf(const std::filesystem::path& path, std::size_t limit, std::size_t expected) {
    FsOutcome<File> opened = openForReading(path.string());
    EXPECT_TRUE(opened.ok()) << path;
    if (!opened.ok()) return std::nullopt;
    return readUpTo(opened.value(), limit, expected);
}

// Whatever size was expected (none, too little, exact, too much), the file
// is read to its end or to the limit.
TEST(ReadUpTo, ToTheEndOrTheLimitWhateverSizeWasExpected) {
    TempFolder folder;
    const std::string content(40000, 'x');
    writeFile(folder.path() / "f.txt", content);
    writeFile(folder.path() / "empty.txt", "");
    constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::size_t limit, expected, size;
    } cases[] = {
        {unlimited, 0, 40000},     {unlimited, 1, 40000},     {unlimited, 39999, 40000},
        {unlimited, 40000, 40000}, {unlimited, 90000, 40000}, {16384, 16384, 16384},
        {40000, 0, 40000},         {39999, 100, 39999},       {1, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readOf(folder.path() / "f.txt", c.limit, c.expected), content.substr(0, c.size))
            << c.limit << " " << c.expected;
    }
    EXPECT_EQ(readOf(folder.path() / "empty.txt", unlimited, 100), "");
}

TEST(ReadUpTo, AFolderIsNoText) {
    TempFolder folder;
    EXPECT_EQ(readOf(folder.path(), 1024, 0), std::nullopt);
}

}  // namespace
