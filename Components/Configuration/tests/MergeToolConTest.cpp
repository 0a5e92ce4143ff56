// The console merge tool as an administrator runs it: each command line with its exact
// standard output, standard error and exit status, and what the store holds afterwards.
// All files of a run share one transaction, so a failure anywhere leaves the store as it was.
#include "SettingsStoreTestSupport.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace KELvo::SettingsStore::Tests {
namespace {

namespace fs = std::filesystem;

// Runs the programs from a folder of the test's own, and goes back where it was.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const fs::path& to) : from_(fs::current_path()) { fs::current_path(to); }
    ~ScopedCurrentDirectory() { fs::current_path(from_); }
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    fs::path from_;
};

void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

const std::string kUsage = "usage: MergeToolCon [/d] [/l] [/n] [/r] [/s] [/t] name...\n"
                           "       MergeToolCon --help | -h | --version\n"
                           "\n"
                           "/d - delete mode\n"
                           "/l - log to file\n"
                           "/n - no banner\n"
                           "/r - recursive: the names' patterns in every subfolder too\n"
                           "/s - silent mode\n"
                           "/t - test mode\n";
const std::string kBanner = "Configuration Script Merger 2.0\n"
                            "Merges configuration scripts into the Kelvo Communications Suite's configuration store.\n";
const std::string kSuccess = "Script(s) has been merged successfully!\n";

class MergeToolConTest : public SettingsStoreTest {
protected:
    void SetUp() override
    {
        SettingsStoreTest::SetUp();
        ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_MERGER_MODULE), Platform::S_OK);
    }
    // Whether the committed root holds an entry of that name.
    bool Stored(const char16_t* name)
    {
        auto connection = Connect(CFG_MODE_READONLY);
        return Get(Root(connection.Get()).Get(), name).Type() == Platform::VT_DISPATCH;
    }
};

TEST_P(MergeToolConTest, CommandLines)
{
    Testing::TempDirectory dir("merge-tool-con");
    const std::string root = fs::canonical(dir.Path()).string();
    Write(dir.Path() / "setup.kcs", "object Net Count = 12 end\n");
    Write(dir.Path() / "tree" / "a.kcs", "object A X = 1 end\n");
    Write(dir.Path() / "tree" / "notes.txt", "object N end\n");
    Write(dir.Path() / "tree" / "sub" / "b.kcs", "object B Y = 2 end\n");
    Write(dir.Path() / "tree" / ".dot" / "h.kcs", "object H end\n");
    Write(dir.Path() / "with blank.kcs", "object W end\n");
    Write(dir.Path() / "fail" / "bad.kcs", "object Bad Count = Limit end\n");
    const std::string badLine =
        "MergeToolCon: " + root + "/fail/bad.kcs(1): Interpreter Error 0x000000D5: Constant Not Defined\n";
    ScopedCurrentDirectory here(dir.Path());

    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string out;
        std::string err;
        std::vector<const char16_t*> stored = {};
        std::vector<const char16_t*> absent = {};
    };
    // In this order: the failures come before the runs that store something.
    const std::vector<Case> cases = {
        {{}, 2, "", "MergeToolCon: no script file named\n" + kUsage},
        {{"--help"}, 0, kUsage, ""},
        {{"-h"}, 0, kUsage, ""},
        {{"--version"}, 0, std::string("MergeToolCon (Kelvo Communications Suite) ") + KELVO_MERGE_TOOL_CON_VERSION + "\n", ""},
        {{"/x", "setup.kcs"}, 2, "", "MergeToolCon: unknown option '/x'\n" + kUsage},
        {{"--silent", "setup.kcs"}, 2, "", "MergeToolCon: unknown option '--silent'\n" + kUsage},
        // A second name matching nothing: nothing is merged, the message names its pattern.
        {{"/n", "setup.kcs", "tree/nothing*.kcs"}, 1, "", "MergeToolCon: File nothing*.kcs not found\n", {},
         {u"Net"}},
        {{"/n", "missing.kcs"}, 1, "", "MergeToolCon: File missing.kcs not found\n"},
        // The second of three files fails: the first one's changes are not committed either.
        {{"/n", "setup.kcs", "fail/bad.kcs", "tree/a.kcs"}, 1,
         "Merging file " + root + "/setup.kcs\nMerging file " + root + "/fail/bad.kcs\n", badLine, {},
         {u"Net", u"A", u"Bad"}},
        // Silent: no banner, no progress, the error line still shown.
        {{"/s", "fail/bad.kcs"}, 1, "", badLine, {}, {u"Bad"}},
        // Test mode: the traces and the success text, the store unchanged.
        {{"/n", "/t", "setup.kcs"}, 0,
         "Merging file " + root + "/setup.kcs\nCreate Object Net of Class (null)\nPut Variant Property Count = 12\n"
         "Release Object Net\n" + kSuccess,
         "", {}, {u"Net"}},
        {{"-T", "setup.kcs"}, 0,
         kBanner + "Merging file " + root + "/setup.kcs\nCreate Object Net of Class (null)\n"
         "Put Variant Property Count = 12\nRelease Object Net\n" + kSuccess,
         "", {}, {u"Net"}},
        // A name is the whole argument, blanks and all.
        {{"/n", "/t", "with blank.kcs"}, 0,
         "Merging file " + root + "/with blank.kcs\nCreate Object W of Class (null)\nRelease Object W\n" + kSuccess, ""},
        // Recursive: the folder's own files, then each subfolder's in name order; dot folders skipped.
        {{"/n", "/r", "tree/*.kcs"}, 0,
         "Merging file " + root + "/tree/a.kcs\nMerging file " + root + "/tree/sub/b.kcs\n" + kSuccess, "",
         {u"A", u"B"}, {u"H", u"N"}},
        {{"/s", "setup.kcs"}, 0, "", "", {u"Net"}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& arg : c.args)
            line += arg + " ";
        SCOPED_TRACE("MergeToolCon " + line);
        const auto run = Testing::RunProgram(KELVO_MERGE_TOOL_CON, c.args);
        EXPECT_EQ(run.exitCode, c.exit);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        for (const char16_t* name : c.stored)
            EXPECT_TRUE(Stored(name)) << Platform::Utf16ToUtf8(name);
        for (const char16_t* name : c.absent)
            EXPECT_FALSE(Stored(name)) << Platform::Utf16ToUtf8(name);
    }
}

KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(MergeToolConTest);

} // namespace
} // namespace KELvo::SettingsStore::Tests
