// The windowed merge tool run in this process, offscreen, with a scripted prompter: what it
// shows (caption, text, icon), its exit status and what the store holds afterwards, and the
// desktop's file types it declares and removes.
#include "Components/Configuration/SettingsMerger/tools/MergeToolWindowed.h"
#include "SettingsStoreTestSupport.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace KELvo::SettingsStore::Tests {
namespace {

namespace fs = std::filesystem;
using Platform::Ui::MessageIcon;

// A stream does not create folders, so the parents are made first. The temporary stream closes at
// the end of the statement, and the file is complete when the tool opens it.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a missing desktop entry fails the
// searches for its parts.
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the tool with the arguments; its exit status.
int RunTool(std::vector<std::string> args)
{
    // The program name must go in before the pointers are collected, because the insertion moves
    // the strings. They stay in args, a copy of the caller's list, until the tool returns; argc
    // leaves out the closing null.
    args.insert(args.begin(), "MergeTool");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return RunMergeTool(static_cast<int>(args.size()), argv.data());
}

class MergeToolTest : public SettingsStoreTest {
protected:
    void SetUp() override
    {
        SettingsStoreTest::SetUp();
        // A fatal failure during SetUp keeps the test body from running, so no case runs without
        // the merger registered.
        ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_MERGER_MODULE), Platform::S_OK);
    }
    // A new connection sees only what the tool has committed. An absent name gives a variant of
    // another type and counts as not stored.
    bool Stored(const char16_t* name)
    {
        auto connection = Connect(CFG_MODE_READONLY);
        return Get(Root(connection.Get()).Get(), name).Type() == Platform::VT_DISPATCH;
    }

    // Set when the fixture is constructed, so Qt finds it before the tool starts and needs no
    // display.
    Testing::ScopedEnv offscreen_{"QT_QPA_PLATFORM", "offscreen"};
};

TEST_P(MergeToolTest, ShowsWhatTheMergeSaysInMessageBoxes)
{
    Testing::TempDirectory dir("merge-tool");
    const std::string root = fs::canonical(dir.Path()).string();
    Write(dir.Path() / "setup.kcs", "object Net Count = 12 end\n");
    Write(dir.Path() / "more.kcs", "object More end\n");
    Write(dir.Path() / "fail" / "bad.kcs", "object Bad Count = Limit end\n");
    const fs::path before = fs::current_path();
    // The tool runs in this process and shares its current directory, so the bare names in the
    // cases resolve here.
    fs::current_path(dir.Path());

    struct Shown {
        std::string text;
        MessageIcon icon;
    };
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::vector<Shown> shown;
        std::vector<const char16_t*> stored = {};
        std::vector<const char16_t*> absent = {};
    };
    // Limit is not declared as a constant in the script. The number is shown in hexadecimal, 0xD5
    // being 213, with the script's line in parentheses.
    const std::string badLine = root + "/fail/bad.kcs(1): Interpreter Error 0x000000D5: Constant Not Defined";
    // The order matters because all cases share one store: the test mode run expects Net to be
    // absent and so has to come before the silent run that stores it.
    const std::vector<Case> cases = {
        // A failure shows the merger's error line even when silent.
        {{"/s", "fail/bad.kcs"}, 1, {{badLine, MessageIcon::Stop}}, {}, {u"Bad"}},
        // No name: the usage, as information.
        {{}, 1, {{"usage: MergeTool [/d] [/l] [/r] [/s] [/t] name...", MessageIcon::Information}}},
        {{"/s", "missing.kcs"}, 1, {{"File missing.kcs not found", MessageIcon::Stop}}},
        // Test mode, /x ignored: every line a box of its own, no progress lines.
        {{"/x", "/t", "setup.kcs"}, 0,
         {{"Create Object Net of Class (null)", MessageIcon::Information},
          {"Put Variant Property Count = 12", MessageIcon::Information},
          {"Release Object Net", MessageIcon::Information},
          {"Script(s) has been merged successfully!", MessageIcon::Information}},
         {}, {u"Net"}},
        // Success when silent shows nothing; /silent is /s.
        {{"/s", "setup.kcs"}, 0, {}, {u"Net"}},
        {{"/silent", "more.kcs"}, 0, {}, {u"More"}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& arg : c.args) line += arg + " ";
        SCOPED_TRACE("MergeTool " + line);
        // It must exist before the tool runs, and a new one for each case starts with an empty
        // list of messages.
        Testing::ScriptedPrompter prompter;
        EXPECT_EQ(RunTool(c.args), c.exit);
        // Stops before the loop indexes a box that was not shown. For a silent success both sizes
        // are 0, which proves that no box appeared.
        ASSERT_EQ(prompter.messages.size(), c.shown.size());
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(prompter.messages[i].caption.toStdString(), "Merge Script");
            // The usage box holds the whole usage; its first line is compared.
            EXPECT_EQ(prompter.messages[i].text.section('\n', 0, 0).toStdString(), c.shown[i].text);
            EXPECT_EQ(prompter.messages[i].icon, c.shown[i].icon);
        }
        for (const char16_t* name : c.stored) EXPECT_TRUE(Stored(name)) << Platform::Utf16ToUtf8(name);
        for (const char16_t* name : c.absent) EXPECT_FALSE(Stored(name)) << Platform::Utf16ToUtf8(name);
    }
    fs::current_path(before);
}

TEST_P(MergeToolTest, RegServerDeclaresTheScriptFileTypesAndUnregServerRemovesThem)
{
    Testing::TempDirectory data("merge-tool-xdg");
    // Sends the declarations into the temporary folder instead of the user's own data folder.
    Testing::ScopedEnv xdg("XDG_DATA_HOME", data.Path().string());
    Testing::ScriptedPrompter prompter;
    // Registration ends the run: the names and switches around it are not merged.
    EXPECT_EQ(RunTool({"/t", "nothing.kcs", "/regserver", "more.kcs"}), 0);
    EXPECT_EQ(MergeToolDesktopEntry(), data.Path() / "applications" / "kelvo-mergetool.desktop");
    // The tool registers the running executable, which here is the test program itself.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string entry = Read(MergeToolDesktopEntry());
    // The path is quoted so that blanks in it do not split the command; %F stands for the selected
    // files.
    EXPECT_NE(entry.find("Exec=\"" + self + "\" %F\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("[Desktop Action Clean]\nName=Clean\nExec=\"" + self + "\" /D %F\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=text/x-kelvo-configuration-script;\n"), std::string::npos);
    const std::string mime = Read(MergeToolMimePackage());
    for (const char* part : {"<glob pattern=\"*.kcs\"/>", "<glob pattern=\"*._kcs\"/>", "<glob pattern=\"*.kch\"/>",
                             "<comment>KELvo Configuration Script</comment>",
                             "<comment>KELvo Configuration Script Header</comment>", "<sub-class-of type=\"text/plain\"/>"})
        EXPECT_NE(mime.find(part), std::string::npos) << part;
    // A merge of nothing.kcs would have shown a box for the missing file, so silence shows that
    // the names were ignored.
    EXPECT_TRUE(prompter.messages.empty());

    // Switches are accepted with a dash and in mixed case too.
    EXPECT_EQ(RunTool({"-UnregServer"}), 0);
    EXPECT_FALSE(fs::exists(MergeToolDesktopEntry()));
    EXPECT_FALSE(fs::exists(MergeToolMimePackage()));
    // Only the two files go; the folder stays, since other programs' entries may live there.
    EXPECT_TRUE(fs::exists(data.Path() / "applications"));
}

KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(MergeToolTest);

} // namespace
} // namespace KELvo::SettingsStore::Tests
