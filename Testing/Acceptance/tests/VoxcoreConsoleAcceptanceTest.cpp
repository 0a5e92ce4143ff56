// The media-server snap-in on the running server: installed as kelvo-console registers the
// console modules, the console host in the test's process (offscreen) creates the snap-in
// through the class registry; through its nodes and dialogs the administrator makes, in
// Local Registrations, the phone 7201 (account 7201@pbx.example, password "secret") and, in
// Listeners, UDP 198.18.0.1:5070, then clicks "Apply configuration". The media service
// takes it without a restart: sipp's OPTIONS to 5070 are answered, a softphone registers as
// 7201 through the new listener, and the starter reports one start. It runs on the network of ConsoleAcceptanceTest.cpp.
#include "Components/MediaServer/VoxcoreConsole/Ui/tests/ConsoleSteps.h"
#include "Components/MediaServer/VoxcoreConsole/VoxcoreConsoleClasses.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/SoftPhone.h"
#include "Testing/RunProgram.h"
#include "Testing/SippRunner.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Ui/ConsoleDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace {

using Platform::S_OK;
using namespace VoxcoreConsoleSteps;

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;
const std::u16string kRoot = u"IP-telephony";

void PhoneRegistersThroughTheListenerMadeInTheSnapin(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    // No phones and no lines: the console makes the phone.
    server.SetUserSetUp([] {});
    ASSERT_NO_FATAL_FAILURE(server.Start());
    const Testing::ProgramRun registration = Testing::RunProgram((kBin / "kelvo-console").string(), {"--register"});
    ASSERT_EQ(registration.exitCode, 0) << registration.err;

    const QString address = QString::fromStdString(Testing::TestNetwork::Text(Testing::TestNetwork::First()));
    {
        Testing::ScriptedPrompter prompter;
        Platform::Ui::CConsoleHost host;
        Testing::ConsoleDriver console(host);
        ASSERT_GE(console.AddSnapin(msc::console_module::CLSID_VoxcoreConsole), 0);
        ASSERT_EQ(console.Select({kRoot, u"Dialplan", u"Local Registrations"}), S_OK);
        CreatePhone7201(prompter);
        ASSERT_EQ(console.RunMenu("Create..."), S_OK);
        ASSERT_EQ(console.RowNames(), QStringList{"7201"});
        ASSERT_EQ(console.Select({kRoot, u"SIP Configuration", u"Listeners"}), S_OK);
        CreateUdpListener(prompter, address, "5070");
        ASSERT_EQ(console.RunMenu("Create..."), S_OK);
        const std::vector<QStringList> listeners = console.Rows();
        EXPECT_NE(std::find(listeners.begin(), listeners.end(), QStringList{"UDP", address, "5070"}), listeners.end());
        ASSERT_EQ(console.Select({kRoot}), S_OK);
        ASSERT_EQ(console.RunMenu("Apply configuration"), S_OK);
        EXPECT_TRUE(prompter.dialogs.empty());
        EXPECT_TRUE(prompter.messages.empty()) << prompter.messages.front().text.toStdString();
        host.Close();
    }

    // The new listener answers at once.
    ASSERT_FALSE(Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
    {
        Testing::SippScenario options{.scenario = std::filesystem::path(MEDIA_SIPP_DIR) / "options_client.xml",
                                      .localPort = Testing::FreeLoopbackPort(), .remotePort = 5070};
        options.localHost = Testing::TestNetwork::Text(Testing::TestNetwork::Second());
        options.remoteHost = address.toStdString();
        options.timeout = std::chrono::seconds(5);
        Testing::SippRun run(options);
        EXPECT_EQ(run.Wait(), 0) << run.Report() << server.Diagnostics();
    }

    Testing::SoftPhone phone({.name = "console", .number = "7201", .password = "secret"},
                             address.toStdString() + ":5070");
    ASSERT_TRUE(phone.Ready()) << phone.Output();
    EXPECT_TRUE(phone.Registered()) << phone.Output() << server.Diagnostics();
    EXPECT_EQ(phone.Stop(), 0) << phone.Output();
    // The reload kept the media service's process: the server came up once.
    EXPECT_EQ(server.StartsReported(), 1) << server.Diagnostics();
    server.ExpectOrderedStop();
}

class VoxcoreConsoleAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(VoxcoreConsoleAcceptanceTest, APhoneRegistersThroughAListenerMadeInTheSnapinOnSqlite)
{
    PhoneRegistersThroughTheListenerMadeInTheSnapin(std::nullopt);
}

TEST_F(VoxcoreConsoleAcceptanceTest, APhoneRegistersThroughAListenerMadeInTheSnapinOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    PhoneRegistersThroughTheListenerMadeInTheSnapin(database.ConnectionString());
}

} // namespace
