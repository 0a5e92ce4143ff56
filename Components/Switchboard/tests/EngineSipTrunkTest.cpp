// An external line of the virtual PBX on a SIP trunk pool of the media-server provider: the
// provider and its pool are loaded by the active object manager from the stored configuration,
// over the media service's stand-in, which offers calls, reports their progress and records
// what the provider asks of it.
#ifdef VOXCORE_BRIDGE_MODULE
#include "Components/Switchboard/tests/EngineExternalLineTest.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/MediaServiceStandIn.h"
#include "Testing/SwitchboardScenario/SourceLineService.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace KELvo::ExternalTests {
namespace {

using VoxcoreBridge::Tag;
using Bytes = std::vector<std::uint8_t>;

// The media service's messages of calls and allocations.
constexpr Tag kSipController{0xFFFFFFFFu, 0xFFFFFFFFu, 25, 0};
constexpr std::uint32_t kIncoming = 0xF0001, kAlerted = 0xF0002, kConnected = 0xF0003, kTerminated = 0xF0004,
                        kChannel = 0xF0005, kDial = 0xF0001, kPlayTone = 0xF0002, kToneFinished = 0xF0001,
                        kAllocatePlayer = 0x30002, kAllocateDetector = 0x30004, kAllocateGenerator = 0x30006;
constexpr std::size_t kIncomingBodySize = 1040, kDialBodySize = 768;

constexpr Tag kOfferedCall{0xFFFFFFFFu, 0xFFFFFFFFu, 26, 1};
constexpr Tag kDialledCall{0xFFFFFFFFu, 0xFFFFFFFFu, 26, 2};
constexpr Tag kCallChannel{0xFFFFFFFFu, 0xFFFFFFFFu, 27, 7};
constexpr Tag kGenerator{0xFFFFFFFFu, 0xFFFFFFFFu, 20, 6};
constexpr Tag kDetector{0xFFFFFFFFu, 0xFFFFFFFFu, 19, 5};
constexpr Tag kPlayer{0xFFFFFFFFu, 0xFFFFFFFFu, 18, 3};

Bytes TagBytes(const Tag& tag)
{
    Bytes b(sizeof tag);
    std::memcpy(b.data(), &tag, sizeof tag);
    return b;
}

Bytes IncomingBody(const Tag& call, const std::string& calledNumber, const std::string& callerName,
                   const std::string& callerNumber)
{
    Bytes body(kIncomingBodySize, 0);
    std::memcpy(body.data(), &call, sizeof call);
    std::memcpy(body.data() + 16 + 256, calledNumber.data(), calledNumber.size());
    std::memcpy(body.data() + 16 + 512, callerName.data(), callerName.size());
    std::memcpy(body.data() + 16 + 768, callerNumber.data(), callerNumber.size());
    return body;
}

class EngineSipTrunkTest : public ExternalLineTest {
protected:
    void BeforeLoad() override { scenario_->AddMediaServerProvider({u"Sip"}); }
    void SetUp() override
    {
        ExternalLineTest::SetUp();
        if (HasFatalFailure()) return;
        if (!service_) StartService();
        if (HasFatalFailure()) return;

        // The line's provider value over the provider the scenario stored with its pool.
        ComPtr<IConfigObject> value = Create(trunkFolder_.Get(), u"SipProviderValue",
                                             Platform::GuidToString16(Testing::CScenarioObjectValue::clsid));
        Set(value.Get(), u"Object", Ref(scenario_->MediaServerProviderObject()));
        ASSERT_EQ(scenario_->Connection().CommitTransaction(), Platform::S_OK);
        trunkProviderValue_ = value;

        SetEngineSetting("ExternalAutoAnswer", 0); // an offered channel follows the attendant
        TrunkSettings settings;
        settings.pool = u"Sip";
        line_ = AddTrunk(settings);
        ASSERT_TRUE(line_);
        ASSERT_TRUE(service_->WaitClient());
        trunkService_->Subscribe(line_.Get());
        trunkService_->Wait(2);
    }
    void TearDown() override
    {
        trunkService_->Unsubscribe();
        line_ = nullptr;
        ExternalLineTest::TearDown(); // the manager unloads the provider while the service is there
        service_.reset();
        if (fiberStarted_) Platform::Fiber::Stop();
    }

    // The provider's module and the media service's stand-in with its answers.
    void StartService()
    {
        ASSERT_EQ(Platform::RegisterModule(VOXCORE_BRIDGE_MODULE), Platform::S_OK);
        ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
        fiberStarted_ = true;
        service_.emplace();
        ASSERT_TRUE(service_->Ready());
        service_->Answer(kDial, 0, TagBytes(kDialledCall)); // also the channel's release
        service_->Answer(kAllocateGenerator, 0, TagBytes(kGenerator));
        service_->Answer(kAllocateDetector, 0, TagBytes(kDetector));
        service_->Answer(kAllocatePlayer, 0, TagBytes(kPlayer));
    }

    // What the service was asked from `from` on: "opcode/type.resource".
    std::vector<std::string> Asked(std::size_t from = 0)
    {
        std::vector<std::string> out;
        const auto received = service_->Received();
        for (std::size_t i = from; i < received.size(); ++i) {
            const auto& h = received[i].header;
            char text[64];
            std::snprintf(text, sizeof text, "%X/%u.%u", h.opcode, h.tag.type, h.tag.resource);
            out.push_back(text);
        }
        return out;
    }
    bool WaitAsked(const std::string& request)
    {
        return Testing::Eventually([&] {
            const auto asked = Asked();
            return std::find(asked.begin(), asked.end(), request) != asked.end();
        });
    }
    std::optional<Testing::MediaServiceStandIn> service_;
    bool fiberStarted_ = false;
    ComPtr<CExternalLine> line_;
    ComPtr<CServiceStandIn> trunkService_ = CServiceStandIn::Make();
};

// A call the SIP controller offers is offered on the line, accepted ("Alert") and answered
// ("Connect") with the attendant; the service's "Terminated" ends it, gives the call's channel
// back and leaves the line's channel idle again.
TEST_F(EngineSipTrunkTest, AnOfferedSipCallIsAnsweredOnTheLineAndEndedByTheService)
{
    service_->Event(kSipController, kIncoming, 0, IncomingBody(kOfferedCall, "100", "Alice", "5551234"));
    service_->Event(kOfferedCall, kChannel, 0, TagBytes(kCallChannel)); // the call's audio channel
    ComPtr<ISwitchboardCall> trunkCall = NewCall(*trunkService_);
    ASSERT_TRUE(trunkCall);
    ComPtr<ISwitchboardCall> attendantCall = NewCall(*attendantService_);
    ASSERT_TRUE(attendantCall);
    ASSERT_TRUE(Told(*attendantService_, "OnCallStateChanged 0x21 "));
    EXPECT_EQ(Party(attendantCall.Get(), SwitchboardPartyType_Caller).Utf8(), "95551234");
    EXPECT_EQ(Party(attendantCall.Get(), SwitchboardPartyType_Caller, true).Utf8(), "Alice");
    EXPECT_TRUE(WaitAsked("F0004/26.1")); // "Alert"

    ASSERT_EQ(attendantCall->Answer(), Platform::S_OK);
    EXPECT_TRUE(WaitAsked("F0003/26.1")); // "Connect"
    ASSERT_TRUE(Told(*trunkService_, "OnCallStateChanged 0x40 "));

    // A tone the PBX plays on the trunk call: a generator of this provider is allocated for
    // the call's group and asked for the tone. (Its voice goes to the other parties of the
    // call's switch hub, which the scenario's hubs, made by the software provider, cannot hold.)
    const std::size_t before = service_->Received().size();
    ASSERT_EQ(trunkCall->GenerateStandardTone(9, SGN_STDTONE_BUSY, 0), Platform::S_OK);
    ASSERT_TRUE(WaitAsked("F0002/20.6"));
    const auto asked = Asked(before);
    const auto allocated = std::find(asked.begin(), asked.end(), "30006/24.0");
    ASSERT_NE(allocated, asked.end());
    EXPECT_NE(std::find(allocated, asked.end(), "F0002/20.6"), asked.end());
    for (const auto& m : service_->Received())
        if (m.header.opcode == kPlayTone && m.header.tag == kGenerator) EXPECT_EQ(m.header.param, 4u); // busy

    service_->Event(kOfferedCall, kTerminated, 0);
    ASSERT_TRUE(Told(*trunkService_, "OnCallDeleted "));
    EXPECT_TRUE(WaitAsked("F0001/27.7")); // the call's channel given back
    // The ended call stops its tone; the service reports the tone over and gets its generator back.
    ASSERT_TRUE(WaitAsked("F0003/20.6"));
    service_->Event(kGenerator, kToneFinished, 0);
    EXPECT_TRUE(WaitAsked("30007/24.0"));
    ASSERT_TRUE(Testing::Eventually([&] { return !IsBusy(line_.Get()); }));
    ASSERT_TRUE(Testing::Eventually([&] { return line_->CanTakeOutgoingCallNow(); }));
}

// A caller whose number, as the PBX shows it (after the trunk's caller-ID prefix), is a user's
// extension is offered with the user's name, not the name the phone sent (any other caller
// keeps the name that came with the call: the case above).
TEST_F(EngineSipTrunkTest, ACallerAtAUsersExtensionIsShownByTheUsersName)
{
    scenario_->Locator().AddUserAtLine(u"PersonalAttendant7001", u"97001", u"S-1-5-21-7001", u"Alice Liddell");
    service_->Event(kSipController, kIncoming, 0, IncomingBody(kOfferedCall, "100", "alice-desk", "7001"));
    ComPtr<ISwitchboardCall> attendantCall = NewCall(*attendantService_);
    ASSERT_TRUE(attendantCall);
    EXPECT_EQ(Party(attendantCall.Get(), SwitchboardPartyType_Caller).Utf8(), "97001");
    EXPECT_EQ(Party(attendantCall.Get(), SwitchboardPartyType_Caller, true).Utf8(), "Alice Liddell");
    service_->Event(kOfferedCall, kTerminated, 0);
    ASSERT_TRUE(Testing::Eventually([&] { return !IsBusy(line_.Get()); }));
}

// A call routed to the line is dialled on the SIP controller and follows the service's
// "Alerted" and "Connected" events.
TEST_F(EngineSipTrunkTest, ACallPlacedOnTheLineIsDialledAndFollowsTheServicesEvents)
{
    RouteByPrefix(line_.Get());
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(caller_->PlaceCall(Bstr(u"9555"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(WaitAsked("F0001/25.0")); // "Dial"
    for (const auto& m : service_->Received()) {
        if (m.header.opcode != kDial || m.header.tag.type != 25) continue;
        ASSERT_EQ(m.body.size(), kDialBodySize);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.body.data())), "555");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.body.data() + 256)), "200");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.body.data() + 512)), "Caller");
    }
    ComPtr<ISwitchboardCall> trunkCall = NewCall(*trunkService_);
    ASSERT_TRUE(trunkCall);

    service_->Event(kDialledCall, kAlerted, 0);
    EXPECT_TRUE(Told(*callerService_, "OnCallStateChanged 0x13 "));
    service_->Event(kDialledCall, kConnected, 0);
    EXPECT_TRUE(Told(*callerService_, "OnCallStateChanged 0x40 "));
    EXPECT_TRUE(Told(*trunkService_, "OnCallStateChanged 0x40 "));

    service_->Event(kDialledCall, kTerminated, 0);
    ASSERT_TRUE(Told(*trunkService_, "OnCallDeleted "));
    ASSERT_TRUE(Testing::Eventually([&] { return line_->CanTakeOutgoingCallNow(); }));
}

// The media-server provider listed first, so that the PBX's switch hubs are its own, and the
// PBX's music line on it: the stand-in is there before the scenario loads.
class EngineSipTrunkMusicTest : public EngineSipTrunkTest {
protected:
    void BeforeLoad() override
    {
        StartService();
        scenario_->AddMediaServerProvider({u"Sip"}, {true, u"MediaMusic"});
    }
};

// The attendant holds the answered trunk call: the PBX puts the trunk call on the music line's
// switch hub, and the music the line's service plays there (a tone of a generator of this
// provider) is routed by the stand-in from the generator's media to the call's channel.
TEST_F(EngineSipTrunkMusicTest, ThePbxsMusicForAHeldTrunkCallIsRoutedToItsChannel)
{
    ComPtr<ISwitchboardLine> music;
    ASSERT_EQ(scenario_->Pbx().FindLineByName(Bstr(u"MediaMusic"), music.Put()), Platform::S_OK);
    ComPtr<ISwitchboardPrivateLine> musicLine;
    ASSERT_EQ(music->QueryInterface(IID_ISwitchboardPrivateLine, musicLine.PutVoid()), Platform::S_OK);
    auto musicService = Testing::CSourceLineService::Make();
    musicService->Subscribe(musicLine.Get());

    service_->Event(kSipController, kIncoming, 0, IncomingBody(kOfferedCall, "100", "Alice", "5551234"));
    service_->Event(kOfferedCall, kChannel, 0, TagBytes(kCallChannel));
    ComPtr<ISwitchboardCall> trunkCall = NewCall(*trunkService_);
    ASSERT_TRUE(trunkCall);
    ComPtr<ISwitchboardCall> attendantCall = NewCall(*attendantService_);
    ASSERT_TRUE(attendantCall);
    ASSERT_TRUE(Told(*attendantService_, "OnCallStateChanged 0x21 "));
    ASSERT_EQ(attendantCall->Answer(), Platform::S_OK);
    ASSERT_TRUE(Told(*trunkService_, "OnCallStateChanged 0x40 "));

    ASSERT_EQ(attendantCall->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    ASSERT_TRUE(musicService->WaitOffered(1));
    ASSERT_TRUE(Testing::Eventually([&] { return !musicService->Current().empty(); }));
    ComPtr<ISwitchboardCall> musicCall = musicService->Current().front();
    ASSERT_TRUE(Testing::Eventually([&] {
        CCR_STATE state = CCR_STATE_UNKNOWN;
        musicCall->get_State(&state);
        return state == CCR_STATE_CONNECTED;
    }));
    ASSERT_EQ(musicCall->GenerateStandardTone(9, SGN_STDTONE_BUSY, 0), Platform::S_OK);
    ASSERT_TRUE(WaitAsked("F0002/20.6"));
    auto routed = [&] {
        for (const auto& m : service_->Received()) {
            if (m.header.opcode != 0x20000 || m.body.size() != 2 * sizeof(Tag)) continue;
            Tag source, sink;
            std::memcpy(&source, m.body.data(), sizeof source);
            std::memcpy(&sink, m.body.data() + sizeof source, sizeof sink);
            if (source == kGenerator && sink == kCallChannel) return true;
        }
        return false;
    };
    EXPECT_TRUE(Testing::Eventually(routed));

    musicService->EndCalls();
    musicService->Unsubscribe();
    service_->Event(kOfferedCall, kTerminated, 0);
    ASSERT_TRUE(Told(*trunkService_, "OnCallDeleted "));
}

} // namespace
} // namespace KELvo::ExternalTests
#endif
