// The media-server snap-in on the running server: installed as kelvo-console registers the
// console modules, the console host in the test's process (offscreen) creates the snap-in
// through the class registry; through its nodes and dialogs the administrator makes, in
// Local Registrations, the phone 7201 (account 7201@pbx.example, password "secret") and, in
// SIP Routes, the route 8xxx to a sipp answerer on the phones' end of the network (the last
// four digits forwarded) and, in Listeners, UDP 198.18.0.1:5070, then clicks "Apply
// configuration". The media service takes it without a restart: sipp's OPTIONS to 5070 are
// answered, a softphone registers as 7201 through the new listener and dials 8123, which the
// PBX hands on over a trunk line of the route's number to the media service and the route to
// sipp, which answers and ends the call; the starter reports one start. It runs on the
// network of ConsoleAcceptanceTest.cpp.
#include "Components/MediaServer/VoxcoreConsole/Ui/tests/ConsoleSteps.h"
#include "Components/MediaServer/VoxcoreConsole/VoxcoreConsoleClasses.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/SoftPhone.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/SippRunner.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Wait.h"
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
// The number the softphone dials: one of the route's, and the PBX's attendant address for
// the calls that come in from the phones.
const Testing::PhoneUser kRouted{.name = "routed", .number = "8123"};

// The Create dialog of SIP Routes: the pattern 8xxx to the host and port, its last four
// digits forwarded, the Remote Address Context left empty as the dialog offers it (the
// route's calls then name the host in their To), then OK.
void CreateRoute8xxx(Testing::ScriptedPrompter& prompter, const QString& host, const QString& port)
{
    prompter.dialogs.push_back([host, port](QDialog& shown) {
        auto& dialog = static_cast<KELvo::ConsoleUi::CDlgCollectionValue&>(shown);
        KELvo::ConsoleUi::CListCtrlGroupValues& grid = *dialog.Grid();
        ASSERT_EQ(grid.topLevelItem(0)->text(0), "Destination Pattern");
        ASSERT_EQ(grid.topLevelItem(2)->text(0), "Forward Digits");
        ASSERT_EQ(grid.topLevelItem(4)->text(0), "Session Target");
        ASSERT_EQ(grid.topLevelItem(5)->text(0), "Session Target Port");
        ASSERT_EQ(grid.topLevelItem(6)->text(0), "Remote Address Context");
        Type(grid, 0, "8xxx");
        Type(grid, 2, "4");
        Type(grid, 4, host);
        Type(grid, 5, port);
        Press(dialog, "1");
    });
}

void PhoneRegistersThroughTheListenerMadeInTheSnapin(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    // No phones: the console makes the phone. The PBX's lines are the fixture's for the
    // route's number alone, every call from a phone handed on to it.
    server.SetUserSetUp([] {
        Testing::ChildProcess admin([](int) { return Testing::StoreUserLines({&kRouted}, kRouted.number); });
        ASSERT_EQ(admin.Join(), 0) << "the configuration toolkit's step that failed";
    });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    const Testing::ProgramRun registration = Testing::RunProgram((kBin / "kelvo-console").string(), {"--register"});
    ASSERT_EQ(registration.exitCode, 0) << registration.err;

    const QString address = QString::fromStdString(Testing::TestNetwork::Text(Testing::TestNetwork::First()));
    const std::string phones = Testing::TestNetwork::Text(Testing::TestNetwork::Second());
    const std::uint16_t answerPort = Testing::FreeLoopbackPort();
    {
        Testing::ScriptedPrompter prompter;
        Platform::Ui::CConsoleHost host;
        Testing::ConsoleDriver console(host);
        ASSERT_GE(console.AddSnapin(msc::console_module::CLSID_VoxcoreConsole), 0);
        ASSERT_EQ(console.Select({kRoot, u"Dialplan", u"Local Registrations"}), S_OK);
        CreatePhone7201(prompter);
        ASSERT_EQ(console.RunMenu("Create..."), S_OK);
        ASSERT_EQ(console.RowNames(), QStringList{"7201"});
        ASSERT_EQ(console.Select({kRoot, u"Dialplan", u"SIP Routes"}), S_OK);
        CreateRoute8xxx(prompter, QString::fromStdString(phones), QString::number(answerPort));
        ASSERT_EQ(console.RunMenu("Create..."), S_OK);
        ASSERT_EQ(console.RowNames(), QStringList{"8xxx"});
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
        options.localHost = phones;
        options.remoteHost = address.toStdString();
        options.timeout = std::chrono::seconds(5);
        Testing::SippRun run(options);
        EXPECT_EQ(run.Wait(), 0) << run.Report() << server.Diagnostics();
    }

    Testing::SoftPhone phone({.name = "console", .number = "7201", .password = "secret"},
                             address.toStdString() + ":5070");
    ASSERT_TRUE(phone.Ready()) << phone.Output();
    EXPECT_TRUE(phone.Registered()) << phone.Output() << server.Diagnostics();
    {
        // The route's answerer takes the call and ends it with its BYE.
        Testing::SippScenario answering{.scenario = std::filesystem::path(MEDIA_SIPP_DIR) / "invite_hang_up_server.xml",
                                        .localPort = answerPort};
        answering.localHost = phones;
        answering.timeout = std::chrono::seconds(30);
        Testing::SippRun callee(answering);
        ASSERT_TRUE(Testing::Eventually([&] { return Testing::TestNetwork::UdpBound(Testing::TestNetwork::Second(), answerPort); }))
            << "sipp listens";
        phone.Dial(kRouted.number);
        EXPECT_EQ(callee.Wait(), 0) << callee.Report() << phone.Output() << server.Diagnostics();
        EXPECT_NE(callee.Messages().find("INVITE sip:" + kRouted.number + "@"), std::string::npos) << callee.Report();
        // The phone had the answer and then sipp's BYE (baresip's text for a far end's hang-up).
        EXPECT_TRUE(phone.Saw("Call established")) << phone.Output();
        EXPECT_TRUE(phone.Saw("session closed: Connection reset by peer")) << phone.Output();
    }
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
