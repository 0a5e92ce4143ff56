// The program as the set-up and the suite's programs run it: its command line, its keys
// written and removed, and both classes used from this process through the server.
#include "Components/CrashReporter/CrashReporter.h"
#include "Components/CrashReporter/CrashReporterModule.h"
#include "Components/CrashReporter/tests/DumpTargetProcess.h"
#include "Components/CrashReporter/tests/ReporterFixture.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/ErrorText.h"
#include "Testing/RunProgram.h"

namespace KELvo::Report::Test {
namespace {

using Platform::ComPtr;

std::string Value(const std::string& path, const std::string& name = "")
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != 0) return "(no key)";
    std::string text;
    if (key.QueryString(name, text) != 0) return "(no value)";
    return text;
}

TEST(ReporterCommandLine, SwitchesHelpVersionAndWordsThatNameNoSwitch)
{
    EXPECT_EQ(FindReporterSwitch("/regserver"), ReporterSwitch::RegServer);
    EXPECT_EQ(FindReporterSwitch("-UNREGSERVER"), ReporterSwitch::UnregServer);
    EXPECT_EQ(FindReporterSwitch("-RegServer now"), ReporterSwitch::None);
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* out;
    } cases[] = {
        {{"--help"}, 0, "usage: CrashReporter"},
        {{"--version"}, 0, "CrashReporter (Kelvo Communications Suite)"},
        {{"serve"}, 2, ""},
        {{"RegServer"}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto run = Testing::RunProgram(KELVO_CRASH_REPORTER_PROGRAM, c.args);
        EXPECT_EQ(run.exitCode, c.exit) << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    }
}

TEST(ReporterRegistration, RegServerWritesBothClassesAndTheApplicationAndUnregServerRemovesThem)
{
    const auto reg = Testing::RunProgram(KELVO_CRASH_REPORTER_PROGRAM, {"/RegServer"});
    ASSERT_EQ(reg.exitCode, 0) << reg.err;
    const std::string reporter = "CLSID\\{C1EC0981-FD9E-4479-83B1-29FFA1761BD4}";
    const std::string handler = "CLSID\\{5ADB7809-2A16-4E57-B14A-103A3EBB34B7}";
    const std::string appId = "{A6FC2DEF-254C-496C-9464-8F56ECCF0B2B}";
    EXPECT_EQ(Value("KELvo.Report.Dump.1\\CLSID"), "{C1EC0981-FD9E-4479-83B1-29FFA1761BD4}");
    EXPECT_EQ(Value("KELvo.Report.Dump\\CurVer"), "KELvo.Report.Dump.1");
    EXPECT_EQ(Value("KELvo.Debug.HardErrorHandler.1\\CLSID"), "{5ADB7809-2A16-4E57-B14A-103A3EBB34B7}");
    EXPECT_EQ(Value("KELvo.Debug.HardErrorHandler\\CurVer"), "KELvo.Debug.HardErrorHandler.1");
    for (const std::string& clsid : {reporter, handler}) {
        EXPECT_EQ(Value(clsid + "\\LocalServer32"), KELVO_CRASH_REPORTER_PROGRAM);
        EXPECT_EQ(Value(clsid, "AppID"), appId);
        EXPECT_EQ(Value(clsid + "\\TypeLib"), "{201BCF44-6540-44A2-8DD4-3E2248393A8E}");
        EXPECT_NE(Value(clsid + "\\Implemented Categories\\{EE3623B0-02CE-11d3-9602-00000101371B}"), "(no key)");
    }
    EXPECT_EQ(Value("AppID\\" + appId), "KELvo Vovevi Vezo");
    EXPECT_EQ(Value("AppID\\CrashReporter", "AppID"), appId);

    const auto unreg = Testing::RunProgram(KELVO_CRASH_REPORTER_PROGRAM, {"-unregserver"});
    ASSERT_EQ(unreg.exitCode, 0) << unreg.err;
    for (const std::string& path : {reporter, handler, std::string("KELvo.Report.Dump"), std::string("KELvo.Report.Dump.1"),
                                    std::string("KELvo.Debug.HardErrorHandler"), "AppID\\" + appId,
                                    std::string("AppID\\CrashReporter")})
        EXPECT_EQ(Value(path), "(no key)") << path;
}

class ReporterServerTest : public ReporterFixture {};

TEST_F(ReporterServerTest, BothClassesServeAnotherProcess)
{
    ASSERT_EQ(Testing::RunProgram(KELVO_CRASH_REPORTER_PROGRAM, {"-RegServer"}).exitCode, 0);
    CrashReport::Test::DumpTargetProcess target;
    ASSERT_TRUE(target.WaitReady());
    UseDumpFolder();

    ComPtr<ICrashReporter> reporter;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_CrashReporter, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                         Platform::IidOf<ICrashReporter>(), reporter.PutVoid()),
              Platform::S_OK)
        << Testing::ErrorDescription();
    ASSERT_EQ(reporter->WriteDump(static_cast<std::int32_t>(target.Pid()), CR_DUMPTYPE_TEXT), Platform::S_OK);
    Platform::Bstr path;
    ASSERT_EQ(reporter->get_DumpPath(&path), Platform::S_OK);
    EXPECT_EQ(path.Utf8(), dumps.Path().string() + "/0000/");
    EXPECT_EQ(Entries(dumps.Path() / "0000"),
              (std::vector<std::string>{"DumpTarget (" + std::to_string(target.Pid()) + ").txt"}));

    ComPtr<IHardErrorHandler> handler;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_HardErrorHandler, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                         Platform::IidOf<IHardErrorHandler>(), handler.PutVoid()),
              Platform::S_OK)
        << Testing::ErrorDescription();
    ASSERT_EQ(Settings().SetDword("DumpEnabled", 1), 0);
    EXPECT_EQ(handler->HardErrorAction(static_cast<std::int32_t>(target.Pid()), Platform::Bstr(u"failed"),
                                       Platform::Bstr(u"text")),
              Platform::S_OK);
    EXPECT_EQ(Entries(dumps.Path()), (std::vector<std::string>{"0000", "0001"}));
    EXPECT_TRUE(target.CounterMoves());
}

} // namespace
} // namespace KELvo::Report::Test
