// An administrator's phone accounts made through the console's accessors reach the running
// media service: two SIP phones are created (one in a creation dialog's copy, one edited in
// place in the store, its account name holding a blank), the reload is sent, and real phones
// register with the accounts' passwords while a wrong password is challenged again.
#include "Components/MediaServer/VoxcoreConsole/Core/FieldAccessors.h"
#include "Components/MediaServer/VoxcoreConsole/Core/tests/ConsoleCoreSupport.h"
#include "Components/MediaServer/msc/reload.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Platform/Com/Bstr.h"
#include "Testing/CtiPipeClient.h"
#include "Testing/SipPeer/BaresipRun.h"
#include "Testing/SippRunner.h"
#include "Testing/VoxcoreProcess.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

// A phone's registration that is accepted (the server's own scenario), and one refused.
const std::filesystem::path kRegister = std::filesystem::path(PHONE_SIPP_DIR) / "phone_register_client.xml";
const std::filesystem::path kRegisterRefused =
    std::filesystem::path(CONSOLE_SIPP_DIR) / "phone_register_refused_client.xml";

namespace schema = msc::schema;
namespace ui = KELvo::ConsoleUi;
using namespace std::chrono_literals;

std::uint32_t Loopback()
{
    in_addr address{};
    ::inet_pton(AF_INET, "127.0.0.1", &address);
    return address.s_addr;
}


class ConsolePhoneAcceptance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
        ASSERT_FALSE(Testing::BaresipPath().empty()) << "baresip is not installed (Debian package baresip-core)";
        auto services = std::make_shared<msc::editor_services>();
        services->local_addresses = [] { return std::vector<std::uint32_t>{Loopback()}; };
        services->report_refusal = [](const std::u16string& caption, const std::u16string& rule) {
            ADD_FAILURE() << Platform::Utf16ToUtf8(caption) << ": " << Platform::Utf16ToUtf8(rule);
        };
        services_ = services;
        root_ = msc::open_configuration_root();
        // A UDP listener on the loopback address, made as the console's Listeners node does:
        // a new record under a generated name, its fields set through its row's accessors.
        sipPort_ = Testing::FreeLoopbackPort();
        const msc::reg_record listeners = msc::node<schema::listeners_tag>(msc::node<schema::sip_tag>(root_));
        const msc::reg_record listener = msc::add<schema::listeners_tag>(listeners);
        msc::make_param_accessor<schema::listener_schema, schema::protocol_tag>(listener, services_)->set(msc::protocol_udp);
        auto address = msc::make_param_accessor<schema::listener_schema, schema::if_address_tag>(listener, services_);
        EXPECT_EQ(address->get(), static_cast<int>(Loopback())) << "0 stands for the first local address";
        auto port = msc::make_param_accessor<schema::listener_schema, schema::port_tag>(listener, services_);
        ASSERT_TRUE(port->validate(sipPort_));
        port->set(sipPort_);

        // The address as one of the server's own names, entered in the "Create " dialog of
        // the Aliases node.
        std::string alias;
        msc::make_text_variable_accessor(alias)->set(u"127.0.0.1");
        const msc::reg_record aliases = msc::node<schema::aliases_tag>(msc::node<schema::sip_tag>(root_));
        const std::string label = msc::add_terminal<schema::aliases_tag>(aliases, alias);
        EXPECT_EQ(msc::make_alias_accessor(aliases, label, services_)->get(), u"127.0.0.1");

        ASSERT_TRUE(voxcore_.Start()) << voxcore_.Errors();
        ASSERT_TRUE(client_.Connect()) << "the listeners open when a provider attaches";
    }
    void TearDown() override
    {
        client_.Close();
        EXPECT_EQ(voxcore_.Stop(), 0) << voxcore_.Errors();
    }

    Testing::SippScenario Register(const std::filesystem::path& scenario, const std::string& number,
                                   const std::string& user, const std::string& password)
    {
        Testing::SippScenario s{.scenario = scenario,
                                .localPort = Testing::FreeLoopbackPort(),
                                .remotePort = sipPort_};
        s.options = {"-au", user, "-ap", password, "-key", "number", number, "-key", "contact_port",
                     std::to_string(Testing::FreeLoopbackPort())};
        return s;
    }
    // The phone registers with the account; the service reads the records it was told to
    // reload before its registrar knows them, so the first attempts may meet the old ones.
    bool Registers(const std::filesystem::path& scenario, const std::string& number, const std::string& user,
                   const std::string& password, std::string& report)
    {
        return Testing::Eventually(
            [&] {
                Testing::SippRun sipp(Register(scenario, number, user, password));
                const int status = sipp.Wait();
                report = sipp.Report();
                return status == 0;
            },
            20s);
    }

    msc::services_ptr services_;
    msc::reg_record root_;
    std::uint16_t sipPort_ = 0;
    Testing::VoxcoreProcess voxcore_{VOXCORE_PROGRAM};
    Testing::CtiPipeClient client_;
};

TEST_F(ConsolePhoneAcceptance, PhonesMadeThroughTheConsoleRegister)
{
    const msc::reg_record phones = msc::sip_phones_directory(root_);

    // 7301 in the creation dialog: edits go to its copy, which the handler stores on OK.
    msc::owning_collection_accessor<schema::sip_phone_schema> dialog(
        msc::new_console_record<schema::sip_phone_schema>(), u"", true, services_);
    ConsoleCore::RecordingCallback rows;
    dialog.enumerate(rows);
    ASSERT_TRUE(rows.at<ui::multistring_param_accessor>(u"Destination Pattern").validate(u"7301"));
    rows.at<ui::multistring_param_accessor>(u"Destination Pattern").set(u"7301");
    rows.at<ui::password_param_accessor>(u"User Account").set({"7301", "pbx.example", "secret"});
    msc::sip_phone created = dialog.record();
    created.label = msc::generated_label();
    (void)msc::add_sip_phone(phones, created);

    // 7302 edited in place: a new record, then its rows, each written at once.
    const msc::reg_record desk = msc::add<schema::sip_phones_tag>(phones);
    auto pattern = msc::make_param_accessor<schema::sip_phone_schema, schema::dpattern_tag>(desk, services_);
    ASSERT_TRUE(pattern->validate(u"7302"));
    pattern->set(u"7302");
    auto account = msc::make_param_accessor<schema::sip_phone_schema, schema::user_account_tag>(desk, services_);
    account->set({"front desk", "pbx.example", "desk-secret"});
    EXPECT_EQ(msc::to_string(*account), u"front desk@pbx.example");

    msc::SendVoxcoreReload();

    std::string report;
    EXPECT_TRUE(Registers(kRegister, "7301", "7301", "secret", report)) << report << voxcore_.Errors();
    EXPECT_TRUE(Registers(kRegister, "7302", "front desk", "desk-secret", report))
        << report << voxcore_.Errors();
    {
        Testing::SippRun wrong(Register(kRegisterRefused, "7301", "7301", "not-the-password"));
        EXPECT_EQ(wrong.Wait(), 0) << "challenged again\n" << wrong.Report();
    }

    // baresip as 7301: its binding shows in the phone's Contact row.
    msc::reg_record stored;
    ASSERT_TRUE(msc::find_record(phones, created.label, stored));
    auto contact = msc::make_param_accessor<schema::sip_phone_schema, schema::contact_tag>(stored, services_);
    const std::u16string sipp_contact = contact->get();
    const std::string where = "127.0.0.1:" + std::to_string(sipPort_);
    Testing::BaresipRun phone({.account = "<sip:7301@" + where + ";transport=udp>;auth_pass=secret;regint=60",
                               .runFor = std::chrono::seconds(5)});
    EXPECT_TRUE(Testing::Eventually([&] {
        const std::u16string now = contact->get();
        return !now.empty() && now != sipp_contact;
    })) << phone.Output();
    EXPECT_NE(Platform::Utf16ToUtf8(contact->get()).find("@127.0.0.1:"), std::string::npos);
    EXPECT_EQ(phone.Wait(), 0) << phone.Output();
}

} // namespace
