#include "site/open_in_folder.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_folder.h"

using namespace tovamere::site;
using namespace std::string_literals;

namespace {

bool noDevices(std::string_view) { return false; }
bool everyNameADevice(std::string_view) { return true; }

// Any path, as a rule or a request might give it: made a site path first.
std::string relativePath(std::string_view url, bool (*namesDevice)(std::string_view)) {
    return servedRelativePath(SitePath::of(url), namesDevice);
}

}  // namespace

TEST(ServedRelativePath, CleansIntoTheFolder) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "."},
        {"/", "."},
        {"/a/b.txt", "a/b.txt"},
        {"a//b/./c/", "a/b/c"},
        {"/../../etc/passwd", "etc/passwd"},
        {"/a/../../..", "."},
        {"/...", "..."},        // three dots are an ordinary name
        {"/a b/caf\xc3\xa9", "a b/caf\xc3\xa9"},
    };
    for (const auto& [url, relative] : cases) EXPECT_EQ(relativePath(url, noDevices), relative) << url;
}

TEST(ServedRelativePath, RefusesWhatCouldLeaveTheFolderOrNameSomethingElse) {
    const std::string refused[] = {
        "/a\\..\\..\\x", "/..\\x", "/c:/windows", "/a:stream", "/a\0b"s, "/x\xff", "/\xc0\xaf",  // overlong "/"
        "/\xed\xa0\x80",  // a surrogate
        "/con", "/CON", "/a/nul", "/Aux", "/prn", "/com1", "/LPT9", "/conin$", "/CONOUT$",
        "/com\xc2\xb9", "/LPT\xc2\xb3",
    };
    for (const std::string& url : refused) EXPECT_EQ(relativePath(url, noDevices), "") << url;
}

TEST(ServedRelativePath, DeviceNameWithMoreIsLeftToTheSystem) {
    const std::string askTheSystem[] = {"/NUL.txt", "/con.tar.gz", "/com1.log", "/lpt\xc2\xb2.x", "/aux .txt",
                                      "/nul ", "/con  "};  // trailing spaces are dropped from the base
    for (const std::string& url : askTheSystem) {
        EXPECT_EQ(relativePath(url, noDevices), url.substr(1)) << url;
        EXPECT_EQ(relativePath(url, everyNameADevice), "") << url;
    }
    // Not device names at all, whatever the system says.
    const std::string ordinary[] = {"/com0", "/com10", "/console", "/nul_", "/xcon", "/lpt", "/com\xc2\xb4"};
    for (const std::string& url : ordinary) EXPECT_EQ(relativePath(url, everyNameADevice), url.substr(1)) << url;
}

class OpenInServedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(temp.path() / "sub");
        std::ofstream(temp.path() / "a.txt") << "hello";
    }

    OpenOutcome open(std::string_view url) { return openInServedFolder(temp.path().string(), SitePath::of(url)); }

    TempFolder temp;
};

TEST_F(OpenInServedFolder, OpensFilesAndFolders) {
    OpenOutcome file = open("/a.txt");
    ASSERT_TRUE(file.ok()) << file.message;
    char buffer[8];
    EXPECT_EQ(file.file.read(buffer, sizeof buffer), 5);

    OpenOutcome folder = open("/sub/");
    ASSERT_TRUE(folder.ok()) << folder.message;
    EXPECT_TRUE(folder.file.info().value().isFolder);

    OpenOutcome top = open("/../..");
    ASSERT_TRUE(top.ok());
    EXPECT_TRUE(top.file.info().value().isFolder);
}

TEST_F(OpenInServedFolder, FailureKinds) {
    EXPECT_EQ(open("/missing.txt").failure, OpenFailure::notFound);
    EXPECT_EQ(open("/missing/x").failure, OpenFailure::notFound);
    // A file where a folder should be: the path cannot exist.
    EXPECT_EQ(open("/a.txt/b").failure, OpenFailure::notFound);
    OpenOutcome unsafe = open("/sub\\..\\a.txt");
    EXPECT_EQ(unsafe.failure, OpenFailure::invalidPath);
    EXPECT_EQ(unsafe.message, "http: invalid or unsafe file path");
    EXPECT_FALSE(unsafe.file.isOpen());
}
