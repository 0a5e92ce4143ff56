// The console's handlers with the running media service: a listener created in the Listeners
// node opens when the service is told to reload and closes when its row is deleted, and a
// phone created in Local Registrations registers on it, all through scripted dialogs.
#include "Components/MediaServer/VoxcoreConsole/Core/ConsoleHandlers.h"
#include "Components/MediaServer/VoxcoreConsole/Core/tests/ScriptedDialogs.h"
#include "Components/MediaServer/msc/reload.h"
#include "Platform/Com/Bstr.h"
#include "Testing/CtiPipeClient.h"
#include "Testing/SippRunner.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/VoxcoreProcess.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <bit>

namespace {

// Entered before the program starts any thread; the service and sipp run in it too.
Testing::TestNetwork network;

const std::filesystem::path kOptions = std::filesystem::path(MEDIA_SIPP_DIR) / "options_client.xml";
const std::filesystem::path kRegister = std::filesystem::path(PHONE_SIPP_DIR) / "phone_register_client.xml";

namespace ui = KELvo::ConsoleUi;
using ConsoleCore::Shown;
using namespace std::chrono_literals;

struct Children final : msc::CScopeCallback {
    std::vector<std::pair<std::u16string, std::unique_ptr<msc::CScopeHandler>>> nodes;
    void Add(const std::u16string& caption, std::unique_ptr<msc::CScopeHandler> handler) override
    {
        nodes.emplace_back(caption, std::move(handler));
    }
    std::unique_ptr<msc::CScopeHandler> take(const std::u16string& caption)
    {
        for (auto& [c, h] : nodes)
            if (c == caption)
                return std::move(h);
        return nullptr;
    }
};
struct Rows final : msc::CResultCallback {
    std::vector<std::unique_ptr<msc::CResultHandler>> rows;
    void Add(const std::u16string&, std::unique_ptr<msc::CResultHandler> handler) override
    {
        rows.push_back(std::move(handler));
    }
};

class ConsoleListenerAcceptance : public Testing::TempStateRootTest {
protected:
    std::unique_ptr<msc::CScopeHandler> Node(const std::u16string& parent, const std::u16string& child)
    {
        Children top;
        msc::make_root_handler(msc::open_configuration_root(), context)->EnumScopeItems(top);
        Children below;
        top.take(parent)->EnumScopeItems(below);
        return below.take(child);
    }
    // sipp from the network's second address to the first's port 5070.
    static Testing::SippScenario Toward5070(const std::filesystem::path& scenario)
    {
        Testing::SippScenario s{.scenario = scenario, .localPort = Testing::FreeLoopbackPort(), .remotePort = 5070};
        s.localHost = Testing::TestNetwork::Text(Testing::TestNetwork::Second());
        s.remoteHost = Testing::TestNetwork::Text(Testing::TestNetwork::First());
        s.timeout = 5s;
        return s;
    }

    ConsoleCore::Services services;
    std::shared_ptr<ConsoleCore::ScriptedDialogs> dialogs = std::make_shared<ConsoleCore::ScriptedDialogs>();
    msc::console_context context{services, dialogs};
};

TEST_F(ConsoleListenerAcceptance, AListenerAndAPhoneMadeInTheConsoleServe)
{
    ASSERT_FALSE(Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
    const in_addr first = Testing::TestNetwork::First();
    services.addresses = {first.s_addr};

    Testing::VoxcoreProcess voxcore(VOXCORE_PROGRAM);
    ASSERT_TRUE(voxcore.Start()) << voxcore.Errors();
    Testing::CtiPipeClient client;
    ASSERT_TRUE(client.Connect()) << "the listeners open when a provider attaches";
    const pid_t service = voxcore.Pid();

    auto listeners = Node(u"SIP Configuration", u"Listeners");
    ASSERT_TRUE(listeners);
    dialogs->steps.push_back([&](Shown& s) {
        s.rows.at<ui::enum_param_accessor>(u"Protocol").set(msc::protocol_udp);
        s.rows.at<ui::enum_param_accessor>(u"Interface").set(std::bit_cast<std::int32_t>(first.s_addr));
        s.rows.at<ui::int_param_accessor>(u"Port").set(5070);
        return true;
    });
    ASSERT_EQ(listeners->Create(), Platform::S_OK);
    msc::SendVoxcoreReload();
    EXPECT_TRUE(Testing::Eventually([&] { return Testing::TestNetwork::UdpBound(first, 5070); }, 20s));
    {
        Testing::SippRun options(Toward5070(kOptions));
        EXPECT_EQ(options.Wait(), 0) << options.Report() << voxcore.Errors();
    }

    // A phone on it: pattern and account 7302, the address one of the server's names.
    auto aliases = Node(u"SIP Configuration", u"Aliases");
    ASSERT_TRUE(aliases);
    dialogs->steps.push_back([&](Shown& s) {
        s.text->set(Platform::Utf8ToUtf16(Testing::TestNetwork::Text(first)));
        return true;
    });
    ASSERT_EQ(aliases->Create(), Platform::S_OK);
    auto phones = Node(u"Dialplan", u"Local Registrations");
    ASSERT_TRUE(phones);
    dialogs->steps.push_back([](Shown& s) {
        s.rows.at<ui::multistring_param_accessor>(u"Destination Pattern").set(u"7302");
        s.rows.at<ui::password_param_accessor>(u"User Account").set({"7302", "pbx.example", "secret"});
        return true;
    });
    ASSERT_EQ(phones->Create(), Platform::S_OK);
    msc::SendVoxcoreReload();
    std::string report;
    EXPECT_TRUE(Testing::Eventually(
        [&] {
            Testing::SippScenario s = Toward5070(kRegister);
            s.options = {"-au", "7302", "-ap", "secret", "-key", "number", "7302", "-key", "contact_port",
                         std::to_string(Testing::FreeLoopbackPort())};
            Testing::SippRun sipp(s);
            const int status = sipp.Wait();
            report = sipp.Report();
            return status == 0;
        },
        20s))
        << report << voxcore.Errors();

    // The listener's row deleted: the port closes in the same service process.
    Rows rows;
    listeners->EnumResultItems(rows);
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_TRUE(rows.rows[0]->Delete());
    msc::SendVoxcoreReload();
    EXPECT_TRUE(Testing::Eventually([&] { return !Testing::TestNetwork::UdpBound(first, 5070); }, 20s));
    EXPECT_EQ(voxcore.Pid(), service);
    EXPECT_FALSE(voxcore.Ended());
    EXPECT_TRUE(dialogs->reports.empty());

    client.Close();
    EXPECT_EQ(voxcore.Stop(), 0) << voxcore.Errors();
}

} // namespace
