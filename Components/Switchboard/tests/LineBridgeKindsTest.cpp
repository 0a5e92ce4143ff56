// Each kind of engine line the provider finds becomes a telephony line whose capabilities
// follow from the engine's, with its kind's extension: a virtual line, an external line
// (a trunk over the software provider's call channels) and a line of a kind the provider
// does not know (a stand-in, which also forwards) side by side.
#include "Components/Switchboard/LineBridge/CallClasses.h"
#include "Components/Switchboard/LineBridge/DeviceObject.h"
#include "Components/Switchboard/LineBridge/Provider.h"
#include "Components/Switchboard/tests/EngineExternalLineTest.h"
#include "Platform/Telephony/Address.h"
#include "Testing/SwitchboardScenario/StubPrivateLine.h"
#include "Testing/TelephonyRequestDriver.h"

#include <cstdio>
#include <optional>

namespace KELvo::ExternalTests {
namespace {

namespace T = Platform::Telephony;
using Platform::DWORD;

// The first channel of the trunks' four-channel pool "Wide".
constexpr Platform::ULONG kWideFirst = 28;

class LineBridgeKindsTest : public ExternalLineTest {
protected:
    // A stand-in over the attendant's line, of a kind the engine does not have.
    ComPtr<Testing::CStubPrivateLine> MakeOtherKind()
    {
        return ComPtr<Testing::CStubPrivateLine>(new Testing::CStubPrivateLine(
            attendant_.Get(), u"Other", u"{5B1C2E7A-44D0-4F5E-9C3B-7E2A1D6F8B90}", SwitchboardLineKind(3)));
    }
    // The provider's device number of the line named name, or 0xFFFFFFFF.
    DWORD LineNamed(CKelvoTSPServiceProvider& provider, Testing::RequestDriver& driver, std::u16string_view name)
    {
        for (DWORD i = 0; i < driver.EnumeratedLines() + 2; ++i)
            if (auto line = provider.FindLine(i); line && line->Name() == name)
                return i;
        return 0xFFFFFFFF;
    }
};

// What the line's capabilities are for the engine's capabilities `c`.
struct Expected {
    DWORD mediaModes, lineFeatures, lineStates, settable, answerMode;
    DWORD addrCapFlags, forwardModes, addressFeatures, maxActive, maxHeld, maxConference;
};

DWORD Unlimited(std::int32_t v) { return v == -1 ? 10000u : DWORD(v); }

Expected FromEngine(const SwitchboardLineCapabilities& c)
{
    const std::int32_t ops = c.lOperations;
    Expected e{};
    if (c.lMediaTypes & 1) e.mediaModes |= 0x4;
    if (c.lMediaTypes & 2) e.mediaModes |= 0x8000;
    if (c.lMediaTypes & 4) e.mediaModes |= 0xA0;
    if (c.lMediaTypes & 8) e.mediaModes |= 0x100;
    e.lineFeatures = 0x40 | (ops & 1 ? 0x144 : 0) | (ops & 2 ? 0x84 : 0) | (ops & 8 ? 0x8 : 0);
    e.lineStates = 0xC0 | (ops & 4 ? 0x30 : 0);
    e.settable = ops & 4 ? 0x2 : 0;
    e.answerMode = c.AnswerMode == 1 ? 4 : c.AnswerMode == 2 ? 2 : 1;
    e.addrCapFlags = (ops & 0x10 ? 0x2000F0D4u : 0x2000F094u) | (ops & 8 ? 0x20 : 0) | (ops & 2 ? 0x000E0000 : 0);
    e.forwardModes = ops & 2 ? 0xFFFF : 0x1;
    e.addressFeatures = (ops & 1 ? 0x2001 : 0) | (ops & 2 ? 0x1001 : 0) | (ops & 8 ? 0x2 : 0) |
                        (ops & 0x100 ? 0x80 : 0) | (ops & 0x20 ? 0x400 : 0) | (ops & 0x40 ? 0x200 : 0);
    e.maxActive = Unlimited(c.lMaxNumActiveCalls);
    e.maxHeld = Unlimited(c.lMaxNumOnHoldCalls);
    e.maxConference = Unlimited(c.lMaxNumConference);
    return e;
}

TEST_F(LineBridgeKindsTest, VirtualAndExternalLinesReportTheirCapabilitiesAndTheirKindsExtension)
{
    ComPtr<CExternalLine> trunk = AddTrunk();
    ASSERT_TRUE(trunk);
    auto provider = std::make_unique<CKelvoTSPServiceProvider>();
    provider->SetConnector([&] {
        ComPtr<IVirtualPBX> pbx;
        scenario_->Pbx().QueryInterface(IID_IVirtualPBX, pbx.PutVoid());
        return pbx;
    });
    auto driver = std::make_unique<Testing::RequestDriver>(*provider);
    ASSERT_EQ(driver->Start(), 0);
    // The trunk is not in the engine's stored list: it comes as the engine's notice of a
    // line made at run time.
    auto* device = dynamic_cast<CKelvoTSPDevice*>(provider->Devices()[0].Get());
    ASSERT_NE(device, nullptr);
    auto other = MakeOtherKind();
    ISwitchboardLine* made[] = {trunk.Get(), other.Get()};
    ASSERT_EQ(device->OnLinesCreated(2, made), Platform::S_OK);

    struct Kind {
        const char16_t* name;
        ISwitchboardPrivateLine* engine;
        const char* extension; // none for a kind the provider does not know
    };
    const Kind kinds[] = {
        {u"Attendant", attendant_.Get(), "{68101C3C-BABB-462A-8607-CE87CD57DCB8}"},
        {u"Trunk", trunk.Get(), "{9E017A38-579B-4886-9D54-2877277C7E8F}"},
        {u"Other", other.Get(), nullptr},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(Bstr(k.name).Utf8());
        const DWORD id = LineNamed(*provider, *driver, k.name);
        ASSERT_NE(id, 0xFFFFFFFFu);
        SwitchboardLineCapabilities engineCaps{};
        ASSERT_EQ(k.engine->get_Capabilities(&engineCaps), Platform::S_OK);
        const Expected e = FromEngine(engineCaps);

        std::vector<std::uint8_t> buffer(sizeof(T::LINEDEVCAPS) + 512), abuf(sizeof(T::LINEADDRESSCAPS) + 512);
        auto* caps = reinterpret_cast<T::LINEDEVCAPS*>(buffer.data());
        caps->dwTotalSize = static_cast<DWORD>(buffer.size());
        auto* acaps = reinterpret_cast<T::LINEADDRESSCAPS*>(abuf.data());
        acaps->dwTotalSize = static_cast<DWORD>(abuf.size());
        ASSERT_EQ(provider->lineGetDevCaps(id, caps), 0);
        ASSERT_EQ(provider->lineGetAddressCaps(id, 0, acaps), 0);
        EXPECT_EQ(caps->dwBearerModes, 1u);
        EXPECT_EQ(caps->dwMediaModes, e.mediaModes);
        EXPECT_EQ(caps->dwLineFeatures, e.lineFeatures);
        EXPECT_EQ(caps->dwLineStates & 0xF0, e.lineStates);
        EXPECT_EQ(caps->dwSettableDevStatus & 0x2, e.settable);
        EXPECT_EQ(caps->dwAnswerMode, e.answerMode);
        EXPECT_EQ(caps->dwRingModes, DWORD(engineCaps.lRingPatterns));
        EXPECT_EQ(caps->dwMaxNumActiveCalls, e.maxActive);
        EXPECT_EQ(acaps->dwAddrCapFlags, e.addrCapFlags);
        EXPECT_EQ(acaps->dwForwardModes, e.forwardModes);
        EXPECT_EQ(acaps->dwAddressFeatures, e.addressFeatures);
        EXPECT_EQ(acaps->dwMaxNumActiveCalls, e.maxActive);
        EXPECT_EQ(acaps->dwMaxNumOnHoldCalls, e.maxHeld);
        EXPECT_EQ(acaps->dwMaxNumConference, e.maxConference);
        EXPECT_EQ(acaps->dwMaxNumTransConf, e.maxConference);
        EXPECT_EQ(acaps->dwAvailableMediaModes, e.mediaModes);

        Platform::GUID extension;
        ASSERT_EQ(provider->lineGetExtensionID(id, extension), 0);
        DWORD version = 0;
        if (k.extension) {
            EXPECT_EQ(extension, Platform::MakeGuid(k.extension));
            EXPECT_EQ(provider->lineNegotiateExtVersion(id, 0x00010000, 0x00050000, version), 0);
            EXPECT_EQ(version, 0x00030000u);
        } else {
            EXPECT_EQ(extension, Platform::GUID{});
            EXPECT_EQ(provider->lineNegotiateExtVersion(id, 0x00010000, 0x00050000, version),
                      Platform::LONG(T::LINEERR_INCOMPATIBLEEXTVERSION));
        }
    }
    // The stand-in's capabilities include forwarding: its rows are the ones shown with it.
    SwitchboardLineCapabilities otherCaps{};
    other->get_Capabilities(&otherCaps);
    EXPECT_TRUE(otherCaps.lOperations & SwitchboardLineOperation_ForwardInfo);
    driver.reset();
    provider.reset();
}

// lineForward on a line that forwards: the engine line is given the list (do-not-disturb
// when the only entry forwards unconditionally to nowhere), and the line's notice of its
// new list becomes address 0's forwarding with LINE_ADDRESSSTATE.
TEST_F(LineBridgeKindsTest, AForwardRequestSetsTheEngineLinesListAndItsNoticeTheAddresssForwarding)
{
    auto provider = std::make_unique<CKelvoTSPServiceProvider>();
    provider->SetConnector([&] {
        ComPtr<IVirtualPBX> pbx;
        scenario_->Pbx().QueryInterface(IID_IVirtualPBX, pbx.PutVoid());
        return pbx;
    });
    auto driver = std::make_unique<Testing::RequestDriver>(*provider);
    ASSERT_EQ(driver->Start(), 0);
    auto* device = dynamic_cast<CKelvoTSPDevice*>(provider->Devices()[0].Get());
    ASSERT_NE(device, nullptr);
    auto other = MakeOtherKind();
    ISwitchboardLine* made[] = {other.Get()};
    ASSERT_EQ(device->OnLinesCreated(1, made), Platform::S_OK);
    const DWORD id = LineNamed(*provider, *driver, u"Other");
    ASSERT_NE(id, 0xFFFFFFFFu);
    ASSERT_EQ(driver->Open(id), 0);
    auto address = provider->FindLine(id)->GetAddress(0);
    auto modesAre = [&](const std::vector<DWORD>& expected) {
        return Testing::Eventually([&] {
            std::vector<DWORD> modes;
            for (auto& f : address->Forwarding())
                modes.push_back(f.mode);
            return modes == expected;
        });
    };
    // The engine tells a new subscriber the line's state (do-not-disturb off: no forwarding)
    // on its event queue, while the stand-in tells its forwarding at once. A do-not-disturb
    // switched on and off through the engine comes after that first notice: once its end
    // is seen, the notice cannot overtake a request's forwarding any more.
    ASSERT_EQ(attendant_->put_DoNotDisturb(Platform::VARIANT_TRUE), Platform::S_OK);
    ASSERT_TRUE(modesAre({T::LINEFORWARDMODE_UNCOND}));
    ASSERT_EQ(attendant_->put_DoNotDisturb(Platform::VARIANT_FALSE), Platform::S_OK);
    ASSERT_TRUE(modesAre({}));

    struct Case {
        const char* what;
        std::vector<T::ForwardEntry> request;
        std::vector<std::int32_t> conditions; // what the engine line is given
        bool dnd;
        std::vector<DWORD> modes; // address 0's forwarding afterwards
    };
    const Case cases[] = {
        {"two entries",
         {{T::LINEFORWARDMODE_BUSY, u"", u"400", 0}, {T::LINEFORWARDMODE_NOANSWINTERNAL, u"301", u"500", 7}},
         {0x01, 0x22},
         false,
         {T::LINEFORWARDMODE_BUSY, T::LINEFORWARDMODE_NOANSWINTERNAL}},
        {"do-not-disturb", {{T::LINEFORWARDMODE_UNCOND, u"", u"", 0}}, {0x00}, true, {T::LINEFORWARDMODE_UNCOND}},
        {"cleared", {}, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver->ClearMessages();
        T::RequestData data;
        data.forwards = c.request;
        ASSERT_EQ(driver->WaitCompletion(driver->Submit(id, T::REQUEST_FORWARD, std::move(data))), 0);
        auto given = other->Forwarding();
        ASSERT_TRUE(given);
        std::vector<SwitchboardForwardEntry> entries =
            static_cast<Testing::CStubForwardInfo*>(given.Get())->Entries();
        std::vector<std::int32_t> conditions;
        for (auto& e : entries)
            conditions.push_back(e.lCondition);
        EXPECT_EQ(conditions, c.conditions);
        if (c.request.size() == 2) {
            EXPECT_EQ(entries[1].strCallerAddress.View(), u"301");
            EXPECT_EQ(entries[1].strDestAddress.View(), u"500");
            EXPECT_EQ(entries[1].lDestCountryCode, 7);
        }
        // The engine line's own value follows its owner's property, which may report later.
        EXPECT_TRUE(Testing::Eventually([&] {
            Platform::VARIANT_BOOL dnd = Platform::VARIANT_FALSE;
            attendant_->get_DoNotDisturb(&dnd);
            return (dnd != Platform::VARIANT_FALSE) == c.dnd;
        }));
        ASSERT_TRUE(driver->WaitMessage([](const auto& m) {
            return m.msg == T::LINE_ADDRESSSTATE && (m.p2 & T::LINEADDRESSSTATE_FORWARD);
        }));
        // The engine's own do-not-disturb notice may come after the stand-in's list.
        ASSERT_TRUE(modesAre(c.modes));
    }
    driver.reset();
    provider.reset();
}

// Conferences from a trunk's line, over the provider and the engine. A channel offered to
// an attendant address that routes back out over the same trunk gives a conversation whose
// two ends are both calls of the trunk (a trunk's calls may meet in one conference, unlike
// two legs of a virtual or internal line), so the party call of either is on the line.
class LineBridgeTrunkConferenceTest : public LineBridgeKindsTest {
protected:
    void SetUp() override
    {
        LineBridgeKindsTest::SetUp();
        if (HasFatalFailure()) return;
        SetEngineSetting("ExternalAutoAnswer", 0);
        TrunkSettings settings;
        settings.pool = u"Wide";
        settings.attendant = u"9556";
        trunk_ = AddTrunk(settings);
        ASSERT_TRUE(trunk_);
        RouteByPrefix(trunk_.Get());
        provider_ = std::make_unique<CKelvoTSPServiceProvider>();
        provider_->SetConnector([this] {
            ComPtr<IVirtualPBX> pbx;
            scenario_->Pbx().QueryInterface(IID_IVirtualPBX, pbx.PutVoid());
            return pbx;
        });
        driver_ = std::make_unique<Testing::RequestDriver>(*provider_);
        ASSERT_EQ(driver_->Start(), 0);
        auto* device = dynamic_cast<CKelvoTSPDevice*>(provider_->Devices()[0].Get());
        ASSERT_NE(device, nullptr);
        ISwitchboardLine* made[] = {trunk_.Get()};
        ASSERT_EQ(device->OnLinesCreated(1, made), Platform::S_OK);
        line_ = LineNamed(*provider_, *driver_, u"Trunk");
        ASSERT_NE(line_, 0xFFFFFFFFu);
        ASSERT_EQ(driver_->Open(line_), 0);
    }
    void TearDown() override
    {
        driver_.reset();
        provider_.reset();
        trunk_ = nullptr;
        LineBridgeKindsTest::TearDown();
    }

    struct Conversation {
        T::TspPtr<T::CTSPICallAppearance> first, second;
        Platform::ULONG offered = 0, dialled = 0;
    };
    // The channel offered and dialled out again on the next free one, both connected; its
    // two calls as the line announced them.
    Conversation Loop(Platform::ULONG channel)
    {
        Conversation c;
        c.offered = channel;
        const std::size_t asked = TrunkRequests().size();
        const std::size_t announced = NewCalls().size();
        EXPECT_EQ(trunkControl_->OfferCallOnRequest(channel, u"5551234", u"Alice", u"", u""), Platform::S_OK);
        EXPECT_TRUE(Testing::Eventually([&] {
            for (const std::string& r : TrunkRequests(asked))
                if (unsigned id = 0; std::sscanf(r.c_str(), "MakeCall %u 556 ", &id) == 1) {
                    c.dialled = id;
                    return true;
                }
            return false;
        }));
        EXPECT_EQ(trunkControl_->RaiseChannelState(c.dialled, CCR_STATE_CONNECTED), Platform::S_OK);
        EXPECT_TRUE(TrunkAsked("Answer " + std::to_string(channel)));
        EXPECT_EQ(trunkControl_->RaiseChannelState(channel, CCR_STATE_CONNECTED), Platform::S_OK);
        std::vector<DWORD> calls;
        EXPECT_TRUE(Testing::Eventually([&] { return (calls = NewCalls()).size() == announced + 2; }));
        if (calls.size() != announced + 2) return c;
        c.first = provider_->FindCall(calls[announced]);
        c.second = provider_->FindCall(calls[announced + 1]);
        for (auto* call : {c.first.Get(), c.second.Get()})
            EXPECT_TRUE(call && Heard(call->Handle(), T::LINECALLSTATE_CONNECTED));
        return c;
    }
    // A conversation of the trunk set up for a conference: its first call held for it in the
    // engine, a conference call and a consultation call made for it.
    struct ConferenceSetUp {
        Conversation talk;
        Platform::ComPtr<ISwitchboardCall> engine;
        T::TspPtr<T::CTSPIConferenceCall> conference;
        T::TspPtr<T::CTSPICallAppearance> consultation;
    };
    ConferenceSetUp SetUpConference()
    {
        ConferenceSetUp c;
        c.talk = Loop(kWideFirst);
        if (!c.talk.first || !c.talk.second) {
            ADD_FAILURE() << "the conversation did not come about";
            return c;
        }
        c.engine = EngineCallOf(c.talk.first.Get());
        if (!c.engine) {
            ADD_FAILURE() << "the first call has no engine call";
            return c;
        }
        c.conference = provider_->FindLine(line_)->GetAddress(0)->CreateConferenceCall();
        c.consultation = NewCall();
        EXPECT_EQ(Submit(T::REQUEST_SETUPCONF, {.call = c.talk.first.Get(),
                                                .consultCall = c.consultation.Get(),
                                                .conferenceCall = c.conference.Get()}),
                  0);
        EXPECT_TRUE(Testing::Eventually(
            [&] { return CallState(c.engine.Get()) == CCR_STATE_ONHOLD_PENDING_CONFERENCE; }))
            << std::hex << CallState(c.engine.Get());
        return c;
    }
    std::vector<DWORD> NewCalls()
    {
        std::vector<DWORD> calls;
        for (const auto& m : driver_->Messages())
            if (m.msg == T::LINE_NEWCALL) calls.push_back(static_cast<DWORD>(m.p1));
        return calls;
    }
    std::vector<DWORD> StatesOf(DWORD hdCall)
    {
        std::vector<DWORD> seen;
        for (const auto& m : driver_->Messages())
            if (m.msg == T::LINE_CALLSTATE && m.call == hdCall) seen.push_back(static_cast<DWORD>(m.p1));
        return seen;
    }
    bool Heard(DWORD hdCall, DWORD state)
    {
        return Testing::Eventually([&] {
            auto seen = StatesOf(hdCall);
            return std::find(seen.begin(), seen.end(), state) != seen.end();
        });
    }
    // The states each call was reported in, in hexadecimal with their modes.
    void ExpectStates(const std::vector<std::pair<T::CTSPICallAppearance*, std::vector<std::string>>>& table)
    {
        for (const auto& [call, expected] : table) {
            std::vector<std::string> seen;
            for (const auto& m : driver_->Messages())
                if (m.msg == T::LINE_CALLSTATE && m.call == call->Handle()) {
                    char text[32];
                    std::snprintf(text, sizeof text, "%X/%X", static_cast<unsigned>(m.p1), static_cast<unsigned>(m.p2));
                    seen.emplace_back(text);
                }
            EXPECT_EQ(seen, expected) << "call " << call->Handle();
        }
    }
    // The states of a call each once in a row, without the disconnected state: where the
    // engine's reports of other calls fall among its own (a partner inactive while its call
    // is held, a far end's end before its own) depends on when the engine tells them.
    std::vector<DWORD> StateRun(T::CTSPICallAppearance* call)
    {
        std::vector<DWORD> states;
        for (DWORD state : StatesOf(call->Handle()))
            if (state != T::LINECALLSTATE_DISCONNECTED && (states.empty() || states.back() != state))
                states.push_back(state);
        return states;
    }
    std::optional<Platform::LONG> Submit(DWORD type, T::RequestData data)
    {
        return driver_->WaitCompletion(driver_->Submit(line_, type, std::move(data)));
    }
    T::TspPtr<T::CTSPICallAppearance> NewCall()
    {
        DWORD hd = 0;
        EXPECT_EQ(provider_->lineNewCall(line_, 0, hd), 0);
        return provider_->FindCall(hd);
    }
    static ComPtr<ISwitchboardCallHub> HubOf(ISwitchboardCall* call)
    {
        ComPtr<ISwitchboardCallHub> hub;
        call->get_CallHub(hub.Put());
        return hub;
    }
    // Every call of the trunk ended by the engine, and the channels it gives back idle.
    void EndAll(std::initializer_list<Platform::ULONG> channels)
    {
        for (auto& call : Calls(trunk_.Get())) call->Disconnect(CCR_DISCONNECT_NORMAL);
        for (Platform::ULONG channel : channels) {
            EXPECT_TRUE(TrunkAsked("Disconnect " + std::to_string(channel) + " 0")) << channel;
            EXPECT_EQ(trunkControl_->RaiseChannelState(channel, CCR_STATE_IDLE), Platform::S_OK);
        }
        EXPECT_TRUE(Testing::Eventually([&] { return Calls(trunk_.Get()).empty(); })) << Calls(trunk_.Get()).size();
    }

    ComPtr<CExternalLine> trunk_;
    std::unique_ptr<CKelvoTSPServiceProvider> provider_;
    std::unique_ptr<Testing::RequestDriver> driver_;
    DWORD line_ = 0xFFFFFFFF;
};

// The conference is set up: the call is held pending the conference in the engine. Its
// consultation call cannot be placed, since a trunk places no calls (the engine refuses
// with 0x80040406): the request fails with LINEERR_OPERATIONUNAVAIL and the consultation
// call stays unplaced. So a client, which always dials the consultation call of its
// conference, reaches the engine's completion from no line: a trunk cannot place it, and a
// virtual or internal line would bring two of its own legs together. The unplaced
// consultation call dropped takes the held call back; the conferenced party dropped leaves
// the conference, and the conference's drop ends the call.
TEST_F(LineBridgeTrunkConferenceTest, ATrunkCallIsSetUpForAConferenceButItsConsultationCallCannotBePlaced)
{
    ConferenceSetUp set = SetUpConference();
    ASSERT_FALSE(HasFailure());
    Conversation& talk = set.talk;
    auto& engine = set.engine;
    auto& conference = set.conference;
    auto& consultation = set.consultation;
    EXPECT_TRUE(Heard(talk.first->Handle(), T::LINECALLSTATE_CONFERENCED));
    EXPECT_TRUE(Heard(consultation->Handle(), T::LINECALLSTATE_DIALTONE));

    EXPECT_EQ(Submit(T::REQUEST_DIAL, {.call = consultation.Get(), .digits = u"200"}),
              Platform::LONG(T::LINEERR_OPERATIONUNAVAIL));
    EXPECT_FALSE(EngineCallOf(consultation.Get()));
    EXPECT_TRUE(Calls(caller_.Get()).empty());
    EXPECT_EQ(CallState(engine.Get()), CCR_STATE_ONHOLD_PENDING_CONFERENCE);

    // The unplaced consultation call dropped: the held call comes back. Then the conferenced
    // party and the conference, whose drop ends the call.
    EXPECT_TRUE(Heard(conference->Handle(), T::LINECALLSTATE_ONHOLDPENDCONF));
    EXPECT_TRUE(Platform::IsSameObject(EngineCallOf(conference.Get()).Get(), engine.Get()));
    ASSERT_EQ(Submit(T::REQUEST_DROPCALL, {.call = consultation.Get()}), 0);
    EXPECT_TRUE(Testing::Eventually([&] { return CallState(engine.Get()) == CCR_STATE_CONNECTED; }))
        << std::hex << CallState(engine.Get());
    EXPECT_TRUE(Heard(conference->Handle(), T::LINECALLSTATE_CONNECTED));
    ASSERT_EQ(Submit(T::REQUEST_DROPCALL, {.call = talk.first.Get()}), 0);
    EXPECT_EQ(conference->PartyCount(), 0u);
    ASSERT_EQ(Submit(T::REQUEST_DROPCALL, {.call = conference.Get()}), 0);
    EndAll({talk.offered, talk.dialled});
    EXPECT_TRUE(Heard(talk.second->Handle(), T::LINECALLSTATE_IDLE));
    EXPECT_EQ(StateRun(talk.second.Get()), (std::vector<DWORD>{T::LINECALLSTATE_OFFERING, T::LINECALLSTATE_ACCEPTED,
                                                              T::LINECALLSTATE_CONNECTED, T::LINECALLSTATE_IDLE}));
    EXPECT_EQ(StateRun(conference.Get()), (std::vector<DWORD>{T::LINECALLSTATE_ONHOLDPENDCONF,
                                                             T::LINECALLSTATE_CONNECTED, T::LINECALLSTATE_IDLE}));
    // Per call, "state/mode" as the line reported them: the party connected again when it
    // leaves the conference.
    ExpectStates({
        {talk.first.Get(), {"20/0", "100/1", "800/0", "100/0", "1/0"}},
        {consultation.Get(), {"8/0", "1/0"}},
    });
}

// What the provider can complete: a second conversation of the trunk added to the
// conference. The engine completes it (the held call back, the added call's party in its
// hub, the added call itself gone with its channel), the line shows the conference
// connected with both parties conferenced, and every registration is let go: the added
// party's end, reported through the engine afterwards, reaches the call linked to it.
TEST_F(LineBridgeTrunkConferenceTest, AnotherConversationOfTheTrunkIsAddedAndTheEngineCompletesTheConference)
{
    ConferenceSetUp set = SetUpConference();
    ASSERT_FALSE(HasFailure());
    Conversation& talk = set.talk;
    auto& engine = set.engine;
    auto& conference = set.conference;
    auto& consultation = set.consultation;

    Conversation other = Loop(kWideFirst + 2);
    ASSERT_TRUE(other.first && other.second);
    auto added = EngineCallOf(other.first.Get());
    auto joining = EngineCallOf(other.second.Get());
    ASSERT_TRUE(added && joining);
    ASSERT_EQ(Submit(T::REQUEST_ADDCONF, {.consultCall = other.first.Get(), .conferenceCall = conference.Get()}), 0);
    EXPECT_TRUE(Heard(other.first->Handle(), T::LINECALLSTATE_CONFERENCED));
    EXPECT_TRUE(Heard(conference->Handle(), T::LINECALLSTATE_CONNECTED));
    EXPECT_EQ(conference->PartyCount(), 2u);
    EXPECT_TRUE(Testing::Eventually([&] { return CallState(engine.Get()) == CCR_STATE_CONNECTED; }))
        << std::hex << CallState(engine.Get());
    // The added conversation's far end in the conference's hub (where the engine brings in
    // its conference assistant too), the added call itself gone.
    auto partner = EngineCallOf(talk.second.Get());
    ASSERT_TRUE(partner);
    for (ISwitchboardCall* member : {partner.Get(), joining.Get()})
        EXPECT_TRUE(Testing::Eventually([&] { return Platform::IsSameObject(HubOf(member).Get(), HubOf(engine.Get()).Get()); }));
    EXPECT_TRUE(Testing::Eventually([&] { return !HubOf(added.Get()); }));
    EXPECT_TRUE(TrunkAsked("Disconnect " + std::to_string(other.offered) + " 0")) << "the added call's own channel";
    EXPECT_EQ(trunkControl_->RaiseChannelState(other.offered, CCR_STATE_IDLE), Platform::S_OK);
    // The consultation call the setup left in dial tone is not needed.
    ASSERT_EQ(Submit(T::REQUEST_DROPCALL, {.call = consultation.Get()}), 0);
    EXPECT_EQ(CallState(engine.Get()), CCR_STATE_CONNECTED);

    // The far end of the added conversation hangs up: its call ends and the party linked
    // to it leaves the conference.
    EXPECT_EQ(trunkControl_->RaiseChannelState(other.dialled, CCR_STATE_DISCONNECTED_NORMAL), Platform::S_OK);
    EXPECT_TRUE(Heard(other.second->Handle(), T::LINECALLSTATE_IDLE));
    EXPECT_TRUE(Heard(other.first->Handle(), T::LINECALLSTATE_IDLE));
    EXPECT_TRUE(Testing::Eventually([&] { return conference->PartyCount() == 1u; }));
    EXPECT_EQ(trunkControl_->RaiseChannelState(other.dialled, CCR_STATE_IDLE), Platform::S_OK);

    ASSERT_EQ(Submit(T::REQUEST_DROPCALL, {.call = conference.Get()}), 0);
    EndAll({talk.offered, talk.dialled});
    EXPECT_TRUE(Heard(talk.second->Handle(), T::LINECALLSTATE_IDLE));
    EXPECT_EQ(StateRun(talk.second.Get()), (std::vector<DWORD>{T::LINECALLSTATE_OFFERING, T::LINECALLSTATE_ACCEPTED,
                                                              T::LINECALLSTATE_CONNECTED, T::LINECALLSTATE_IDLE}));
    EXPECT_EQ(StateRun(conference.Get()), (std::vector<DWORD>{T::LINECALLSTATE_ONHOLDPENDCONF,
                                                             T::LINECALLSTATE_CONNECTED, T::LINECALLSTATE_IDLE}));
    // Per call, "state/mode" as the line reported them: each conferenced party connected
    // again and idle when it leaves.
    ExpectStates({
        {talk.first.Get(), {"20/0", "100/1", "800/0", "100/0", "1/0"}},
        {other.first.Get(), {"20/0", "100/1", "800/0", "100/0", "1/0"}},
        {other.second.Get(), {"2/1", "4/0", "100/1", "1/0"}},
        {consultation.Get(), {"8/0", "1/0"}},
    });
}

} // namespace
} // namespace KELvo::ExternalTests
