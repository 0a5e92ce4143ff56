// CrashReporter in process: its numbered folders, the object keeping its folder, reports of
// several objects and processes never sharing a number, and the failures before a report.
#include "Components/CrashReporter/CrashReporterObject.h"
#include "Components/CrashReporter/DumpWriter/AttachedProcess.h"
#include "Components/CrashReporter/HookLibrary.h"
#include "Components/CrashReporter/ReportFolder.h"
#include "Components/CrashReporter/tests/DumpTargetProcess.h"
#include "Components/CrashReporter/tests/ReporterFixture.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Ipc/CallContext.h"
#include "Testing/ChildProcess.h"

#include <fstream>
#include <set>

namespace KELvo::Report::Test {
namespace {

using CrashReport::Test::DumpTargetProcess;
using Platform::ComPtr;

constexpr CR_DUMPTYPE kNothing = static_cast<CR_DUMPTYPE>(3); // attaches, writes nothing

ComPtr<ICrashReporter> NewReporter()
{
    ComPtr<ICrashReporter> reporter;
    EXPECT_EQ(CCrashReporter::CreateInstance(nullptr, Platform::IidOf<ICrashReporter>(), reporter.PutVoid()),
              Platform::S_OK);
    return reporter;
}

std::string DumpPathOf(ICrashReporter* reporter)
{
    Platform::Bstr path;
    EXPECT_EQ(reporter->get_DumpPath(&path), Platform::S_OK);
    return path.Utf8();
}

class CrashReporterObjectTest : public ReporterFixture {
protected:
    void SetUp() override
    {
        ReporterFixture::SetUp();
        ASSERT_TRUE(target.WaitReady());
    }
    std::int32_t Pid() const { return static_cast<std::int32_t>(target.Pid()); }

    DumpTargetProcess target;
};

TEST_F(CrashReporterObjectTest, TheFirstFreeNumberIsTakenAndATrailingSlashChangesNothing)
{
    struct Case {
        std::vector<std::string> existing;
        bool trailingSlash;
        std::string expected;
    } cases[] = {
        {{}, false, "0000"},
        {{"0000", "0001"}, false, "0002"},
        {{"0001"}, false, "0000"},
        {{"0000", "0001"}, true, "0002"},
        {{"0000", "0002"}, true, "0001"},
    };
    for (const Case& c : cases) {
        Testing::TempDirectory root{"kelvo-reports"};
        for (const std::string& name : c.existing) fs::create_directory(root.Path() / name);
        UseDumpPath(root.Path().string() + (c.trailingSlash ? "/" : ""));
        ComPtr<ICrashReporter> reporter = NewReporter();
        EXPECT_EQ(DumpPathOf(reporter.Get()), "") << "before the first report";
        ASSERT_EQ(reporter->WriteDump(Pid(), kNothing), Platform::S_OK);
        EXPECT_EQ(DumpPathOf(reporter.Get()), root.Path().string() + "/" + c.expected + "/") << c.expected;
        EXPECT_TRUE(fs::is_directory(root.Path() / c.expected));
    }
}

TEST_F(CrashReporterObjectTest, AnObjectKeepsItsFolderAndTwoObjectsTakeTwo)
{
    UseDumpFolder();
    DumpTargetProcess second;
    ASSERT_TRUE(second.WaitReady());
    ComPtr<ICrashReporter> one = NewReporter();
    ASSERT_EQ(one->WriteDump(Pid(), CR_DUMPTYPE_TEXT), Platform::S_OK);
    ASSERT_EQ(one->WriteDump(static_cast<std::int32_t>(second.Pid()), CR_DUMPTYPE_TEXT), Platform::S_OK);
    EXPECT_EQ(DumpPathOf(one.Get()), dumps.Path().string() + "/0000/");
    // Entries come sorted by name, and which process id sorts first is the system's choice.
    std::vector<std::string> both{"DumpTarget (" + std::to_string(target.Pid()) + ").txt",
                                  "DumpTarget (" + std::to_string(second.Pid()) + ").txt"};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(Entries(dumps.Path() / "0000"), both);

    ComPtr<ICrashReporter> other = NewReporter();
    ASSERT_EQ(other->WriteDump(Pid(), CR_DUMPTYPE_MINI), Platform::S_OK);
    EXPECT_EQ(DumpPathOf(other.Get()), dumps.Path().string() + "/0001/");
    EXPECT_EQ(Entries(dumps.Path() / "0001"),
              (std::vector<std::string>{"DumpTarget (" + std::to_string(target.Pid()) + ").small.dmp"}));
    EXPECT_EQ(Entries(dumps.Path()), (std::vector<std::string>{"0000", "0001"}));
}

TEST_F(CrashReporterObjectTest, ReportsOfTwoProcessesAtOnceNeverShareANumber)
{
    UseDumpFolder();
    constexpr int kPerProcess = 12;
    // Each process reports a target of its own: a process is held by one writer at a time.
    DumpTargetProcess other;
    ASSERT_TRUE(other.WaitReady());
    auto body = [](std::int32_t pid) {
        return [pid](int channel) {
            char go = 0;
            if (::read(channel, &go, 1) != 1) return 3;
            for (int i = 0; i < kPerProcess; ++i) {
                ComPtr<ICrashReporter> reporter = NewReporter();
                if (reporter->WriteDump(pid, kNothing) != Platform::S_OK) return 1;
            }
            return 0;
        };
    };
    Testing::ChildProcess first(body(Pid())), second(body(static_cast<std::int32_t>(other.Pid())));
    ASSERT_TRUE(first.Send('g'));
    ASSERT_TRUE(second.Send('g'));
    EXPECT_EQ(first.Join(), 0);
    EXPECT_EQ(second.Join(), 0);
    const std::vector<std::string> folders = Entries(dumps.Path());
    ASSERT_EQ(folders.size(), 2u * kPerProcess);
    for (int i = 0; i < 2 * kPerProcess; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%04d", i);
        EXPECT_EQ(folders[static_cast<std::size_t>(i)], name);
    }
}

TEST_F(CrashReporterObjectTest, FailuresBeforeTheReportLeaveNothingBehind)
{
    const Platform::HRESULT kNotFound = Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND);
    // No key at all, then a key without DumpPath.
    EXPECT_EQ(NewReporter()->WriteDump(Pid(), CR_DUMPTYPE_TEXT), kNotFound);
    ASSERT_EQ(Settings().SetDword("DumpEnabled", 1), 0);
    ComPtr<ICrashReporter> reporter = NewReporter();
    EXPECT_EQ(reporter->WriteDump(Pid(), CR_DUMPTYPE_TEXT), kNotFound);
    EXPECT_EQ(DumpPathOf(reporter.Get()), "");

    // A hook library without the exports: the folder made stays, no report is in it.
    UseDumpFolder();
    SetHookLibraryPath(KELVO_NO_EXPORT_HOOK);
    const Platform::HRESULT noExport = reporter->WriteDump(Pid(), CR_DUMPTYPE_TEXT);
    SetHookLibraryPath({});
    EXPECT_EQ(noExport, Platform::HRESULT_FROM_WIN32(127));
    EXPECT_TRUE(Entries(dumps.Path() / "0000").empty());
    // A missing library.
    SetHookLibraryPath("/nonexistent/libCrashReporterHook.so");
    const Platform::HRESULT missing = reporter->WriteDump(Pid(), CR_DUMPTYPE_TEXT);
    SetHookLibraryPath({});
    EXPECT_EQ(missing, Platform::HRESULT_FROM_WIN32(Platform::ERROR_MOD_NOT_FOUND));

    // A process that is gone: its name cannot be read.
    EXPECT_EQ(reporter->WriteDump(static_cast<std::int32_t>(CrashReport::Test::GoneProcessId()), CR_DUMPTYPE_TEXT),
              CrashReport::HresultOfErrno(ESRCH));
    EXPECT_TRUE(Entries(dumps.Path() / "0000").empty());
    // The writer's error information is not handed on.
    Platform::ComPtr<Platform::IErrorInfo> info;
    EXPECT_EQ(Platform::GetErrorInfo(0, info.Put()), Platform::S_FALSE);
}

TEST_F(CrashReporterObjectTest, ACallerOtherThanRootReportsOnlyItsOwnProcesses)
{
    UseDumpFolder();
    struct Call {
        ICrashReporter* reporter;
        std::int32_t pid;
        Platform::HRESULT hr = Platform::E_UNEXPECTED;
    };
    ComPtr<ICrashReporter> reporter = NewReporter();
    Call call{reporter.Get(), Pid()};
    Platform::Ipc::RunAsCaller(Platform::Security::Token::ForIds(65534, 65534, {}), [](void* context) {
        auto* c = static_cast<Call*>(context);
        c->hr = c->reporter->WriteDump(c->pid, CR_DUMPTYPE_TEXT);
    }, &call);
    EXPECT_EQ(call.hr, Platform::E_ACCESSDENIED);
    EXPECT_TRUE(Entries(dumps.Path()).empty()) << "no folder is made for a refused call";
    // Root's own call goes through.
    EXPECT_EQ(reporter->WriteDump(Pid(), CR_DUMPTYPE_TEXT), Platform::S_OK);
}

TEST(ReportBaseNameTest, TheExecutablesNameAndTheProcessId)
{
    DumpTargetProcess target;
    ASSERT_TRUE(target.WaitReady());
    std::string base;
    ASSERT_EQ(ReportBaseName("/var/reports/0007/", target.Pid(), base), Platform::S_OK);
    EXPECT_EQ(base, "/var/reports/0007/DumpTarget (" + std::to_string(target.Pid()) + ")");
}

} // namespace
} // namespace KELvo::Report::Test
