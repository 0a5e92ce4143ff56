// The script reader's decoding and file errors, and the merge context's script stack, error
// line, log file and event target.
#include "Components/Configuration/SettingsMerger/MergeContext.h"
#include "Components/Configuration/SettingsMerger/ScriptFile.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace KELvo;

namespace {

// Binary mode keeps the bytes exactly as given, marks and NULs included. The stream is a
// temporary, so the file is flushed and closed before the reader opens it.
void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Binary mode again, so that the log's \r\n reaches the comparison untranslated. A file that
// cannot be opened comes back as an empty string.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Turns each byte into one code unit without decoding, which is right for ASCII text alone; the
// temporary directory's path has to be ASCII for the comparisons to hold.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Keeps the error flag beside each text, because the context's tests check that a reported error
// arrives marked as one.
struct Lines : IMergeOutputTarget {
    void OnMergeOutput(const std::u16string& text, bool error) override { lines.push_back({text, error}); }
    std::vector<std::pair<std::u16string, bool>> lines;
};

} // namespace

// The number 100 stands for success, and a failed read leaves the text empty. A UTF-16 mark with
// nothing after it is a successful empty script, while a lone UTF-8 mark is refused with 104.
TEST(MergeReader, DecodesByMarkAndReportsFileErrors)
{
    struct Case {
        const char* name;
        std::string bytes;
        int code;
        std::u16string text;
    };
    // Lengths are passed where the bytes contain NUL, which would otherwise end the string, and
    // literals are split where a hexadecimal escape would swallow the next letter. In the
    // big-endian case seven bytes are a mark, two units and a leftover 0x33, which is dropped.
    const std::vector<Case> cases = {
        {"empty file", "", 103, u""},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", 104, u""},
        {"UTF-16 mark alone", "\xFF\xFE", 100, u""},
        {"UTF-16 little-endian", std::string("\xFF\xFE" "a\0\x16\x04", 6), 100, u"a\u0416"},
        {"UTF-16 big-endian, odd byte count", std::string("\xFE\xFF\0a\x04\x16\x33", 7), 100, u"a\u0416"},
        {"UTF-8 with mark", "\xEF\xBB\xBF" "caf\xC3\xA9", 100, u"caf\u00E9"},
        {"UTF-8 without mark", "caf\xC3\xA9", 100, u"caf\u00E9"},
        {"bytes that are not UTF-8", "ab\xC3\x28", 104, u""},
        {"a NUL stays in the text", std::string("a\0b", 3), 100, std::u16string(u"a\0b", 3)},
    };
    Testing::TempDirectory dir("kelvo-merge-reader");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.Path() / "script.kcs", c.bytes);
        CMergeContext context;
        context.SetCurrentDirectory(dir.Path());
        CScriptFile file(context);
        EXPECT_EQ(file.Read(u"script.kcs"), c.code == 100);
        EXPECT_EQ(context.Error.Number, c.code);
        // The source is set on success too, so it cannot be used to tell whether a read failed;
        // the number decides.
        EXPECT_EQ(context.Error.Source, u"File Error");
        EXPECT_EQ(file.Text(), c.text);
    }

    std::filesystem::create_directories(dir.Path() / "folder.kcs");
    // The last name depends on the loop above having left a readable script.kcs behind, and shows
    // that a backslash works as a separator. A directory and a drive path both count as files that
    // cannot be opened.
    const std::vector<std::pair<std::u16string, int>> names = {
        {u"", 101}, {u"missing.kcs", 102}, {u"folder.kcs", 102}, {u"C:\\script.kcs", 102}, {u".\\script.kcs", 100},
    };
    for (const auto& [name, code] : names) {
        CMergeContext context;
        context.SetCurrentDirectory(dir.Path());
        CScriptFile file(context);
        file.Read(name);
        EXPECT_EQ(context.Error.Number, code) << std::string(name.begin(), name.end());
        // Reading leaves the current directory alone; entering a script is what moves it.
        EXPECT_EQ(context.CurrentDirectory(), dir.Path());
    }
}

TEST(MergeContext, ErrorLineNamesTheDirectoryFileAndLine)
{
    Testing::TempDirectory dir("kelvo-merge-context");
    CMergeContext context;
    context.SetCurrentDirectory(dir.Path());
    Lines target;
    context.SetEventTarget(&target);
    // The target and the directory were set before this call and are both still in use afterwards,
    // so Reset keeps them.
    context.Reset();
    CScriptFile file(context);
    EXPECT_FALSE(file.Read(u"missing.kcs"));
    context.ReportError();
    ASSERT_EQ(target.lines.size(), 1u);
    // 102 is printed as eight hexadecimal digits, 0x00000066. The line is 0 because no script text
    // was reached.
    EXPECT_EQ(target.lines[0].first, Wide(dir.Path().string()) + u"/missing.kcs(0): File Error 0x00000066: Can't open file");
    EXPECT_TRUE(target.lines[0].second);

    // A line longer than any fixed buffer comes out whole.
    context.Error = {-2147023170, 12, u"COM Error", std::u16string(2000, u'n') + u".kcs", u""};
    // The negative number is printed as its unsigned 32-bit pattern, so -2147023170 becomes
    // 0x800706BE. With an empty description the line ends after the colon and space.
    context.ReportError();
    EXPECT_EQ(target.lines[1].first,
              Wide(dir.Path().string()) + u"/" + std::u16string(2000, u'n') + u".kcs(12): COM Error 0x800706BE: ");
    context.ClearEventTarget(&target);
}

// Entering a script makes its folder the current directory, and leaving it brings back the folder
// of the script below.
TEST(MergeContext, IncludesTwoLevelsDeepFollowTheScriptOnTop)
{
    Testing::TempDirectory dir("kelvo-merge-stack");
    CMergeContext context;
    context.SetCurrentDirectory(dir.Path());
    context.EnterScript(u"main.kcs");
    context.EnterScript(u"sub\\middle.kcs");
    EXPECT_EQ(context.Error.File, u"sub\\middle.kcs");
    EXPECT_EQ(context.CurrentDirectory(), dir.Path() / "sub");
    context.EnterScript(u"../deep/inner.kcs");
    // From sub, "../deep/inner.kcs" comes out as deep/inner.kcs with the ".." already resolved.
    EXPECT_EQ(context.CurrentScript(), dir.Path() / "deep" / "inner.kcs");
    context.LeaveScript();
    // On entry the record held the name as given, with its folder. After the return it holds the
    // bare name, which joined to the current directory gives the script's path without repeating
    // sub.
    EXPECT_EQ(context.Error.File, u"middle.kcs");
    EXPECT_EQ(context.CurrentDirectory(), dir.Path() / "sub");
    EXPECT_EQ(context.FullPath(u"x.kch"), dir.Path() / "sub" / "x.kch");
    context.LeaveScript();
    EXPECT_EQ(context.Error.File, u"main.kcs");
    EXPECT_EQ(context.ScriptDepth(), 1u);

    // The empty name changes neither the stack below it nor the directory.
    context.EnterScript(u"");
    EXPECT_EQ(context.CurrentDirectory(), dir.Path());
    // The empty name still takes a place on the stack and needs its own leave.
    context.LeaveScript();
    EXPECT_EQ(context.CurrentScript(), dir.Path() / "main.kcs");

    // Reset empties the stack although main.kcs was never left.
    context.Reset();
    EXPECT_EQ(context.ScriptDepth(), 0u);
    EXPECT_EQ(context.Error.File, u"");
}

TEST(MergeContext, LogKeepsTheFirstMergeAndOutputFollowsTheTarget)
{
    Testing::TempDirectory dir("kelvo-merge-log");
    CMergeContext context;
    context.SetCurrentDirectory(dir.Path());
    Lines first, second;
    context.SetEventTarget(&first);
    // There is one target at a time: the second replaces the first, which then receives nothing.
    context.SetEventTarget(&second);
    context.OpenLog(true);
    context.Output(u"one", false);
    context.Output(u"caf\u00E9", true);
    // Turning the log off ends the writing but keeps the file's content; output goes on reaching
    // the target.
    context.OpenLog(false);
    context.Output(u"after", false);
    // Log lines are UTF-8, end in \r\n and carry no sign of the error flag.
    EXPECT_EQ(ReadFile(dir.Path() / "SettingsMerger.log"), "one\r\ncaf\xC3\xA9\r\n");
    EXPECT_TRUE(first.lines.empty());
    EXPECT_EQ(second.lines.size(), 3u);

    context.ClearEventTarget(&first); // not the target: nothing changes
    context.Output(u"still", false);
    context.ClearEventTarget(&second);
    context.Output(u"dropped", false);
    // Four lines are "one", "café", "after" and "still"; "dropped" came when there was no target.
    ASSERT_EQ(second.lines.size(), 4u);
    EXPECT_EQ(second.lines.back().first, u"still");

    context.OpenLog(true); // a new merge with the log starts a new file
    EXPECT_EQ(ReadFile(dir.Path() / "SettingsMerger.log"), "");
}
