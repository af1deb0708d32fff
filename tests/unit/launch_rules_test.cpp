#include "platform/launch_rules.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "platform/command_line_words.h"

using namespace tovamere::platform;

namespace {

// A made-up system: environment variables, the program files that exist, and
// which paths are one and the same file.
struct FakeSystem {
    std::map<std::string, std::string> variables;
    std::set<std::string> files;
    std::map<std::string, std::string> sameAs;  // path -> the canonical path of its file

    ProgramSearchSystem view() const {
        return {
            [this](std::string_view name) -> std::optional<std::string> {
                auto found = variables.find(std::string(name));
                if (found == variables.end()) return std::nullopt;
                return found->second;
            },
            [this](const std::string& path) { return files.contains(path); },
            [this](const std::string& a, const std::string& b) { return identity(a) == identity(b); },
        };
    }
    std::string identity(const std::string& path) const {
        auto found = sameAs.find(path);
        return found == sameAs.end() ? path : found->second;
    }
};

const char* verdictName(ProgramSearchVerdict verdict) {
    switch (verdict) {
    case ProgramSearchVerdict::found: return "found";
    case ProgramSearchVerdict::refused: return "refused";
    case ProgramSearchVerdict::notFound: return "notFound";
    }
    return "?";
}

struct SearchCase {
    const char* what;
    FakeSystem system;
    ProgramSearchVerdict verdict;
    const char* path;
};

void expectSearch(const SearchCase& c, ProgramSearchResult (*find)(std::string_view, const ProgramSearchSystem&),
                  std::string_view name) {
    const ProgramSearchResult result = find(name, c.system.view());
    EXPECT_STREQ(verdictName(result.verdict), verdictName(c.verdict)) << c.what;
    EXPECT_EQ(result.path, c.path) << c.what;
}

const std::string system32 = "C:\\Windows\\System32";
const std::string systemRundll = "C:\\Windows\\System32\\rundll32.exe";

}  // namespace

TEST(LaunchRules, WindowsExtensionList) {
    const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
        {std::nullopt, {".com", ".exe", ".bat", ".cmd"}},
        {"", {".com", ".exe", ".bat", ".cmd"}},
        {".EXE;.Cmd", {".exe", ".cmd"}},
        {"exe;;.BAT;", {".exe", ".bat"}},
        {";;", {}},
    };
    for (const auto& [pathext, expected] : cases) EXPECT_EQ(windowsProgramExtensions(pathext), expected) << pathext.value_or("(unset)");
}

TEST(LaunchRules, WindowsSearchPathSplitsOutsideQuotes) {
    EXPECT_EQ(splitWindowsSearchPath("C:\\a;;\"C:\\b;c\";C:\\d\";\"e;"),
              (std::vector<std::string>{"C:\\a", "C:\\b;c", "C:\\d;e"}));
    EXPECT_EQ(splitWindowsSearchPath(""), std::vector<std::string>{});
}

TEST(LaunchRules, WindowsProgramSearch) {
    using enum ProgramSearchVerdict;
    const std::string path = system32 + ";C:\\Windows";
    const SearchCase cases[] = {
        {"the system's program, PATHEXT unset", {{{"path", path}}, {systemRundll}, {}}, found, systemRundll.c_str()},
        {"extensions in list order", {{{"path", path}}, {systemRundll, system32 + "\\rundll32.com"}, {}}, found,
         "C:\\Windows\\System32\\rundll32.com"},
        {"PATHEXT decides the extensions",
         {{{"path", path}, {"PATHEXT", ".CMD;.EXE"}}, {systemRundll, system32 + "\\rundll32.com"}, {}}, found,
         systemRundll.c_str()},
        {"a later entry holds it", {{{"path", "C:\\Empty;" + system32}}, {systemRundll}, {}}, found,
         systemRundll.c_str()},
        {"a quoted entry with a ';'", {{{"path", "\"C:\\x;y\";" + system32}}, {"C:\\x;y\\rundll32.exe", systemRundll}, {}},
         found, "C:\\x;y\\rundll32.exe"},
        {"a share is absolute", {{{"path", "\\\\host\\share\\bin"}}, {"\\\\host\\share\\bin\\rundll32.exe"}, {}}, found,
         "\\\\host\\share\\bin\\rundll32.exe"},
        {"not on the path", {{{"path", "C:\\Tools"}}, {systemRundll}, {}}, notFound, ""},
        {"no path at all", {{}, {systemRundll}, {}}, notFound, ""},
        {"a stranger in the working directory", {{{"path", path}}, {"rundll32.bat", systemRundll}, {}}, refused,
         "rundll32.bat"},
        {"only in the working directory", {{{"path", "C:\\Tools"}}, {"rundll32.exe"}, {}}, refused, "rundll32.exe"},
        {"working directory not searched when told so",
         {{{"path", path}, {"NoDefaultCurrentDirectoryInExePath", ""}}, {"rundll32.bat", systemRundll}, {}}, found,
         systemRundll.c_str()},
        {"the working directory is also on the path",
         {{{"path", path}}, {"rundll32.exe", systemRundll}, {{"rundll32.exe", systemRundll}}}, found,
         systemRundll.c_str()},
        {"a relative entry", {{{"path", "bin;" + system32}}, {"bin\\rundll32.exe", systemRundll}, {}}, refused,
         "bin\\rundll32.exe"},
        {"an entry relative to the drive", {{{"path", "\\Windows\\System32"}}, {"\\Windows\\System32\\rundll32.exe"}, {}},
         refused, "\\Windows\\System32\\rundll32.exe"},
        {"an entry that cleans to one relative to the drive", {{{"path", "\\\\"}}, {"\\rundll32.exe"}, {}}, refused,
         "\\rundll32.exe"},
        {"a device-namespace entry, cleaned the same way", {{{"path", "//./x"}}, {"\\x\\rundll32.exe"}, {}}, refused,
         "\\x\\rundll32.exe"},
        {"an entry relative to the drive's folder", {{{"path", "C:bin"}}, {"C:bin\\rundll32.exe"}, {}}, refused,
         "C:bin\\rundll32.exe"},
        {"empty extension list: the bare name", {{{"path", system32}, {"PATHEXT", ";"}}, {system32 + "\\rundll32"}, {}},
         found, "C:\\Windows\\System32\\rundll32"},
    };
    for (const SearchCase& c : cases) expectSearch(c, findWindowsProgram, "rundll32");

    // A name with an extension of its own is tried as it stands first.
    FakeSystem own{{{"path", system32}}, {system32 + "\\tool.v2", system32 + "\\tool.v2.exe"}, {}};
    EXPECT_EQ(findWindowsProgram("tool.v2", own.view()).path, system32 + "\\tool.v2");
}

TEST(LaunchRules, PosixProgramSearch) {
    using enum ProgramSearchVerdict;
    const SearchCase cases[] = {
        {"first entry that holds it", {{{"PATH", "/opt/none:/usr/bin:/bin"}}, {"/usr/bin/xdg-open", "/bin/xdg-open"}, {}},
         found, "/usr/bin/xdg-open"},
        {"not on the path", {{{"PATH", "/opt/none"}}, {"/usr/bin/xdg-open"}, {}}, notFound, ""},
        {"no PATH", {{}, {"/usr/bin/xdg-open"}, {}}, notFound, ""},
        {"an empty entry is the working directory", {{{"PATH", ":/usr/bin"}}, {"xdg-open", "/usr/bin/xdg-open"}, {}},
         refused, "xdg-open"},
        {"a trailing empty entry", {{{"PATH", "/opt/none:"}}, {"xdg-open"}, {}}, refused, "xdg-open"},
        {"an empty entry without the file", {{{"PATH", ":/usr/bin"}}, {"/usr/bin/xdg-open"}, {}}, found,
         "/usr/bin/xdg-open"},
        {"a relative entry", {{{"PATH", "bin:/usr/bin"}}, {"bin/xdg-open", "/usr/bin/xdg-open"}, {}}, refused,
         "bin/xdg-open"},
        {"a dot entry", {{{"PATH", ".:/usr/bin"}}, {"xdg-open", "/usr/bin/xdg-open"}, {}}, refused, "xdg-open"},
    };
    for (const SearchCase& c : cases) expectSearch(c, findPosixProgram, "xdg-open");
}

TEST(LaunchRules, ChildEnvironment) {
    const struct {
        std::vector<std::string> own;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, {"SYSTEMROOT=C:\\Windows"}},
        {{"Path=C:\\a", "X=1", "PATH=C:\\b"}, {"PATH=C:\\b", "X=1", "SYSTEMROOT=C:\\Windows"}},
        {{"SystemRoot=D:\\W", "a=1", "A=2", "a=3"}, {"SystemRoot=D:\\W", "a=3"}},
        // Per-drive working folders are named "=C:", "=D:".
        {{"=C:=C:\\x", "=D:=D:\\y", "=C:=C:\\z", "SYSTEMROOT="}, {"=C:=C:\\z", "=D:=D:\\y", "SYSTEMROOT="}},
        {{"EMPTY=", "EQ=a=b", "eq=c=d"}, {"EMPTY=", "eq=c=d", "SYSTEMROOT=C:\\Windows"}},
    };
    for (const auto& c : cases) EXPECT_EQ(childEnvironment(c.own, "C:\\Windows"), c.expected);
}

TEST(LaunchRules, QuotedWordsSplitBackUnchanged) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "\"\""},
        {"rundll32", "rundll32"},
        {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
        {"http://localhost:8081", "http://localhost:8081"},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"a\"b", "a\\\"b"},
        {"a\\\"b", "a\\\\\\\"b"},
        {"\"", "\\\""},
        {"say \"hi\\\" \\\\", "\"say \\\"hi\\\\\\\" \\\\\\\\\""},
    };
    for (auto [word, quoted] : cases) {
        EXPECT_EQ(quoteWindowsWord(word), quoted) << word;
        EXPECT_EQ(splitCommandLine(windowsCommandLine({"prog", word, "x"})), (std::vector<std::string>{"prog", word, "x"}))
            << word;
    }
    EXPECT_EQ(windowsCommandLine({"rundll32", "url.dll,FileProtocolHandler", "http://localhost:8081"}),
              "rundll32 url.dll,FileProtocolHandler http://localhost:8081");
}
