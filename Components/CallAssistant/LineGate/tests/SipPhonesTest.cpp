// A desktop client's call to a real SIP phone: the virtual PBX in the test process with an
// external line on the media-server provider's SIP trunk pool, the media service program
// itself behind the provider's pipes, and baresip registered with the service's registrar as
// the phone of 7001. The desktop's call leaves through the trunk, the service calls the
// phone at its registered contact, the phone answers by itself, and the desktop's hang-up
// reaches the phone as a BYE. Everything runs on a network of the program's own (the
// media service's RTP takes no loopback address), as root.
#include "Components/CallAssistant/LineGate/LineGateClient.h"
#include "Components/CallAssistant/LineGate/tests/LineGateTestSupport.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/record.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Components/MediaServer/msc/sip_records.h"
#include "Components/MediaServer/msc/store.h"
#include "Components/MediaServer/msc/transport_records.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/utils/digest.h"
#include "Components/Switchboard/tests/EngineExternalLineTest.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/DeskGateStandIn/DeskGateStandIn.h"
#include "Testing/ErrorText.h"
#include "Testing/SipPeer/BaresipRun.h"
#include "Testing/SippRunner.h"
#include "Testing/TestNetwork.h"
#include "Testing/VoxcoreProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace KELvo::LineGate::Tests {
namespace {

Testing::TestNetwork network;

using namespace Platform;
using ::Testing::CDesktopSink;
using ::Testing::DeskGateStandIn;

std::string Address(in_addr a)
{
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, text, sizeof text);
}

// The media service's SIP listeners on both ends of the test network (the stack answers from
// whichever it would send to the peer from) and its alias, the first end, where the phone
// sends, the RTP ports on both ends of the network, and
// the phone of 7001 whose account is 7001 with the password "secret".
void WriteMediaServiceConfiguration(std::uint16_t sipPort)
{
    using namespace msc::schema;
    const msc::reg_record root = msc::open_configuration_root();
    msc::sip_config config = msc::new_record<sip_config_schema>("sip");
    for (const in_addr address : {::Testing::TestNetwork::First(), ::Testing::TestNetwork::Second()}) {
        msc::listener listener = msc::new_record<listener_schema>(msc::generated_label());
        listener.protocol = static_cast<std::int32_t>(sip::transport_udp);
        listener.if_address = address.s_addr;
        listener.port = sipPort;
        config.listeners.emplace(listener.label, listener);
    }
    // The phone names the service by the address it sends to.
    config.aliases.emplace(msc::generated_label(), Address(::Testing::TestNetwork::First()));
    msc::save(config, msc::node<sip_tag>(root));
    (void)msc::write<allow_anonymous_calls_tag>(msc::node<dialplan_tag>(root), false);
    const msc::reg_record ranges = msc::node(msc::node(root, "rtp"), "rtp_port_ranges");
    int n = 0;
    for (const auto& [address, lower, upper] :
         {std::tuple{::Testing::TestNetwork::First().s_addr, 30000, 30100},
          std::tuple{::Testing::TestNetwork::Second().s_addr, 32000, 32100}}) {
        const msc::reg_record range = msc::create_record(ranges, "range" + std::to_string(n++));
        ASSERT_EQ(msc::reg_write_dword(range, "if_address", address), 0);
        ASSERT_EQ(msc::reg_write_dword(range, "lower", static_cast<std::uint32_t>(lower)), 0);
        ASSERT_EQ(msc::reg_write_dword(range, "upper", static_cast<std::uint32_t>(upper)), 0);
    }
    msc::sip_phone phone = msc::new_sip_phone("phone7001");
    phone.dpattern = "7001";
    phone.account = {"", "7001", "pbx.example",
                     std::string(digest::view(digest::user_ha1("7001", "pbx.example", "secret")))};
    (void)msc::add_sip_phone(msc::sip_phones_directory(root), phone);
}

// The phone's stored binding, read as the service's next load would.
std::string StoredContact()
{
    msc::reg_record record;
    if (!msc::find_record(msc::sip_phones_directory(msc::open_configuration_root()), "phone7001", record))
        return {};
    return msc::load_sip_phone(record).contact;
}

class LineGateSipPhones : public ExternalTests::ExternalLineTest {
protected:
    void BeforeLoad() override
    {
        SetLineGateServiceManager(&starter_);
        scenario_->AddMediaServerProvider({u"Sip"});
        // Alice places her calls on the caller line.
        scenario_->Locator().AddUser([] {
            LmUserInfo user;
            user.strUserId = Bstr(u"U-ALICE");
            user.strLogonName = Bstr(u"CORP\\alice");
            user.strDisplayName = Bstr(u"Alice");
            user.strDialableAddress = Bstr(u"200");
            return user;
        }());
        scenario_->Locator().AddLine(Line(LMLK_EXTERNAL_LINE, u"200", u"Caller", u"Caller", u"U-ALICE"));
        // The service runs under the scenario's state root, where the provider finds its pipes.
        sipPort_ = ::Testing::FreeLoopbackPort();
        WriteMediaServiceConfiguration(sipPort_);
        voxcore_.emplace(VOXCORE_PROGRAM);
        ASSERT_TRUE(voxcore_->Start()) << voxcore_->Errors();
    }
    void SetUp() override
    {
        ASSERT_FALSE(::Testing::BaresipPath().empty()) << "baresip is not installed (Debian package baresip-core)";
        ExternalLineTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(Platform::RegisterModule(VOXCORE_BRIDGE_MODULE), Platform::S_OK);
        ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
        fiberStarted_ = true;
        ComPtr<IConfigObject> value = Create(trunkFolder_.Get(), u"SipProviderValue",
                                             Platform::GuidToString16(::Testing::CScenarioObjectValue::clsid));
        Set(value.Get(), u"Object", Ref(scenario_->MediaServerProviderObject()));
        ASSERT_EQ(scenario_->Connection().CommitTransaction(), Platform::S_OK);
        trunkProviderValue_ = value;
        ExternalTests::TrunkSettings settings;
        settings.pool = u"Sip";
        trunk_ = AddTrunk(settings);
        ASSERT_TRUE(trunk_);
        RouteByPrefix(trunk_.Get());
        gate_.emplace();
    }
    void TearDown() override
    {
        clients_.clear();
        gate_.reset();
        trunk_ = nullptr;
        ExternalLineTest::TearDown(); // the manager unloads the provider while the service runs
        if (voxcore_) EXPECT_EQ(voxcore_->Stop(), 0) << voxcore_->Errors();
        voxcore_.reset();
        if (fiberStarted_) Platform::Fiber::Stop();
        SetLineGateServiceManager(nullptr);
    }

    ComPtr<ILineGate> Connect(const char16_t* logon, ComPtr<CDesktopSink>& sink)
    {
        sink = CDesktopSink::Make();
        ComPtr<ILineGate> client;
        EXPECT_EQ(gate_->Connect(logon, sink->ControllingUnknown(), &client), S_OK) << ::Testing::ErrorDescription();
        clients_.push_back(client);
        return client;
    }

    // What the media service wrote: its output and its event log.
    std::string ServiceLog() const
    {
        std::ifstream in(Platform::LogDir() / "events.jsonl");
        std::stringstream text;
        text << "\n--- media service\n" << voxcore_->Output() << voxcore_->Errors() << "\n--- events\n" << in.rdbuf();
        for (const auto& e : events_->Entries()) {
            text << e.source << " " << e.id;
            for (const auto& insert : e.inserts) text << " | " << insert;
            text << "\n";
        }
        return text.str();
    }

    std::string Where() const { return Address(::Testing::TestNetwork::First()) + ":" + std::to_string(sipPort_); }

    RunningStarter starter_;
    std::uint16_t sipPort_ = 0;
    std::optional<::Testing::VoxcoreProcess> voxcore_;
    bool fiberStarted_ = false;
    ComPtr<CExternalLine> trunk_;
    std::optional<DeskGateStandIn> gate_;
    std::vector<ComPtr<ILineGate>> clients_;
};

// Waits until the desktop was called with a text that begins with the prefix.
std::string WaitFor(CDesktopSink& sink, const std::string& prefix)
{
    std::string found;
    ::Testing::Eventually([&] {
        for (const auto& c : sink.Calls())
            if (c.rfind(prefix, 0) == 0) {
                found = c;
                return true;
            }
        return false;
    });
    return found;
}

TEST_F(LineGateSipPhones, ADesktopCallRingsTheRegisteredPhoneWhichAnswersAndHearsTheHangUp)
{
    ::Testing::BaresipRun phone({.account = "<sip:7001@" + Where() + ";transport=udp>;auth_pass=secret;regint=60;answermode=auto",
                                 .runFor = std::chrono::seconds(20),
                                 .listenAddress = Address(::Testing::TestNetwork::Second())});
    ASSERT_TRUE(::Testing::Eventually([] { return !StoredContact().empty(); })) << phone.Output();

    ComPtr<CDesktopSink> sink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", sink);
    ASSERT_TRUE(alice);
    Bstr mine;
    ASSERT_EQ(alice->MakeCall2(Bstr(u"97001"), Bstr(u"Caller"), Bstr(u"{CREATOR}"), Bstr(), &mine), S_OK)
        << ::Testing::ErrorDescription();
    ASSERT_EQ(mine.Length(), 38u);
    const std::string added = WaitFor(*sink, "OnCallAdded ");
    ASSERT_FALSE(added.empty()) << ::testing::PrintToString(sink->Calls());
    const std::string hub = added.substr(std::string("OnCallAdded ").size());
    const std::string own = WaitFor(*sink, "OnPartyAdded " + hub + " " + mine.Utf8());
    EXPECT_NE(own.find(" line Caller props 5 "), std::string::npos) << own;
    // The phone answers by itself: the desktop's leg is connected.
    EXPECT_FALSE(WaitFor(*sink, "OnPartyInfoChanged " + hub + " " + mine.Utf8() + " line Caller props 5 state 0x40").empty())
        << ::testing::PrintToString(sink->Calls()) << phone.Output() << ServiceLog();

    ASSERT_EQ(alice->DisconnectCall(Bstr(Utf8ToUtf16(hub))), S_OK) << ::Testing::ErrorDescription();
    EXPECT_FALSE(WaitFor(*sink, "OnCallRemoved " + hub).empty());
    EXPECT_TRUE(::Testing::Eventually([&] { return phone.Output().find("BYE sip:") != std::string::npos; }))
        << phone.Output();
}

} // namespace
} // namespace KELvo::LineGate::Tests
