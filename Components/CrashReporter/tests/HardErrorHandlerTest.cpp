// HardErrorHandler in process: what the settings make it do, the notice mails as the
// throw-away SMTP server delivers them, and the restarts through a stand-in for the
// machine (nothing is rebooted; the starter is a stand-in script).
#include "Components/CrashReporter/HardErrorHandler.h"
#include "Components/CrashReporter/NoticeMail.h"
#include "Components/CrashReporter/ServerRestart.h"
#include "Components/CrashReporter/tests/DumpTargetProcess.h"
#include "Components/CrashReporter/tests/ReporterFixture.h"
#include "Platform/Mail/MailError.h"
#include "Platform/Mail/Mime.h"
#include "Testing/MailServers/MailServers.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace KELvo::Report::Test {
namespace {

using CrashReport::Test::DumpTargetProcess;
using Platform::ComPtr;

constexpr const char* kAdmin = "admin@example.test";

// Records the reboot and the service started; runs the starter's stand-in from the case's
// folder in place of the program folder's ORBStarter.
class RecordingRestart : public CSystemRestart {
public:
    explicit RecordingRestart(fs::path standIn) : m_standIn(std::move(standIn)) {}
    void RebootMachine() override { log.push_back("reboot"); }
    bool RunAndWait(const std::string& program, const std::vector<std::string>& args, int timeoutMs) override
    {
        std::string line = "run " + program.substr(program.rfind('/') + 1);
        for (const std::string& a : args) line += " " + a;
        log.push_back(line + " within " + std::to_string(timeoutMs));
        return CSystemRestart::RunAndWait(m_standIn.string(), args, timeoutMs);
    }
    void StartService(const std::string& name) override { log.push_back("start " + name); }

    std::vector<std::string> log;

private:
    fs::path m_standIn;
};

class HardErrorHandlerTest : public ReporterFixture {
protected:
    void SetUp() override
    {
        ReporterFixture::SetUp();
        standIn = scripts.Path() / "ORBStarter";
        std::ofstream(standIn) << "#!/bin/sh\necho \"$@\" > \"" << (scripts.Path() / "starter-ran").string() << "\"\n";
        fs::permissions(standIn, fs::perms::owner_all);
        SetServerRestart(&restart);
    }
    void TearDown() override
    {
        SetServerRestart(nullptr);
        ReporterFixture::TearDown();
    }
    void Act(std::int32_t pid, const char16_t* subject, const char16_t* message)
    {
        ComPtr<IHardErrorHandler> handler;
        ASSERT_EQ(CHardErrorHandler::CreateInstance(nullptr, Platform::IidOf<IHardErrorHandler>(), handler.PutVoid()),
                  Platform::S_OK);
        EXPECT_EQ(handler->HardErrorAction(pid, Platform::Bstr(subject), Platform::Bstr(message)), Platform::S_OK);
    }
    static std::string Bytes(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<Platform::Mail::MailMessage> Delivered(const Testing::MailServers& servers)
    {
        std::vector<Platform::Mail::MailMessage> mails;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(servers.MaildirOf(kAdmin) / "new", ec))
            mails.push_back(Platform::Mail::ParseMime(Bytes(entry.path())));
        return mails;
    }
    void UseSmtp(const Testing::MailServers& servers)
    {
        Reg::Key key = Settings();
        ASSERT_EQ(key.SetString("SMTPAddress", kAdmin), 0);
        ASSERT_EQ(key.SetString("SMTPServer", std::string(servers.Host()) + ":" + std::to_string(servers.SmtpPort())), 0);
    }

    Testing::TempDirectory scripts{"kelvo-starter"};
    fs::path standIn;
    RecordingRestart restart{scripts.Path() / "ORBStarter"};
};

TEST_F(HardErrorHandlerTest, WithoutDumpsTheNoticeCarriesTheMessageAlone)
{
    Testing::MailServers servers({{kAdmin, "secret"}}, false, false);
    UseSmtp(servers);
    Act(4242, u"ORB failed", u"The object manager stopped.");
    const auto mails = Delivered(servers);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Header("From"), BuiltInSender());
    EXPECT_EQ(mails[0].Header("To"), kAdmin);
    EXPECT_EQ(mails[0].Header("Subject"), "ORB failed");
    EXPECT_EQ(mails[0].text, "The object manager stopped.");
    EXPECT_TRUE(restart.log.empty());
    EXPECT_TRUE(Entries(dumps.Path()).empty());
}

TEST_F(HardErrorHandlerTest, SeveralRecipientsEachGetTheNotice)
{
    Testing::MailServers servers({{kAdmin, "secret"}, {"night@example.test", "secret"}}, false, false);
    UseSmtp(servers);
    ASSERT_EQ(Settings().SetString("SMTPAddress", std::string(kAdmin) + "; Night Desk <night@example.test>"), 0);
    Act(4242, u"ORB failed", u"text");
    for (const char* mailbox : {kAdmin, "night@example.test"}) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(servers.MaildirOf(mailbox) / "new")) files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1u) << mailbox;
        EXPECT_EQ(Platform::Mail::ParseMime(Bytes(files[0])).Header("To"),
                  std::string(kAdmin) + ", Night Desk <night@example.test>");
    }
}

TEST_F(HardErrorHandlerTest, AReportIsWrittenAndItsFolderClosesTheNotice)
{
    DumpTargetProcess target;
    ASSERT_TRUE(target.WaitReady());
    Testing::MailServers servers({{kAdmin, "secret"}}, false, false);
    UseSmtp(servers);
    UseDumpFolder();
    ASSERT_EQ(Settings().SetDword("DumpEnabled", 1), 0);
    ASSERT_EQ(Settings().SetDword("DumpOptions", 0), 0);
    ASSERT_EQ(Settings().SetString("SMTPFrom", "Night Desk <desk@example.test>"), 0);
    Act(static_cast<std::int32_t>(target.Pid()), u"DumpTarget failed", u"Line one.\nLine two.");
    const std::string folder = dumps.Path().string() + "/0000/";
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"DumpTarget (" + std::to_string(target.Pid()) + ").txt"}));
    const auto mails = Delivered(servers);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Header("From"), "Night Desk <desk@example.test>");
    EXPECT_EQ(mails[0].Header("Subject"), "DumpTarget failed");
    EXPECT_EQ(mails[0].text, "Line one.\nLine two.\n\nDump written to: " + folder);
}

TEST_F(HardErrorHandlerTest, TheRestartsFollowTheirSettings)
{
    struct Case {
        std::uint32_t restartKelvo, restartSystem;
        std::vector<std::string> expected;
        bool starterRan;
    } cases[] = {
        {0, 0, {}, false},
        {0, 1, {"reboot"}, false},
        {1, 1, {"reboot"}, false}, // the machine's restart wins
        {1, 0, {"run ORBStarter /Kill within 20000", "start KelvoBrennet"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.restartKelvo) + "/" + std::to_string(c.restartSystem));
        restart.log.clear();
        fs::remove(scripts.Path() / "starter-ran");
        ASSERT_EQ(Settings().SetDword("RestartKelvo", c.restartKelvo), 0);
        ASSERT_EQ(Settings().SetDword("RestartSystem", c.restartSystem), 0);
        Act(4242, u"failed", u"text");
        EXPECT_EQ(restart.log, c.expected);
        EXPECT_EQ(fs::exists(scripts.Path() / "starter-ran"), c.starterRan);
        if (c.starterRan) EXPECT_EQ(Bytes(scripts.Path() / "starter-ran"), "/Kill\n");
    }
}

TEST_F(HardErrorHandlerTest, AFailedReportAndAnUnreachableMailServerStillRestart)
{
    Reg::Key key = Settings();
    ASSERT_EQ(key.SetDword("DumpEnabled", 1), 0); // and no DumpPath
    ASSERT_EQ(key.SetString("SMTPAddress", kAdmin), 0);
    ASSERT_EQ(key.SetString("SMTPServer", "127.0.0.1:" + std::to_string(Testing::MailServers::ClosedPort())), 0);
    ASSERT_EQ(key.SetDword("RestartSystem", 1), 0);
    Act(static_cast<std::int32_t>(CrashReport::Test::GoneProcessId()), u"failed", u"text");
    EXPECT_EQ(restart.log, (std::vector<std::string>{"reboot"}));
}

TEST(NoticeMailTest, ALineBreakInAHeaderIsRefused)
{
    ReportSettings settings;
    settings.smtpAddress = "admin@example.test\r\nBcc: someone@example.test";
    settings.smtpServer = "127.0.0.1:" + std::to_string(Testing::MailServers::ClosedPort());
    auto refusal = [&](const std::string& subject) {
        try {
            SendNotice(settings, subject, "text", "");
        } catch (const Platform::Mail::MailError& e) {
            return e.Error();
        }
        return Platform::S_OK;
    };
    EXPECT_EQ(refusal("failed"), Platform::E_INVALIDARG);
    settings.smtpAddress = "admin@example.test";
    EXPECT_EQ(refusal("failed\nBcc: someone@example.test"), Platform::E_INVALIDARG);
}

} // namespace
} // namespace KELvo::Report::Test
