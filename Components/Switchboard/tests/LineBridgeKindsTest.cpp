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

namespace KELvo::ExternalTests {
namespace {

namespace T = Platform::Telephony;
using Platform::DWORD;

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

// A conference from a trunk's line. A channel offered to an attendant address that routes
// back out over the same trunk gives a conversation whose two ends are both calls of the
// trunk, so the party call of either is on the line and the conference is set up: the
// call is held pending the conference in the engine. Its consultation call cannot be
// placed, since a trunk places no calls (the engine refuses with 0x80040406); the request
// fails with LINEERR_OPERATIONUNAVAIL and the consultation call stays unplaced. The
// conferenced party dropped leaves the conference, and the conference's drop ends the
// held call and both channels. So no line lets a client reach the engine's completion of
// a conference: a trunk cannot place the consultation call, and a virtual or internal line
// would bring two of its own legs together, which the engine refuses.
TEST_F(LineBridgeKindsTest, ATrunkCallIsSetUpForAConferenceButItsConsultationCallCannotBePlaced)
{
    SetEngineSetting("ExternalAutoAnswer", 0);
    TrunkSettings settings;
    settings.attendant = u"9556";
    ComPtr<CExternalLine> trunk = AddTrunk(settings);
    ASSERT_TRUE(trunk);
    RouteByPrefix(trunk.Get());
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
    ISwitchboardLine* made[] = {trunk.Get()};
    ASSERT_EQ(device->OnLinesCreated(1, made), Platform::S_OK);
    const DWORD id = LineNamed(*provider, *driver, u"Trunk");
    ASSERT_NE(id, 0xFFFFFFFFu);
    ASSERT_EQ(driver->Open(id), 0);
    auto submit = [&](DWORD type, T::RequestData data) { return driver->WaitCompletion(driver->Submit(id, type, data)); };
    auto states = [&](DWORD hdCall) {
        std::vector<DWORD> seen;
        for (const auto& m : driver->Messages())
            if (m.msg == T::LINE_CALLSTATE && m.call == hdCall)
                seen.push_back(static_cast<DWORD>(m.p1));
        return seen;
    };
    auto heard = [&](DWORD hdCall, DWORD state) {
        return Testing::Eventually([&] {
            auto seen = states(hdCall);
            return std::find(seen.begin(), seen.end(), state) != seen.end();
        });
    };

    // Channel 1 offered, dialled out again on channel 2; both connected.
    ASSERT_EQ(trunkControl_->OfferCallOnRequest(1, u"5551234", u"Alice", u"", u""), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        auto asked = TrunkRequests();
        return std::any_of(asked.begin(), asked.end(), [](const std::string& r) { return r.rfind("MakeCall 2 556 ", 0) == 0; });
    }));
    ASSERT_EQ(trunkControl_->RaiseChannelState(2, CCR_STATE_CONNECTED), Platform::S_OK);
    ASSERT_TRUE(TrunkAsked("Answer 1"));
    ASSERT_EQ(trunkControl_->RaiseChannelState(1, CCR_STATE_CONNECTED), Platform::S_OK);
    std::vector<DWORD> calls;
    ASSERT_TRUE(Testing::Eventually([&] {
        calls.clear();
        for (const auto& m : driver->Messages())
            if (m.msg == T::LINE_NEWCALL)
                calls.push_back(static_cast<DWORD>(m.p1));
        return calls.size() == 2;
    }));
    for (DWORD hd : calls)
        ASSERT_TRUE(heard(hd, T::LINECALLSTATE_CONNECTED)) << hd;
    auto call = provider->FindCall(calls[0]);
    auto party = provider->FindCall(calls[1]);
    ASSERT_TRUE(call && party);
    auto engine = EngineCallOf(call.Get());
    ASSERT_TRUE(engine);

    auto conference = provider->FindLine(id)->GetAddress(0)->CreateConferenceCall();
    DWORD hd = 0;
    ASSERT_EQ(provider->lineNewCall(id, 0, hd), 0);
    auto consultation = provider->FindCall(hd);
    ASSERT_EQ(submit(T::REQUEST_SETUPCONF,
                     {.call = call.Get(), .consultCall = consultation.Get(), .conferenceCall = conference.Get()}),
              0);
    EXPECT_TRUE(heard(call->Handle(), T::LINECALLSTATE_CONFERENCED));
    EXPECT_TRUE(heard(consultation->Handle(), T::LINECALLSTATE_DIALTONE));
    EXPECT_TRUE(Testing::Eventually([&] { return CallState(engine.Get()) == CCR_STATE_ONHOLD_PENDING_CONFERENCE; }))
        << std::hex << CallState(engine.Get());

    EXPECT_EQ(submit(T::REQUEST_DIAL, {.call = consultation.Get(), .digits = u"200"}),
              Platform::LONG(T::LINEERR_OPERATIONUNAVAIL));
    EXPECT_FALSE(EngineCallOf(consultation.Get()));
    EXPECT_TRUE(Calls(caller_.Get()).empty());
    EXPECT_EQ(CallState(engine.Get()), CCR_STATE_ONHOLD_PENDING_CONFERENCE);

    // The conferenced party dropped, then the conference: the held call ends, and with it
    // the conversation and both channels.
    ASSERT_EQ(submit(T::REQUEST_DROPCALL, {.call = call.Get()}), 0);
    EXPECT_EQ(conference->PartyCount(), 0u);
    ASSERT_EQ(submit(T::REQUEST_DROPCALL, {.call = conference.Get()}), 0);
    for (Platform::ULONG channel : {1u, 2u}) {
        EXPECT_TRUE(TrunkAsked("Disconnect " + std::to_string(channel) + " 0")) << channel;
        ASSERT_EQ(trunkControl_->RaiseChannelState(channel, CCR_STATE_IDLE), Platform::S_OK);
    }
    EXPECT_TRUE(Testing::Eventually([&] { return Calls(trunk.Get()).empty(); })) << Calls(trunk.Get()).size();
    EXPECT_TRUE(heard(party->Handle(), T::LINECALLSTATE_IDLE));
    driver.reset();
    provider.reset();
}

} // namespace
} // namespace KELvo::ExternalTests
