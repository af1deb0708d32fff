#include "site/served_files.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/change_watch.h"
#include "temp_folder.h"

using namespace tovamere::site;

namespace {

// A folder of files a.txt, b.txt, ... of `size` bytes each, the letter repeated.
class ServedFilesTest : public testing::Test {
protected:
    void SetUp() override {
        // Where changes are not reported at once, nothing is kept at all.
        if (!tovamere::platform::ChangeWatch().valid()) GTEST_SKIP() << "no change reports here";
    }
    void makeFiles(int count, std::size_t size) {
        for (int i = 0; i < count; ++i) {
            const char letter = static_cast<char>('a' + i);
            writeFile(folder.path() / (std::string(1, letter) + ".txt"), std::string(size, letter));
        }
    }
    std::shared_ptr<ServedFile> open(ServedFiles& files, std::string_view path) {
        ServedOpen opened = files.open(SitePath::of(path));
        EXPECT_TRUE(opened.ok()) << path;
        return opened.file;
    }

    TempFolder folder;
};

}  // namespace

TEST_F(ServedFilesTest, TheLeastRecentlyUsedEntryGoesOneAtATime) {
    makeFiles(4, 10);
    ServedFiles files(folder.path().string(), 3);
    const auto a = open(files, "/a.txt");
    const auto b = open(files, "/b.txt");
    open(files, "/c.txt");
    EXPECT_EQ(open(files, "/a.txt"), a);  // a is now the most recent
    open(files, "/d.txt");                // b, the least recent, goes
    EXPECT_EQ(files.keptEntries(), 3u);
    EXPECT_EQ(open(files, "/a.txt"), a);
    EXPECT_NE(open(files, "/b.txt"), b);  // opened anew; c goes
    EXPECT_FALSE(b->kept);
}

TEST_F(ServedFilesTest, BytesOnlyForShortAnswersWithinTheirBound) {
    makeFiles(3, 100);
    const std::string large(ServedFiles::fromMemoryLimit + 100000, 'z');
    writeFile(folder.path() / "large.bin", large);
    ServedFiles files(folder.path().string(), 100, 200);

    // A small file is kept whole, whatever part was asked for.
    const auto a = open(files, "/a.txt");
    EXPECT_EQ(files.bytes(*a, 10, 5), std::string(5, 'a'));
    EXPECT_EQ(files.bytes(*a, 0, 100, false), std::string(100, 'a'));
    EXPECT_EQ(files.keptBytes(), 100u);

    // A large file: a short range is kept, the whole file never is.
    const auto big = open(files, "/large.bin");
    EXPECT_EQ(files.bytes(*big, 0, static_cast<std::int64_t>(large.size())), std::nullopt);
    EXPECT_EQ(files.bytes(*big, 70000, 20), std::string(20, 'z'));
    EXPECT_EQ(files.bytes(*big, 70005, 10, false), std::string(10, 'z'));
    EXPECT_EQ(files.bytes(*big, 0, 10, false), std::nullopt);
    EXPECT_EQ(files.keptBytes(), 120u);

    // Past the bytes bound the least recently used entry goes: a, not large.bin.
    const auto b = open(files, "/b.txt");
    ASSERT_TRUE(files.bytes(*b, 0, 100));
    EXPECT_FALSE(a->kept);
    EXPECT_TRUE(big->kept);
    EXPECT_EQ(files.keptBytes(), 120u);
    EXPECT_EQ(files.keptEntries(), 2u);
    // The request that still holds it keeps its bytes, uncounted.
    EXPECT_EQ(files.bytes(*a, 0, 100, false), std::string(100, 'a'));
    EXPECT_EQ(files.keptBytes(), 120u);
}

TEST_F(ServedFilesTest, AListingTooLargeForTheBoundIsNotKept) {
    std::filesystem::create_directory(folder.path() / "sub");
    ServedFiles files(folder.path().string(), 100, 50);
    const auto sub = open(files, "/sub/");
    files.keepListing(*sub, std::string(60, 'x'));
    EXPECT_EQ(sub->listing, std::string(60, 'x'));  // for this request
    EXPECT_EQ(files.keptEntries(), 0u);
    EXPECT_EQ(files.keptBytes(), 0u);
}

TEST_F(ServedFilesTest, AChangeForgetsEverything) {
    makeFiles(2, 10);
    ServedFiles files(folder.path().string(), 100);
    const auto a = open(files, "/a.txt");
    ASSERT_TRUE(files.bytes(*a, 0, 10));
    open(files, "/b.txt");
    writeFile(folder.path() / "b.txt", "changed");
    files.lookForChanges();
    EXPECT_EQ(files.keptEntries(), 0u);
    EXPECT_EQ(files.keptBytes(), 0u);
    const auto b = open(files, "/b.txt");
    EXPECT_EQ(files.bytes(*b, 0, 7), "changed");
}

TEST(ServedFilesBounds, EntriesTakeAShareOfTheDescriptorLimit) {
    const std::size_t one = ServedFiles::defaultEntriesLimit(1);
    EXPECT_GE(one, 1u);
    EXPECT_LE(one, 1024u);
    EXPECT_LE(ServedFiles::defaultEntriesLimit(64), one);
}
