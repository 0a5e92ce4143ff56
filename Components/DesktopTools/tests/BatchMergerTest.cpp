// The batch merger over a configuration store of the test's own, on SQLite and, with the
// names ending in /Postgresql, on PostgreSQL: the scripts it finds and their order, one
// transaction for the whole run, the progress and the messages, its window offscreen and
// the program without a display.
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/DesktopTools/BatchMerger/BatchMerge.h"
#include "Components/DesktopTools/BatchMerger/ConsoleView.h"
#include "Components/DesktopTools/BatchMerger/MergeWindow.h"
#include "Components/DesktopTools/tests/ExplorerStore.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"
#include "Testing/RunProgram.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>

#include <fstream>
#include <sstream>

namespace KELvo::BatchMerger::Tests {

namespace {

// Initialised before the tests run, so that the application object exists by the time a test makes
// a widget.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

namespace fs = std::filesystem;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::S_OK;
using SettingsExplorer::Tests::Backend;
using SettingsExplorer::Tests::ExplorerStore;

// Makes the missing parent folders too, so tests can name scripts in nested folders directly.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // merge reads it.
    std::ofstream(path) << text;
}

// What a run showed, in order.
class CRecordingView : public IBatchView {
public:
    std::vector<std::string> scripts, steps;
    // Stays -1 when the range was never set, which no count of scripts could give.
    int maximum = -1;
    std::vector<int> values;
    std::vector<std::pair<std::vector<std::string>, std::string>> messages;

    void ShowScripts(const std::vector<fs::path>& found) override
    {
        for (const fs::path& script : found) scripts.push_back(script.string());
    }
    void ShowProgress(const std::string& text) override { steps.push_back(text); }
    void SetProgressRange(int max) override { maximum = max; }
    void SetProgressValue(int value) override { values.push_back(value); }
    void ShowMessage(const std::vector<std::string>& lines, const std::string& title) override { messages.emplace_back(lines, title); }
};

// A commit subscriber that refuses every commit.
class CRefusingSubscriber final : public Platform::ComObject<CRefusingSubscriber, IConfigEventNotification> {
public:
    // The veto is the flag, not the result: the call succeeds with S_OK and approved set to false.
    Platform::HRESULT BeforeCommit(IConfigIdentities*, IConfigIdentities*, IConfigIdentities*, IConfigConnection*,
                                   Platform::VARIANT_BOOL* approved) override
    {
        *approved = Platform::VARIANT_FALSE;
        return S_OK;
    }
    Platform::HRESULT AfterCommit(Platform::VARIANT_BOOL) override { return S_OK; }
};

} // namespace

// Every test runs once for each backend, with a new store and a new script folder for each run.
class BatchMergerTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<ExplorerStore>(GetParam());
        // The canonical path is absolute and free of links. P builds on it, and the tests compare
        // whole paths as text.
        root_ = fs::canonical(dir_.Path());
    }
    // Whether the committed root holds an object of that name.
    bool Stored(const char16_t* name)
    {
        // Reads through a provider and a read-only connection of its own, apart from the merge, so
        // that it sees what was committed and not an open transaction.
        ComPtr<IConfiguration> provider;
        EXPECT_EQ(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                             provider.PutVoid()),
                  S_OK);
        ComPtr<IConfigConnection> connection;
        EXPECT_EQ(provider->get_Connection(CFG_MODE_READONLY, Bstr(u"BatchMergerTest"), connection.Put()), S_OK);
        ComPtr<IConfigObject> root;
        EXPECT_EQ(connection->get_RootObject(root.Put()), S_OK);
        // A missing name is an expected case: the failed result is ignored and the value keeps a
        // type other than VT_DISPATCH, which makes the answer false.
        Platform::Variant value;
        (void)root->get_Property(Bstr(name), &value);
        return value.Type() == Platform::VT_DISPATCH;
    }
    std::string P(const std::string& relative) const { return (root_ / relative).string(); }

    std::unique_ptr<ExplorerStore> store_;
    Testing::TempDirectory dir_{"batch-merger"};
    fs::path root_;
};

INSTANTIATE_TEST_SUITE_P(Backends, BatchMergerTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         SettingsExplorer::Tests::BackendName);

TEST_P(BatchMergerTest, AFolderWithoutScriptsCommitsAnEmptyTransaction)
{
    // The content is a valid script, so nothing but the file's extension keeps it out; the last
    // check shows that N was not stored.
    Write(root_ / "notes.txt", "object N end\n");
    CRecordingView view;
    EXPECT_EQ(RunBatchMerge(root_, view), 0);
    EXPECT_EQ(view.steps, (std::vector<std::string>{"Preparing...", "Commiting transaction", "Done"}));
    EXPECT_TRUE(view.scripts.empty());
    // The range is the number of scripts plus one for the commit: 0 + 1 here.
    EXPECT_EQ(view.maximum, 1);
    EXPECT_TRUE(view.values.empty());
    EXPECT_TRUE(view.messages.empty());
    EXPECT_FALSE(Stored(u"N"));
}

TEST_P(BatchMergerTest, ScriptsOfAFolderComeBeforeItsSubfoldersAndCapitalsAreSkipped)
{
    Write(root_ / "b.kcs", "object B end\n");
    Write(root_ / "a.kcs", "object A end\n");
    // This script and the next are valid as well; they are left out for the capitals in their
    // extensions.
    Write(root_ / "LOUD.KCS", "object Loud end\n");
    Write(root_ / "half.Kcs", "object Half end\n");
    Write(root_ / "a-sub" / "c.kcs", "object C end\n");
    Write(root_ / "a-sub" / "deeper" / "e.kcs", "object E end\n");
    Write(root_ / "z-sub" / "d.kcs", "object D end\n");
    CRecordingView view;
    EXPECT_EQ(RunBatchMerge(root_, view), 0);
    // In each folder the scripts come first, sorted by name, and then its subfolders, each
    // finished before the next. So b.kcs precedes a-sub/c.kcs although "a-sub" sorts before "b",
    // and a-sub/deeper comes before z-sub.
    const std::vector<std::string> order = {P("a.kcs"), P("b.kcs"), P("a-sub/c.kcs"), P("a-sub/deeper/e.kcs"), P("z-sub/d.kcs")};
    EXPECT_EQ(view.scripts, order);
    std::vector<std::string> expected = {"Preparing..."};
    expected.insert(expected.end(), order.begin(), order.end());
    expected.insert(expected.end(), {"Commiting transaction", "Done"});
    EXPECT_EQ(view.steps, expected);
    // Five scripts plus the commit; the two skipped files do not count.
    EXPECT_EQ(view.maximum, 6);
    // The values are the scripts' positions counted from 0, so the last is 4 and the bar's maximum
    // of 6 is not reported.
    EXPECT_EQ(view.values, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const char16_t* name : {u"A", u"B", u"C", u"D", u"E"}) EXPECT_TRUE(Stored(name));
    EXPECT_FALSE(Stored(u"Loud"));
    EXPECT_FALSE(Stored(u"Half"));
}

TEST_P(BatchMergerTest, TheSecondOfThreeFailingCommitsNothingAndNamesItsFileAndLine)
{
    Write(root_ / "1.kcs", "object First end\n");
    // Limit is a constant that nothing defines. It stands on the script's second line, which the
    // message has to name.
    Write(root_ / "2.kcs", "object Bad\nCount = Limit\nend\n");
    Write(root_ / "3.kcs", "object Third end\n");
    CRecordingView view;
    EXPECT_EQ(RunBatchMerge(root_, view), 1);
    // The name of a script is shown before it is merged, so 2.kcs appears; 3.kcs, the commit and
    // "Done" do not follow.
    EXPECT_EQ(view.steps, (std::vector<std::string>{"Preparing...", P("1.kcs"), P("2.kcs")}));
    // The value comes after a script has succeeded: 0 for 1.kcs, and none for 2.kcs, which failed.
    EXPECT_EQ(view.values, (std::vector<int>{0}));
    ASSERT_EQ(view.messages.size(), 1u);
    const auto& [lines, title] = view.messages[0];
    EXPECT_EQ(title, "Configuration script error ");
    ASSERT_EQ(lines.size(), 4u);
    // The number is shown in decimal, so 0xD5 appears as 213.
    EXPECT_EQ(lines[0], "Error number: " + std::to_string(0xD5));
    EXPECT_EQ(lines[1], "File: " + P("2.kcs"));
    EXPECT_EQ(lines[2], "Line: 2");
    EXPECT_EQ(lines[3], "Description: Constant Not Defined");
    // First was merged without an error, yet it is gone too, because the whole run shares one
    // transaction.
    for (const char16_t* name : {u"First", u"Bad", u"Third"}) EXPECT_FALSE(Stored(name));
}

TEST_P(BatchMergerTest, ARefusedCommitShowsTheErrorsNumberAfterDone)
{
    Write(root_ / "a.kcs", "object A end\n");
    ComPtr<IConfiguration> provider;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration, provider.PutVoid()),
              S_OK);
    ComPtr<Platform::IConnectionPointContainer> points;
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(provider->QueryInterface(Platform::IID_IConnectionPointContainer, points.PutVoid()), S_OK);
    ASSERT_EQ(points->FindConnectionPoint(IID_IConfigEventNotification, point.Put()), S_OK);
    Platform::DWORD cookie = 0;
    auto refusing = CRefusingSubscriber::Make();
    // The subscription is made on the test's own provider, while RunBatchMerge is given just the
    // folder and the view. The refusal can reach the merge only if the subscribers are shared
    // within the process.
    ASSERT_EQ(point->Advise(static_cast<IConfigEventNotification*>(refusing.Get()), &cookie), S_OK);
    CRecordingView view;
    // EXPECT and not ASSERT, so that a failure here still goes on to Unadvise and leaves no
    // refusing subscriber for later tests.
    EXPECT_EQ(RunBatchMerge(root_, view), 1);
    point->Unadvise(cookie);
    // "Done" is reported even though the commit was refused; the exit code and the message tell
    // the failure.
    EXPECT_EQ(view.steps, (std::vector<std::string>{"Preparing...", P("a.kcs"), "Commiting transaction", "Done"}));
    ASSERT_EQ(view.messages.size(), 1u);
    // Unlike a script error, the message is a single line with the bare number, without file, line
    // or description.
    EXPECT_EQ(view.messages[0].first, (std::vector<std::string>{std::to_string(E_CFG_COMMIT_PROHIBITED)}));
    EXPECT_FALSE(Stored(u"A"));
}

TEST_P(BatchMergerTest, AFolderThatCannotBeReadIsReportedAndNothingIsMerged)
{
    CRecordingView view;
    EXPECT_EQ(RunBatchMerge(root_ / "missing", view), 1);
    ASSERT_EQ(view.messages.size(), 1u);
    ASSERT_EQ(view.messages[0].first.size(), 1u);
    // Only the beginning is compared; the reason after the colon is left open and printed if the
    // check fails.
    EXPECT_TRUE(view.messages[0].first[0].starts_with("The folder " + P("missing") + " cannot be read: ")) << view.messages[0].first[0];
    // The scripts are looked for after the first step is shown, so "Preparing..." is there, but no
    // commit follows.
    EXPECT_EQ(view.steps, (std::vector<std::string>{"Preparing..."}));
}

TEST_P(BatchMergerTest, TheWindowShowsTheScriptsTheProgressAndTheMessages)
{
    // Made before the window so that the message box lands in prompter.messages; a real one would
    // wait for a click.
    Testing::ScriptedPrompter prompter;
    Write(root_ / "1.kcs", "object First end\n");
    Write(root_ / "2.kcs", "object Second end\n");
    Write(root_ / "sub" / "3.kcs", "object Bad\nCount = Limit\nend\n");
    CMergeWindow window;
    EXPECT_EQ(window.windowTitle(), "Merging configuration script");
    EXPECT_EQ(window.lblFile2->text(), "Preparing...");
    window.show();
    std::vector<int> seen;
    // Connected before the run, so that every change of the bar's value during the merge is seen.
    QObject::connect(window.ProgressBar1, &QProgressBar::valueChanged, [&](int value) { seen.push_back(value); });
    EXPECT_EQ(RunBatchMerge(root_, window), 1);
    EXPECT_EQ(window.ProgressBar1->minimum(), 0);
    // Three scripts plus one for the commit.
    EXPECT_EQ(window.ProgressBar1->maximum(), 4);
    // The merge sets 0 and 1 for the two good scripts and nothing for the third, which fails. Qt
    // signals a value only when it differs from the current one, so 0 is not seen.
    EXPECT_EQ(seen, (std::vector<int>{1})) << "value 0 is where the bar starts";
    EXPECT_EQ(window.ProgressBar1->value(), 1);
    ASSERT_EQ(window.List1->count(), 3);
    // The list is filled before merging starts, so it holds the failing script as well.
    EXPECT_EQ(window.List1->item(2)->text().toStdString(), P("sub/3.kcs"));
    // The text box keeps the last step shown, which is the script that failed.
    EXPECT_EQ(window.Text1->text().toStdString(), P("sub/3.kcs"));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].caption, "Configuration script error ");
    EXPECT_EQ(prompter.messages[0].buttons, Platform::Ui::MessageButtons::Ok);
    EXPECT_EQ(prompter.messages[0].text.toStdString(),
              "Error number: 213\nFile: " + P("sub/3.kcs") + "\nLine: 2\nDescription: Constant Not Defined");
}

TEST_P(BatchMergerTest, WithoutADisplayTheProgramWritesItsStepsAndMessagesAsLines)
{
    Write(root_ / "1.kcs", "object First end\n");
    // The blank in the name serves two checks: the path split into two arguments, and the path
    // printed whole in the output.
    Write(root_ / "2 two.kcs", "object Bad\nCount = Limit\nend\n");
    // The machine without a display: the test program's own offscreen platform is left out.
    std::optional<std::string> platform;
    // Copied into a string, because the pointer from getenv may not be used after the variable is
    // removed.
    if (const char* value = std::getenv("QT_QPA_PLATFORM")) platform = value;
    ::unsetenv("QT_QPA_PLATFORM");
    // Both settings last to the end of the test, so the later run of the good folder has no
    // display either.
    Testing::ScopedEnv noDisplay("DISPLAY", "");
    Testing::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    // The folder as a shell passes a name with a blank left unquoted: two arguments.
    const Testing::ProgramRun failing = Testing::RunProgram(KELVO_BATCH_MERGER, {P("2"), "two.kcs/.."});
    const Testing::ProgramRun run = Testing::RunProgram(KELVO_BATCH_MERGER, {root_.string()});
    // Restored as soon as the programs have run and before any check, since the test process
    // itself depends on the variable.
    if (platform) ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
    EXPECT_EQ(failing.exitCode, 1);
    // The arguments are joined with one blank, "2" and "two.kcs/.." to "2 two.kcs/..". That cannot
    // be read as a folder because "2 two.kcs" is a file.
    EXPECT_TRUE(failing.err.starts_with("BatchMerger: The folder " + P("2 two.kcs/..") + " cannot be read: ")) << failing.err;
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // Standard output carries the steps alone, up to the failing script.
    EXPECT_EQ(run.out, "Preparing...\n" + P("1.kcs") + "\n" + P("2 two.kcs") + "\n");
    // The message that the window shows on four lines becomes one line on standard error, its
    // parts joined with "; " after the program's name.
    EXPECT_EQ(run.err, "BatchMerger: Error number: 213; File: " + P("2 two.kcs") + "; Line: 2; Description: Constant Not Defined\n");
    EXPECT_FALSE(Stored(u"First"));

    // With the failing script gone, the same folder merges; First was not stored by the earlier
    // run, so the last check proves this one.
    fs::remove(root_ / "2 two.kcs");
    ::unsetenv("QT_QPA_PLATFORM");
    const Testing::ProgramRun good = Testing::RunProgram(KELVO_BATCH_MERGER, {root_.string()});
    if (platform) ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.out, "Preparing...\n" + P("1.kcs") + "\nCommiting transaction\nDone\n");
    EXPECT_EQ(good.err, "");
    // The program ran in its own process, so finding the object here shows that it wrote to the
    // store the test set up.
    EXPECT_TRUE(Stored(u"First"));
}

} // namespace KELvo::BatchMerger::Tests
