// The crash reporter on the running server: an administrator's tool reports the manager's
// process through HardErrorHandler as a failing module would, with the report settings an
// administrator writes. The report lands in the first numbered folder with every thread of
// the manager, the notice mail names it, and the server runs on undisturbed. The program
// runs on a network of its own, as root.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/CrashReporter/CrashReporter.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Mail/Mime.h"
#include "Platform/Registry/Key.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/ErrorText.h"
#include "Testing/MailServers/MailServers.h"
#include "Testing/TempDirectory.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

Testing::TestNetwork network;

namespace fs = std::filesystem;
namespace Reg = Platform::Registry;

const fs::path kBin = KELVO_PROGRAM_FOLDER;
constexpr const char* kAdmin = "admin@example.test";

std::string Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CrashReportAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(CrashReportAcceptanceTest, TheManagersProcessIsReportedAndNoticedAndTheServerRunsOn)
{
    Testing::AcceptanceServer server(kBin);
    server.SetUserSetUp([] {});
    ASSERT_NO_FATAL_FAILURE(server.Start());
    const std::vector<pid_t> managers = Testing::ServerRun::ServerProcessesOf("ORB");
    ASSERT_EQ(managers.size(), 1u) << Testing::ServerRun::ServerProcessesText();
    const pid_t manager = managers[0];

    // The mail server runs over the state root too: it goes before the server's ordered stop.
    auto mailServers = std::make_unique<Testing::MailServers>(std::vector<Testing::TestMailbox>{{kAdmin, "secret"}}, false, false);
    Testing::MailServers& mail = *mailServers;
    Testing::TempDirectory reports{"kelvo-reports"};
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath("Report"), key), 0);
        ASSERT_EQ(key.SetDword("DumpEnabled", 1), 0);
        ASSERT_EQ(key.SetDword("DumpOptions", KELvo::CR_DUMPTYPE_TEXT), 0);
        ASSERT_EQ(key.SetString("DumpPath", reports.Path().string() + "/"), 0);
        ASSERT_EQ(key.SetString("SMTPAddress", kAdmin), 0);
        ASSERT_EQ(key.SetString("SMTPServer", std::string(mail.Host()) + ":" + std::to_string(mail.SmtpPort())), 0);
    }

    Platform::ComPtr<KELvo::IHardErrorHandler> handler;
    ASSERT_EQ(Platform::CoCreateInstance(KELvo::CLSID_HardErrorHandler, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                         Platform::IidOf<KELvo::IHardErrorHandler>(), handler.PutVoid()),
              Platform::S_OK)
        << Testing::ErrorDescription();
    ASSERT_EQ(handler->HardErrorAction(static_cast<std::int32_t>(manager), Platform::Bstr(u"ORB failed"),
                                       Platform::Bstr(u"The object manager stopped answering.")),
              Platform::S_OK);

    const fs::path folder = reports.Path() / "0000";
    const fs::path report = folder / ("ORB (" + std::to_string(manager) + ").txt");
    ASSERT_TRUE(fs::exists(report)) << server.Diagnostics();
    const std::string text = Bytes(report);
    EXPECT_EQ(text.rfind("~*k100\n", 0), 0u) << text.substr(0, 400);
    EXPECT_NE(text.find("\nThread " + std::to_string(manager) + " \""), std::string::npos);
    EXPECT_NE(text.find(" " + (kBin / "ORB").string() + "  "), std::string::npos) << "the manager's program under lm";
    for (const char* section : {"\nlm\n", "\n.sympath\n", "\n!locks\n", "\nOpen descriptors\n"})
        EXPECT_NE(text.find(section), std::string::npos) << section;

    std::vector<fs::path> delivered;
    for (const auto& entry : fs::directory_iterator(mail.MaildirOf(kAdmin) / "new")) delivered.push_back(entry.path());
    ASSERT_EQ(delivered.size(), 1u);
    const Platform::Mail::MailMessage notice = Platform::Mail::ParseMime(Bytes(delivered[0]));
    EXPECT_EQ(notice.Header("Subject"), "ORB failed");
    EXPECT_EQ(notice.text, "The object manager stopped answering.\n\nDump written to: " + folder.string() + "/");

    // The manager was let go: it runs on, and the ordered stop finds it answering.
    EXPECT_EQ(Testing::ServerRun::ServerProcessesOf("ORB"), managers);
    handler = nullptr;
    mailServers.reset();
    server.ExpectOrderedStop();
}

} // namespace
