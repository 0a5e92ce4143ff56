// The provider over a running engine (the scenario's virtual PBX, reached through a
// connector in place of the manager's lookup), driven as the telephony host drives it:
// its lines and their capabilities, and a call answered, held, given call data and
// dropped through requests.
#include "Components/Switchboard/LineBridge/DeviceObject.h"
#include "Components/Switchboard/LineBridge/LineObject.h"
#include "Components/Switchboard/LineBridge/MappingHelpers.h"
#include "Components/Switchboard/LineBridge/Provider.h"
#include "Components/Switchboard/Model/KELvoSwitchboard_proxy.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Telephony/Address.h"
#include "Testing/SwitchboardScenario/StubPrivateLine.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TelephonyRequestDriver.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <optional>
#include <thread>

namespace {

using namespace KELvo;
namespace T = Platform::Telephony;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::LONG;

class LineBridgeProviderTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        a_ = scenario_->AddLine(u"A", u"301");
        b_ = scenario_->AddLine(u"B", u"302");
        scenario_->Load();
        // The provider reaches the engine through a forwarder the test can cut, as a lost
        // engine process would be.
        ComPtr<IVirtualPBX> pbx;
        scenario_->Pbx().QueryInterface(IID_IVirtualPBX, pbx.PutVoid());
        forwarder_ = IVirtualPBXForwarder::Make(pbx.Get());
        provider_ = std::make_unique<CKelvoTSPServiceProvider>();
        provider_->SetConnector([this] { return ComPtr<IVirtualPBX>(forwarder_.Get()); });
        driver_ = std::make_unique<Testing::RequestDriver>(*provider_);
        ASSERT_EQ(driver_->Start(), 0);
    }
    void TearDown() override
    {
        for (auto& call : outgoing_)
            call->Disconnect(CCR_DISCONNECT_NORMAL);
        outgoing_.clear();
        driver_.reset();
        provider_.reset();
        forwarder_ = nullptr;
        a_ = nullptr;
        b_ = nullptr;
        scenario_.reset();
        Testing::TempStateRootTest::TearDown();
    }
    DWORD LineNamed(std::u16string_view name)
    {
        for (DWORD id = 0; id < 64; ++id)
            if (auto line = provider_->FindLine(id); line && line->Name() == name)
                return id;
        ADD_FAILURE() << "no line " << Platform::Utf16ToUtf8(name);
        return 0xFFFFFFFF;
    }
    // The first call state message for the call with the state.
    bool HearsState(DWORD hdCall, DWORD state)
    {
        return driver_
            ->WaitMessage([&](const auto& m) { return m.msg == T::LINE_CALLSTATE && m.call == hdCall && m.p1 == state; })
            .has_value();
    }

    // Whether the call states the client was told of for the call since the messages were
    // last cleared come to these, in this order.
    bool StatesBecome(DWORD hdCall, const std::vector<DWORD>& states)
    {
        std::vector<DWORD> seen;
        const bool same = Testing::Eventually([&] {
            seen.clear();
            for (const auto& m : driver_->Messages())
                if (m.msg == T::LINE_CALLSTATE && m.call == hdCall)
                    seen.push_back(static_cast<DWORD>(m.p1));
            return seen == states;
        });
        if (!same) {
            std::string text;
            for (DWORD s : seen)
                text += " " + std::to_string(s);
            ADD_FAILURE() << "call " << hdCall << " states:" << text;
        }
        return same;
    }
    // A new call on the line's first address, as a client makes one before its request.
    T::TspPtr<T::CTSPICallAppearance> NewCall(DWORD line)
    {
        DWORD hd = 0;
        EXPECT_EQ(provider_->lineNewCall(line, 0, hd), 0);
        return provider_->FindCall(hd);
    }
    // A call B places to A (line a, open), answered: a real engine call behind a TAPI call.
    // B's end stays in outgoing_ until the case ends.
    T::TspPtr<T::CTSPICallAppearance> AnsweredCall(DWORD a)
    {
        driver_->ClearMessages();
        outgoing_.emplace_back();
        EXPECT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing_.back().Put()), Platform::S_OK);
        auto created = driver_->WaitMessage([](const auto& m) { return m.msg == T::LINE_NEWCALL; });
        EXPECT_TRUE(created);
        auto call = created ? provider_->FindCall(static_cast<DWORD>(created->p1)) : nullptr;
        EXPECT_TRUE(call && HearsState(call->Handle(), T::LINECALLSTATE_OFFERING));
        EXPECT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_ANSWER, {.call = call.Get()})), 0);
        EXPECT_TRUE(HearsState(call->Handle(), T::LINECALLSTATE_CONNECTED));
        return call;
    }
    // The subscribers of an engine line's private events.
    static std::size_t PrivateSubscribers(CVirtualLine* line)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        ComPtr<Platform::IConnectionPoint> point;
        ComPtr<Platform::IEnumConnections> connections;
        if (Platform::FAILED(line->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid())) ||
            Platform::FAILED(container->FindConnectionPoint(IID_ISwitchboardLinePrivateEventNotification, point.Put())) ||
            Platform::FAILED(point->EnumConnections(connections.Put())))
            return 0;
        std::size_t count = 0;
        Platform::CONNECTDATA data;
        Platform::ULONG fetched = 0;
        while (connections->Next(1, &data, &fetched) == Platform::S_OK && fetched == 1) {
            if (data.pUnk)
                data.pUnk->Release();
            ++count;
        }
        return count;
    }
    // A request's call parameters: the flags and a target address.
    static std::vector<std::uint8_t> ParamsTo(DWORD flags, std::u16string target)
    {
        target.push_back(u'\0');
        std::vector<std::uint8_t> raw(sizeof(T::LINECALLPARAMS) + target.size() * sizeof(char16_t));
        auto* p = reinterpret_cast<T::LINECALLPARAMS*>(raw.data());
        p->dwTotalSize = static_cast<DWORD>(raw.size());
        p->dwCallParamFlags = flags;
        p->dwTargetAddressOffset = sizeof(T::LINECALLPARAMS);
        p->dwTargetAddressSize = static_cast<DWORD>(target.size() * sizeof(char16_t));
        std::memcpy(raw.data() + sizeof(T::LINECALLPARAMS), target.data(), p->dwTargetAddressSize);
        return raw;
    }

    std::vector<ComPtr<ISwitchboardCall>> outgoing_;
    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> a_, b_;
    Platform::ComPtr<IVirtualPBXForwarder> forwarder_;
    std::unique_ptr<CKelvoTSPServiceProvider> provider_;
    std::unique_ptr<Testing::RequestDriver> driver_;
};

TEST_F(LineBridgeProviderTest, EveryEngineLineIsALineWithItsCapabilities)
{
    ComPtr<ISwitchboardLines> lines;
    ComPtr<IVirtualPBX> pbx;
    scenario_->Pbx().QueryInterface(IID_IVirtualPBX, pbx.PutVoid());
    std::int32_t count = 0;
    ASSERT_EQ(pbx->get_Lines(lines.Put()), Platform::S_OK);
    lines->get_Count(&count);
    EXPECT_EQ(driver_->EnumeratedLines(), DWORD(count));

    DWORD a = LineNamed(u"A");
    auto line = provider_->FindLine(a);
    Bstr guid;
    a_->get_Guid(&guid);
    std::vector<std::uint8_t> buffer(sizeof(T::LINEDEVCAPS) + 512);
    auto* caps = reinterpret_cast<T::LINEDEVCAPS*>(buffer.data());
    caps->dwTotalSize = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(provider_->lineGetDevCaps(a, caps), 0);
    EXPECT_EQ(caps->dwPermanentLineID, HashDeviceName(u"A"));
    auto special = T::VarData(caps, caps->dwDevSpecificSize, caps->dwDevSpecificOffset);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(special.data()), special.size() / 2), guid.View());
    EXPECT_EQ(caps->dwDevCapFlags & 0x1C0, 0x1C0u);
    EXPECT_NE(caps->dwMaxNumActiveCalls, 0xFFFFFFFFu);
    auto switchInfo = T::VarData(caps, caps->dwSwitchInfoSize, caps->dwSwitchInfoOffset);
    EXPECT_GT(switchInfo.size(), 2u);

    // Too small for the Guid text: the rest is there, the needed size says how much more.
    std::vector<std::uint8_t> small(caps->dwUsedSize - special.size());
    auto* shortCaps = reinterpret_cast<T::LINEDEVCAPS*>(small.data());
    shortCaps->dwTotalSize = static_cast<DWORD>(small.size());
    ASSERT_EQ(provider_->lineGetDevCaps(a, shortCaps), 0);
    EXPECT_EQ(shortCaps->dwDevSpecificSize, 0u);
    EXPECT_EQ(shortCaps->dwNeededSize, shortCaps->dwUsedSize + special.size());

    Platform::GUID msp, extension;
    ASSERT_EQ(provider_->lineMSPIdentify(a, msp), 0);
    EXPECT_EQ(msp, Platform::MakeGuid("{5914309C-1391-4144-8ED8-36B40A3326A7}"));
    ASSERT_EQ(provider_->lineGetExtensionID(a, extension), 0);
    EXPECT_EQ(extension, Platform::MakeGuid("{68101C3C-BABB-462A-8607-CE87CD57DCB8}")); // a virtual line

    std::vector<std::uint8_t> abuf(sizeof(T::LINEADDRESSCAPS) + 512);
    auto* acaps = reinterpret_cast<T::LINEADDRESSCAPS*>(abuf.data());
    acaps->dwTotalSize = static_cast<DWORD>(abuf.size());
    ASSERT_EQ(provider_->lineGetAddressCaps(a, 0, acaps), 0);
    auto dialable = T::VarData(acaps, acaps->dwAddressSize, acaps->dwAddressOffset);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(dialable.data())), u"301");
    EXPECT_EQ(acaps->dwDisconnectModes, 0x000C92FFu);
    EXPECT_EQ(acaps->dwNumCallTreatments, 2u);
    EXPECT_EQ(line->AddressCount(), 1u);
}

TEST_F(LineBridgeProviderTest, ACallIsAnsweredHeldGivenDataAndDroppedThroughRequests)
{
    DWORD a = LineNamed(u"A");
    ASSERT_EQ(driver_->Open(a), 0);
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    auto created = driver_->WaitMessage([](const auto& m) { return m.msg == T::LINE_NEWCALL; });
    ASSERT_TRUE(created);
    DWORD hd = static_cast<DWORD>(created->p1);
    ASSERT_TRUE(HearsState(hd, T::LINECALLSTATE_OFFERING));
    auto call = provider_->FindCall(hd);
    ASSERT_TRUE(call);

    LONG id = driver_->Submit(a, T::REQUEST_ANSWER, {.call = call.Get()});
    EXPECT_EQ(driver_->WaitCompletion(id), 0);
    EXPECT_TRUE(HearsState(hd, T::LINECALLSTATE_CONNECTED));
    id = driver_->Submit(a, T::REQUEST_HOLD, {.call = call.Get()});
    EXPECT_EQ(driver_->WaitCompletion(id), 0);
    EXPECT_TRUE(HearsState(hd, T::LINECALLSTATE_ONHOLD));
    id = driver_->Submit(a, T::REQUEST_UNHOLD, {.call = call.Get()});
    EXPECT_EQ(driver_->WaitCompletion(id), 0);

    // Call data written as UTF-8 text becomes the engine call's data and reads back.
    std::string text = "Привет, Zoë";
    id = driver_->Submit(a, T::REQUEST_SETCALLDATA,
                         {.call = call.Get(), .callData = std::vector<std::uint8_t>(text.begin(), text.end())});
    EXPECT_EQ(driver_->WaitCompletion(id), 0);
    auto engineCall = EngineCallOf(call.Get());
    ASSERT_TRUE(engineCall);
    Bstr data, engineGuid;
    engineCall->get_Data(&data);
    EXPECT_EQ(data.Utf8(), text);
    engineCall->get_Guid(&engineGuid);
    std::vector<std::uint8_t> buffer(sizeof(T::LINECALLINFO) + 1024);
    auto* info = reinterpret_cast<T::LINECALLINFO*>(buffer.data());
    info->dwTotalSize = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(provider_->lineGetCallInfo(hd, info), 0);
    auto special = T::VarData(info, info->dwDevSpecificSize, info->dwDevSpecificOffset);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(special.data()), special.size() / 2), engineGuid.View());
    EXPECT_EQ(std::string(T::VarData(info, info->dwCallDataSize, info->dwCallDataOffset)), text);
    std::int32_t hub = 0;
    engineCall->get_CallHubID(&hub);
    EXPECT_EQ(info->dwCallID, DWORD(hub));
    EXPECT_EQ(info->dwOrigin, T::LINECALLORIGIN_INTERNAL);

    // A type the line has no handler for fails; the call then ends through a drop.
    id = driver_->Submit(a, T::REQUEST_SETCALLPARAMS, {.call = call.Get()});
    EXPECT_EQ(driver_->WaitCompletion(id), LONG(T::LINEERR_OPERATIONFAILED));
    id = driver_->Submit(a, T::REQUEST_DROPCALL, {.call = call.Get()});
    EXPECT_EQ(driver_->WaitCompletion(id), 0);
    EXPECT_TRUE(HearsState(hd, T::LINECALLSTATE_IDLE));
    outgoing = nullptr;
    EXPECT_EQ(driver_->Close(a), 0);
}

TEST_F(LineBridgeProviderTest, DigitsAndTwoMonitoredTonesReachTheClientAndAGenerationEndsByItsCookie)
{
    DWORD a = LineNamed(u"A");
    ASSERT_EQ(driver_->Open(a), 0);
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    auto created = driver_->WaitMessage([](const auto& m) { return m.msg == T::LINE_NEWCALL; });
    ASSERT_TRUE(created);
    DWORD hd = static_cast<DWORD>(created->p1);
    ASSERT_TRUE(HearsState(hd, T::LINECALLSTATE_OFFERING));
    auto call = provider_->FindCall(hd);
    ASSERT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_ANSWER, {.call = call.Get()})), 0);
    ASSERT_TRUE(HearsState(hd, T::LINECALLSTATE_CONNECTED));

    ASSERT_EQ(provider_->lineMonitorDigits(hd, T::LINEDIGITMODE_DTMF), 0);
    ASSERT_TRUE(Testing::Eventually([&] { return scenario_->TypeDigits("5"); }));
    auto digit = driver_->WaitMessage([&](const auto& m) { return m.msg == T::LINE_MONITORDIGITS && m.call == hd; });
    ASSERT_TRUE(digit);
    EXPECT_EQ(digit->p1, std::uintptr_t('5'));
    EXPECT_EQ(digit->p2, std::uintptr_t(T::LINEDIGITMODE_DTMF));

    // The engine hands the line a monitored tone by its position in the list (this engine
    // does not report custom tones yet, so the test plays its part): the second tone is
    // reported with its own value; a cookie outside the list is ignored.
    ASSERT_EQ(provider_->lineMonitorTones(hd, {{11, 100, 440, 480, 0}, {22, 200, 620, 0, 0}}), 0);
    auto* line = dynamic_cast<CKelvoTSPLine*>(provider_->FindLine(a).Get());
    auto engineCall = EngineCallOf(call.Get());
    line->OnMonitorCustomTone(engineCall.Get(), 1, 0);
    line->OnMonitorCustomTone(engineCall.Get(), 2, 0);
    line->OnMonitorCustomTone(engineCall.Get(), -1, 0);
    std::vector<std::uintptr_t> tones;
    for (const auto& m : driver_->Messages())
        if (m.msg == T::LINE_MONITORTONE && m.call == hd)
            tones.push_back(m.p1);
    EXPECT_EQ(tones, (std::vector<std::uintptr_t>{22}));

    // A generation ends when the engine reports the end of the same cookie only.
    LONG id = driver_->Submit(a, T::REQUEST_GENERATEDIGITS,
                              {.call = call.Get(), .digits = u"12", .digitMode = T::LINEDIGITMODE_DTMF,
                               .duration = 60000, .endToEndId = 7});
    ASSERT_TRUE(Testing::Eventually([&] {
        auto r = line->GetCurrentRequest();
        return r && r->State() == T::STATE_STARTED;
    }));
    line->OnGenerateComplete(engineCall.Get(), CE_REASON_COMPLETED, 8, 0);
    EXPECT_FALSE(driver_->Completed(id));
    line->OnGenerateComplete(engineCall.Get(), CE_REASON_COMPLETED, 7, 0);
    EXPECT_EQ(driver_->WaitCompletion(id), 0);
    outgoing = nullptr;
}

TEST_F(LineBridgeProviderTest, CallsAreMadeForForeignCreatorsOnlyAndMatchedForTheProvidersOwn)
{
    DWORD a = LineNamed(u"A");
    ASSERT_EQ(driver_->Open(a), 0);
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(driver_->WaitMessage([](const auto& m) { return m.msg == T::LINE_NEWCALL; }));
    auto* line = dynamic_cast<CKelvoTSPLine*>(provider_->FindLine(a).Get());
    auto newCalls = [&] {
        std::size_t n = 0;
        for (const auto& m : driver_->Messages())
            n += m.msg == T::LINE_NEWCALL;
        return n;
    };
    ASSERT_EQ(newCalls(), 1u);
    // The engine's notice of a call, as it would come for calls of other creators: a call
    // the provider placed itself (either prefix, followed by a GUID) is matched, never
    // made; it is not bound here, so nothing happens.
    SwitchboardCallInfo info;
    InitCallInfo(info);
    info.State = CCR_STATE_OFFERED;
    for (const char16_t* creator : {u"1D1693B2-9043-4c92-9870-5676D9E61F0C{8A3C4B1E-2F6D-4E7A-9B0C-1D2E3F4A5B6C}",
                                    u"E590DB50-5DD8-47c2-8F5F-BDA4C5EFFC4E{8A3C4B1E-2F6D-4E7A-9B0C-1D2E3F4A5B6C}"}) {
        info.strCreatorGuid = Bstr(creator);
        line->OnCallCreated(outgoing.Get(), &info);
    }
    EXPECT_EQ(newCalls(), 1u);
    // Any other creator, or none, makes a call with origin and reason unknown until the
    // information corrects them.
    info.strCreatorGuid = Bstr(u"{00000000-0000-0000-0000-000000000001}");
    info.lOrigin = 0x10; // external
    line->OnCallCreated(outgoing.Get(), &info);
    EXPECT_EQ(newCalls(), 2u);
    DWORD handle = 0;
    for (const auto& m : driver_->Messages())
        if (m.msg == T::LINE_NEWCALL)
            handle = static_cast<DWORD>(m.p1);
    auto made = provider_->FindCall(handle);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Origin(), T::LINECALLORIGIN_EXTERNAL);
    EXPECT_EQ(made->CallState(), T::LINECALLSTATE_OFFERING);
    outgoing = nullptr;
}

TEST_F(LineBridgeProviderTest, CallInformationTooSmallForTheGuidAndTheConnectedPartyKeptOnConnect)
{
    DWORD a = LineNamed(u"A");
    ASSERT_EQ(driver_->Open(a), 0);
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    auto created = driver_->WaitMessage([](const auto& m) { return m.msg == T::LINE_NEWCALL; });
    ASSERT_TRUE(created);
    DWORD hd = static_cast<DWORD>(created->p1);
    ASSERT_TRUE(HearsState(hd, T::LINECALLSTATE_OFFERING));

    // Room for the fixed part and the caller's texts, not for the GUID: success, with the
    // needed size raised and no call data.
    std::vector<std::uint8_t> big(sizeof(T::LINECALLINFO) + 1024);
    auto* full = reinterpret_cast<T::LINECALLINFO*>(big.data());
    full->dwTotalSize = static_cast<DWORD>(big.size());
    ASSERT_EQ(provider_->lineGetCallInfo(hd, full), 0);
    ASSERT_GT(full->dwDevSpecificSize, 0u);
    std::vector<std::uint8_t> small(full->dwDevSpecificOffset + full->dwDevSpecificSize - 2);
    auto* info = reinterpret_cast<T::LINECALLINFO*>(small.data());
    info->dwTotalSize = static_cast<DWORD>(small.size());
    ASSERT_EQ(provider_->lineGetCallInfo(hd, info), 0);
    EXPECT_EQ(info->dwDevSpecificSize, 0u);
    EXPECT_EQ(info->dwCallDataSize, 0u);
    EXPECT_GE(info->dwNeededSize, info->dwUsedSize + full->dwDevSpecificSize);

    // A call that connects while its connected party is unknown keeps what it had.
    auto call = provider_->FindLine(a)->GetAddress(0)->CreateCallAppearance(T::LINECALLORIGIN_OUTBOUND,
                                                                             T::LINECALLREASON_DIRECT);
    call->SetConnectedId(T::LINECALLPARTYID_UNKNOWN, u"77", u"");
    call->SetCallState(T::LINECALLSTATE_CONNECTED, T::LINECONNECTEDMODE_ACTIVE, 0);
    EXPECT_EQ(call->ConnectedId().flags, T::LINECALLPARTYID_ADDRESS);
    EXPECT_EQ(call->ConnectedId().number, u"77");
    auto empty = provider_->FindLine(a)->GetAddress(0)->CreateCallAppearance(T::LINECALLORIGIN_OUTBOUND,
                                                                              T::LINECALLREASON_DIRECT);
    empty->SetCallState(T::LINECALLSTATE_CONNECTED, T::LINECONNECTEDMODE_ACTIVE, 0);
    EXPECT_EQ(empty->ConnectedId().flags, T::LINECALLPARTYID_UNKNOWN);
    outgoing = nullptr;
}

TEST_F(LineBridgeProviderTest, LineEventsBecomeLineAndAddressStates)
{
    DWORD a = LineNamed(u"A");
    auto* line = dynamic_cast<CKelvoTSPLine*>(provider_->FindLine(a).Get());
    ASSERT_NE(line, nullptr);
    // The engine tells a new subscriber the line's state, message waiting last; the flag set
    // here shows when that has arrived.
    line->SetDevStatusFlags(line->DevStatusFlags() | T::LINEDEVSTATUSFLAGS_MSGWAIT);
    ASSERT_EQ(driver_->Open(a), 0);
    ASSERT_TRUE(Testing::Eventually([&] { return !(line->DevStatusFlags() & T::LINEDEVSTATUSFLAGS_MSGWAIT); }));
    auto* device = provider_->Devices()[0].Get();
    auto& clock = scenario_->Clock();

    // After ring mode 3 the ticks report ring counts 0, 1, 2; ring mode 0 stops them.
    line->OnRingModeChanged(3);
    driver_->ClearMessages();
    for (int i = 0; i < 3; ++i) {
        clock.advance(std::chrono::milliseconds(6000));
        ASSERT_TRUE(device->WaitTimerIdle());
    }
    line->OnRingModeChanged(0);
    clock.advance(std::chrono::milliseconds(6000));
    ASSERT_TRUE(device->WaitTimerIdle());
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> rings;
    for (const auto& m : driver_->Messages())
        if (m.msg == T::LINE_LINEDEVSTATE && m.p1 == T::LINEDEVSTATE_RINGING)
            rings.emplace_back(m.p2, m.p3);
    EXPECT_EQ(rings, (std::vector<std::pair<std::uintptr_t, std::uintptr_t>>{{3, 0}, {3, 1}, {3, 2}}));

    // Do-not-disturb and forwarding share address 0's list: the later event wins.
    SwitchboardForwardEntry busy{0x01, Bstr(u""), 0, Bstr(u"400")}, internal{0x22, Bstr(u"301"), 7, Bstr(u"500")};
    auto forwards = Testing::CStubForwardInfo::Make(std::vector<SwitchboardForwardEntry>{busy, internal});
    auto address = line->GetAddress(0);
    line->OnDoNotDisturbChanged(Platform::VARIANT_TRUE);
    line->OnForwardInfoChanged(forwards.Get());
    auto list = address->Forwarding();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].mode, T::LINEFORWARDMODE_BUSY);
    EXPECT_EQ(list[0].destAddress, u"400");
    EXPECT_EQ(list[1].mode, T::LINEFORWARDMODE_NOANSWINTERNAL);
    EXPECT_EQ(list[1].callerAddress, u"301");
    EXPECT_EQ(list[1].destCountry, 7u);
    line->OnForwardInfoChanged(forwards.Get());
    line->OnDoNotDisturbChanged(Platform::VARIANT_TRUE);
    list = address->Forwarding();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].mode, T::LINEFORWARDMODE_UNCOND);
    EXPECT_TRUE(list[0].destAddress.empty());

    // Message waiting is a device status flag.
    driver_->ClearMessages();
    line->OnMessageWaitingChanged(Platform::VARIANT_TRUE);
    line->OnMessageWaitingChanged(Platform::VARIANT_FALSE);
    std::vector<std::uintptr_t> states;
    for (const auto& m : driver_->Messages())
        if (m.msg == T::LINE_LINEDEVSTATE)
            states.push_back(m.p1);
    EXPECT_EQ(states, (std::vector<std::uintptr_t>{T::LINEDEVSTATE_MSGWAITON, T::LINEDEVSTATE_MSGWAITOFF}));
}

TEST_F(LineBridgeProviderTest, ALostEngineTakesTheLinesOutOfServiceUntilItAnswersAgain)
{
    DWORD a = LineNamed(u"A");
    ASSERT_EQ(driver_->Open(a), 0);
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    auto created = driver_->WaitMessage([](const auto& m) { return m.msg == T::LINE_NEWCALL; });
    ASSERT_TRUE(created);
    DWORD hd = static_cast<DWORD>(created->p1);
    ASSERT_TRUE(HearsState(hd, T::LINECALLSTATE_OFFERING));

    // The engine is lost: its ping fails at the connection thread's next pass.
    const std::size_t advised = PrivateSubscribers(a_.Get());
    auto& clock = scenario_->Clock();
    ComPtr<IVirtualPBX> engine = forwarder_->Target();
    forwarder_->SetTarget(nullptr);
    auto heard = [&](DWORD state, std::chrono::milliseconds patience) {
        return driver_->WaitMessage([&](const auto& m) {
            return m.line == a && m.msg == T::LINE_LINEDEVSTATE && m.p1 == state;
        }, patience).has_value();
    };
    for (int i = 0; i < 3 && !heard(T::LINEDEVSTATE_OUTOFSERVICE, std::chrono::milliseconds(0)); ++i) {
        clock.advance(std::chrono::milliseconds(5000));
        heard(T::LINEDEVSTATE_OUTOFSERVICE, std::chrono::milliseconds(2000));
    }
    ASSERT_TRUE(heard(T::LINEDEVSTATE_OUTOFSERVICE, std::chrono::milliseconds(0)));
    EXPECT_TRUE(HearsState(hd, T::LINECALLSTATE_IDLE));
    EXPECT_FALSE(EngineCallOf(provider_->FindCall(hd).Get()));

    // Back: the next pass finds the engine, rebinds the line and subscribes it again.
    forwarder_->SetTarget(engine.Get());
    auto inService = [&](std::chrono::milliseconds patience) { return heard(T::LINEDEVSTATE_INSERVICE, patience); };
    for (int i = 0; i < 3 && !inService(std::chrono::milliseconds(0)); ++i) {
        clock.advance(std::chrono::milliseconds(5000));
        inService(std::chrono::milliseconds(2000));
    }
    ASSERT_TRUE(inService(std::chrono::milliseconds(0)));
    // The engine only stopped answering, so it still held the line's old subscription: the
    // line withdraws it before it subscribes again, or it would hear every event twice.
    EXPECT_EQ(PrivateSubscribers(a_.Get()), advised);
    driver_->ClearMessages();
    outgoing = nullptr;
    ComPtr<ISwitchboardCall> again;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, again.Put()), Platform::S_OK);
    EXPECT_TRUE(driver_->WaitMessage([](const auto& m) { return m.msg == T::LINE_NEWCALL; }));
}

// The provider as the server runs it: the engine reached through the manager by class
// identifier and the path "Switchboard", looked up without loading.
class LineBridgeManagerTest : public Testing::TempStateRootTest {};

// The provider over a scenario's own engine, with the request driver started. Declared after
// the scenario, it goes before it: the driver first, then the provider.
struct BridgeOver {
    explicit BridgeOver(Testing::SwitchboardScenario& scenario) : provider(std::make_unique<CKelvoTSPServiceProvider>())
    {
        provider->SetConnector([&scenario] {
            ComPtr<IVirtualPBX> pbx;
            scenario.Pbx().QueryInterface(IID_IVirtualPBX, pbx.PutVoid());
            return pbx;
        });
        driver = std::make_unique<Testing::RequestDriver>(*provider);
        started = driver->Start();
    }
    BridgeOver(const BridgeOver&) = delete;
    BridgeOver& operator=(const BridgeOver&) = delete;
    ~BridgeOver()
    {
        driver.reset();
        provider.reset();
    }
    // The id of the listed line of that name; 0xFFFFFFFF when there is none.
    DWORD Named(std::u16string_view name) const
    {
        for (DWORD id = 0; id < driver->EnumeratedLines() + 4; ++id)
            if (auto line = provider->FindLine(id); line && !line->IsRemoved() && line->Name() == name)
                return id;
        return 0xFFFFFFFF;
    }

    // The messages of those kinds the driver heard, in order.
    std::vector<DWORD> MessagesOf(std::initializer_list<DWORD> kinds) const
    {
        std::vector<DWORD> found;
        for (const auto& m : driver->Messages())
            if (std::find(kinds.begin(), kinds.end(), m.msg) != kinds.end())
                found.push_back(m.msg);
        return found;
    }

    std::unique_ptr<CKelvoTSPServiceProvider> provider;
    std::unique_ptr<Testing::RequestDriver> driver;
    LONG started = -1;
};

TEST_F(LineBridgeManagerTest, APbxNotRunningAtEnumerationGivesNoLinesAndItsLinesComeWithinFiveSecondsOfItsLoad)
{
    Testing::SwitchboardScenario scenario;
    scenario.AddLine(u"A", u"301");
    auto provider = std::make_unique<CKelvoTSPServiceProvider>();
    auto driver = std::make_unique<Testing::RequestDriver>(*provider);
    ASSERT_EQ(driver->Start(), 0);
    EXPECT_EQ(driver->EnumeratedLines(), 0u);
    EXPECT_FALSE(provider->Switchboard());

    scenario.Load();
    auto created = [&] {
        std::size_t n = 0;
        for (const auto& m : driver->Messages())
            n += m.msg == T::LINE_CREATE;
        return n;
    };
    ComPtr<ISwitchboardLines> lines;
    std::int32_t count = 0;
    static_cast<IVirtualPBX*>(&scenario.Pbx())->get_Lines(lines.Put());
    lines->get_Count(&count);
    // The connection thread's next pass, at most 5 s after the load, finds the engine. (A
    // pass that had not begun its wait when the clock moved waits once more.)
    for (int i = 0; i < 3 && created() < std::size_t(count); ++i) {
        scenario.Clock().advance(std::chrono::milliseconds(5000));
        Testing::Eventually([&] { return created() == std::size_t(count); }, std::chrono::milliseconds(2000));
    }
    ASSERT_EQ(created(), std::size_t(count));
    bool found = false;
    for (DWORD id = 0; id < DWORD(count); ++id)
        if (auto line = provider->FindLine(id); line && line->Name() == u"A")
            found = line->PermanentLineId() == HashDeviceName(u"A");
    EXPECT_TRUE(found);
    driver.reset();
    provider.reset();
}

TEST_F(LineBridgeManagerTest, NamesApartOnlyInCaseAreTwoLinesAndTheEnginesNoticesRemoveAndRenameThem)
{
    Testing::SwitchboardScenario scenario;
    auto upper = scenario.AddLine(u"Case", u"303");
    scenario.AddLine(u"case", u"304");
    scenario.Load();
    BridgeOver bridge(scenario);
    ASSERT_EQ(bridge.started, 0);
    auto& provider = bridge.provider;
    auto& driver = bridge.driver;
    auto named = [&](std::u16string_view name) { return bridge.Named(name); };
    DWORD upperId = named(u"Case"), lowerId = named(u"case");
    ASSERT_NE(upperId, 0xFFFFFFFFu);
    ASSERT_NE(lowerId, 0xFFFFFFFFu);
    EXPECT_NE(upperId, lowerId);
    EXPECT_NE(provider->FindLine(upperId)->PermanentLineId(), provider->FindLine(lowerId)->PermanentLineId());

    // A renamed line keeps its identifiers.
    auto* lower = dynamic_cast<CKelvoTSPLine*>(provider->FindLine(lowerId).Get());
    DWORD permanent = lower->PermanentLineId();
    lower->OnConfigurationChanged(Bstr(u"lower"), Bstr(u"314"));
    EXPECT_EQ(provider->FindLine(lowerId)->Name(), u"lower");
    EXPECT_EQ(provider->FindLine(lowerId)->PermanentLineId(), permanent);
    EXPECT_EQ(provider->FindLine(lowerId)->GetAddress(0)->DialableAddress(), u"314");

    // The engine's notice of a deleted line removes that line only, once.
    ASSERT_EQ(driver->Open(upperId), 0);
    auto* device = dynamic_cast<CKelvoTSPDevice*>(provider->Devices()[0].Get());
    ISwitchboardLine* deleted[] = {upper.Get()};
    device->OnLinesDeleted(1, deleted);
    device->OnLinesDeleted(1, deleted);
    EXPECT_EQ(provider->FindLine(upperId), nullptr);
    EXPECT_NE(provider->FindLine(lowerId), nullptr);
    EXPECT_EQ(bridge.MessagesOf({T::LINE_CLOSE, T::LINE_REMOVE}), (std::vector<DWORD>{T::LINE_CLOSE, T::LINE_REMOVE}));
    driver.reset();
    provider.reset();
}

TEST_F(LineBridgeManagerTest, AnEngineReloadAddsRemovesAndRenamesLines)
{
    Testing::SwitchboardScenario scenario;
    scenario.AddLine(u"A", u"301");
    scenario.AddLine(u"B", u"302");
    scenario.Load();
    BridgeOver bridge(scenario);
    ASSERT_EQ(bridge.started, 0);
    auto& provider = bridge.provider;
    auto& driver = bridge.driver;
    auto named = [&](std::u16string_view name) { return bridge.Named(name); };
    const DWORD a = named(u"A"), b = named(u"B");
    ASSERT_NE(a, 0xFFFFFFFFu);
    ASSERT_NE(b, 0xFFFFFFFFu);
    // An open line hears its own renaming.
    ASSERT_EQ(driver->Open(b), 0);
    const DWORD permanentB = provider->FindLine(b)->PermanentLineId();

    // One commit: a new line C takes A's place in the PBX's list, and B is renamed; the
    // manager's hot restart reloads the PBX and B.
    ComPtr<KELvo::IConfigObject> root;
    ASSERT_EQ(scenario.Connection().get_RootObject(root.Put()), Platform::S_OK);
    // The stored object at the path, one name at a time.
    auto object = [&](std::u16string path) {
        ComPtr<KELvo::IConfigObject> at = root;
        while (at && !path.empty()) {
            const auto cut = path.find(u'\\');
            const std::u16string name = path.substr(0, cut);
            path = cut == std::u16string::npos ? u"" : path.substr(cut + 1);
            Platform::Variant v;
            EXPECT_EQ(at->get_Property(Bstr(name), &v), Platform::S_OK) << Bstr(name).Utf8();
            ComPtr<KELvo::IConfigObject> next;
            if (v.Type() == Platform::VT_DISPATCH && v.Dispatch())
                v.Dispatch()->QueryInterface(KELvo::IID_IConfigObject, next.PutVoid());
            at = next;
        }
        return at;
    };
    auto lineA = object(u"Scenario\\Lines\\8"), lineB = object(u"Scenario\\Lines\\9"),
         list = object(u"Switchboard\\Lines"), folder = object(u"Scenario\\Lines");
    ASSERT_TRUE(lineA && lineB && list && folder);
    Platform::Variant name, slot;
    lineA->get_Property(Bstr(u"Name"), &name);
    ASSERT_EQ(name.Str().View(), u"A");
    list->get_Property(Bstr(u"8"), &slot);
    ASSERT_EQ(slot.Type(), Platform::VT_DISPATCH);
    ComPtr<KELvo::IConfigObject> lineC;
    ASSERT_EQ(folder->CreateObject(Bstr(u"C"), Bstr(u"Item"), Bstr(), lineC.Put()), Platform::S_OK);
    for (const char16_t* property : {u"__ProgID", u"AddressTranslator", u"Provider", u"Disabled"}) {
        Platform::Variant value;
        ASSERT_EQ(lineA->get_Property(Bstr(property), &value), Platform::S_OK);
        ASSERT_EQ(lineC->put_Property(Bstr(property), value), Platform::S_OK);
    }
    lineC->put_Property(Bstr(u"Name"), Platform::Variant(Bstr(u"C")));
    lineC->put_Property(Bstr(u"DialableAddress"), Platform::Variant(Bstr(u"303")));
    ASSERT_EQ(list->put_Property(Bstr(u"8"), Platform::Variant(static_cast<Platform::IDispatch*>(lineC.Get()))),
              Platform::S_OK);
    ASSERT_EQ(lineB->put_Property(Bstr(u"Name"), Platform::Variant(Bstr(u"B2"))), Platform::S_OK);
    driver->ClearMessages();
    ASSERT_EQ(scenario.Connection().CommitTransaction(), Platform::S_OK);
    // A lookup after the commit waits for the restart to end.
    ComPtr<Platform::IUnknown> after;
    ASSERT_EQ(scenario.Manager().GetActiveObjectByPath(Bstr(u"Switchboard"), Platform::VARIANT_FALSE, after.Put()),
              Platform::S_OK);

    ASSERT_TRUE(Testing::Eventually([&] { return named(u"C") != 0xFFFFFFFFu && named(u"B2") != 0xFFFFFFFFu; }));
    EXPECT_EQ(named(u"A"), 0xFFFFFFFFu);
    EXPECT_EQ(provider->FindLine(a), nullptr);
    EXPECT_EQ(named(u"B2"), b);
    EXPECT_EQ(provider->FindLine(b)->PermanentLineId(), permanentB);
    EXPECT_EQ(provider->FindLine(named(u"C"))->GetAddress(0)->DialableAddress(), u"303");
    EXPECT_EQ(bridge.MessagesOf({T::LINE_CREATE, T::LINE_REMOVE}), (std::vector<DWORD>{T::LINE_REMOVE, T::LINE_CREATE}));
    driver.reset();
    provider.reset();
}

TEST_F(LineBridgeManagerTest, DoNotDisturbAndMessageWaitingSetOnTheEngineLineReachTheTelephonyLine)
{
    Testing::SwitchboardScenario scenario;
    scenario.Locator().AddUser(u"u1", u"User One", u"401");
    KELvo::LmLineInfo owned;
    owned.strLineId = Bstr(u"A");
    owned.strCurrentOwner = Bstr(u"u1");
    scenario.Locator().AddLine(owned);
    auto engineLine = scenario.AddLine(u"A", u"301");
    scenario.Load();
    BridgeOver bridge(scenario);
    ASSERT_EQ(bridge.started, 0);
    auto& provider = bridge.provider;
    auto& driver = bridge.driver;
    const DWORD a = bridge.Named(u"A");
    ASSERT_NE(a, 0xFFFFFFFFu);
    ASSERT_EQ(driver->Open(a), 0);
    auto address = provider->FindLine(a)->GetAddress(0);

    // Do-not-disturb is an unconditional forwarding of address 0 while it lasts.
    ASSERT_EQ(engineLine->put_DoNotDisturb(Platform::VARIANT_TRUE), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return address->Forwarding().size() == 1; }));
    EXPECT_EQ(address->Forwarding()[0].mode, T::LINEFORWARDMODE_UNCOND);
    ASSERT_EQ(engineLine->put_DoNotDisturb(Platform::VARIANT_FALSE), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return address->Forwarding().empty(); }));

    // Message waiting on and off, as line device states in that order.
    driver->ClearMessages();
    ASSERT_EQ(engineLine->put_MessageWaiting(Platform::VARIANT_TRUE), Platform::S_OK);
    ASSERT_EQ(engineLine->put_MessageWaiting(Platform::VARIANT_FALSE), Platform::S_OK);
    auto states = [&] {
        std::vector<std::uintptr_t> found;
        for (const auto& m : driver->Messages())
            if (m.msg == T::LINE_LINEDEVSTATE && m.line == a)
                found.push_back(m.p1);
        return found;
    };
    ASSERT_TRUE(Testing::Eventually([&] { return states().size() >= 2; }));
    EXPECT_EQ(states(), (std::vector<std::uintptr_t>{T::LINEDEVSTATE_MSGWAITON, T::LINEDEVSTATE_MSGWAITOFF}));
    driver.reset();
    provider.reset();
    engineLine = nullptr;
}

TEST_F(LineBridgeManagerTest, AnInternalLineReportsItsKindsExtensionAndUnlimitedMaximaAs10000)
{
    Testing::SwitchboardScenario scenario;
    auto internal = scenario.AddInternalLine(u"I", u"305");
    scenario.Load();
    BridgeOver bridge(scenario);
    ASSERT_EQ(bridge.started, 0);
    auto& provider = bridge.provider;
    auto& driver = bridge.driver;
    const DWORD id = bridge.Named(u"I");
    ASSERT_NE(id, 0xFFFFFFFFu);
    Platform::GUID extension;
    ASSERT_EQ(provider->lineGetExtensionID(id, extension), 0);
    EXPECT_EQ(extension, Platform::MakeGuid("{68C3C61E-DAA7-4F40-899C-FCD71EFB6F6A}"));
    DWORD version = 0;
    EXPECT_EQ(provider->lineNegotiateExtVersion(id, 0x00010000, 0x00050000, version), 0);
    EXPECT_EQ(version, 0x00030000u);

    // Each maximum the engine gives as -1 is reported as 10000, the others as they are.
    SwitchboardLineCapabilities caps{};
    ASSERT_EQ(internal->get_Capabilities(&caps), Platform::S_OK);
    auto expect = [](std::int32_t v) { return v == -1 ? 10000u : DWORD(v); };
    std::vector<std::uint8_t> buffer(sizeof(T::LINEDEVCAPS) + 512), abuf(sizeof(T::LINEADDRESSCAPS) + 512);
    auto* devCaps = reinterpret_cast<T::LINEDEVCAPS*>(buffer.data());
    devCaps->dwTotalSize = static_cast<DWORD>(buffer.size());
    auto* addrCaps = reinterpret_cast<T::LINEADDRESSCAPS*>(abuf.data());
    addrCaps->dwTotalSize = static_cast<DWORD>(abuf.size());
    ASSERT_EQ(provider->lineGetDevCaps(id, devCaps), 0);
    ASSERT_EQ(provider->lineGetAddressCaps(id, 0, addrCaps), 0);
    EXPECT_EQ(devCaps->dwMaxNumActiveCalls, expect(caps.lMaxNumActiveCalls));
    EXPECT_EQ(addrCaps->dwMaxNumActiveCalls, expect(caps.lMaxNumActiveCalls));
    EXPECT_EQ(addrCaps->dwMaxNumOnHoldCalls, expect(caps.lMaxNumOnHoldCalls));
    ASSERT_EQ(caps.lMaxNumOnHoldCalls, -1); // an internal line holds any number of calls
    EXPECT_EQ(addrCaps->dwMaxNumOnHoldCalls, 10000u);
    EXPECT_EQ(addrCaps->dwMaxNumOnHoldPendingCalls, expect(caps.lMaxNumOnHoldPendingCalls));
    EXPECT_EQ(addrCaps->dwMaxNumConference, expect(caps.lMaxNumConference));
    EXPECT_EQ(addrCaps->dwMaxNumTransConf, expect(caps.lMaxNumConference));
    driver.reset();
    provider.reset();
    internal = nullptr;
}

// A digit generation whose end the engine never reports (each digit would last a
// minute) is completed by the device's tick, at the first one more than 10 s after it
// started; the elapsed time is counted across the 32-bit wrap of the tick count too.
// An engine call that notes what it is asked, in one journal that several such calls may
// share: it passes digit masks on to the real call and answers the call-control operations
// itself (with the result the test sets), so that no real transfer, park or tone happens.
class CRecordingCall final : public ISwitchboardCallForwarder {
public:
    struct Journal {
        std::mutex lock;
        std::vector<std::string> lines;
        void Note(std::string line)
        {
            std::lock_guard g(lock);
            lines.push_back(std::move(line));
        }
        std::vector<std::string> Take()
        {
            std::lock_guard g(lock);
            return std::exchange(lines, {});
        }
    };
    CRecordingCall(ISwitchboardCall* real, std::string name, std::shared_ptr<Journal> journal)
        : ISwitchboardCallForwarder(real), name_(std::move(name)), journal_(std::move(journal))
    {
    }
    // Puts the recorder in place of the TAPI call's engine call.
    static ComPtr<CRecordingCall> Bind(T::CTSPICallAppearance* call, std::string name, std::shared_ptr<Journal> journal)
    {
        SwitchboardBinding* binding = BindingOf(call);
        if (!binding)
            return nullptr;
        std::lock_guard g(call->Lock());
        ComPtr<CRecordingCall> made(new CRecordingCall(binding->call.Get(), std::move(name), std::move(journal)));
        binding->call = made.Get();
        return made;
    }
    std::atomic<Platform::HRESULT> result{Platform::S_OK};

    Platform::HRESULT MonitorDigits(std::int32_t modes) override
    {
        Note("MonitorDigits " + std::to_string(modes));
        return ISwitchboardCallForwarder::MonitorDigits(modes);
    }
    Platform::HRESULT BlindTransfer(const Bstr& to, std::int32_t country) override
    {
        return Note("BlindTransfer " + to.Utf8() + " " + std::to_string(country));
    }
    Platform::HRESULT Hold(CCR_ONHOLD reason) override { return Note("Hold " + std::to_string(reason)); }
    Platform::HRESULT Unhold() override { return Note("Unhold"); }
    Platform::HRESULT Park(Bstr* address) override
    {
        *address = Bstr(u"P17");
        return Note("Park");
    }
    Platform::HRESULT Secure() override { return Note("Secure"); }
    Platform::HRESULT CompleteTransfer(ISwitchboardCall* consultation) override
    {
        CRecordingCall* other = dynamic_cast<CRecordingCall*>(consultation);
        return Note("CompleteTransfer " + (other ? other->name_ : std::string("?")));
    }
    Platform::HRESULT CompleteConference(ISwitchboardCall* consultation) override
    {
        CRecordingCall* other = dynamic_cast<CRecordingCall*>(consultation);
        return Note("CompleteConference " + (other ? other->name_ : std::string("?")));
    }
    // The first other party the call reports (none: no parties).
    ComPtr<ISwitchboardCall> party;
    Platform::HRESULT get_Parties(Platform::Variant* value) override
    {
        *value = Platform::Variant();
        if (!party)
            return Platform::S_FALSE;
        Platform::SafeArray array(Platform::VT_DISPATCH, 1);
        array.Put({0}, Platform::Variant(static_cast<Platform::IDispatch*>(party.Get())));
        *value = Platform::Variant::FromArray(std::move(array));
        return Platform::S_OK;
    }
    // The consultation call a conference without hold gives (none: no call), and what
    // happens while the engine places it.
    ComPtr<ISwitchboardCall> placed;
    std::function<void()> whilePlacing;
    Platform::HRESULT NoHoldConference(const Bstr& to, const SwitchboardPlaceCallParams* params,
                                       ISwitchboardCall** call) override
    {
        *call = nullptr;
        const auto creator = params->strCreatorGuid.View();
        Platform::HRESULT hr = Note("NoHoldConference " + to.Utf8() + " " +
                                    Platform::Utf16ToUtf8(creator.substr(0, 36)) + " " + std::to_string(creator.size()));
        if (whilePlacing)
            whilePlacing();
        if (Platform::SUCCEEDED(hr) && placed) {
            *call = placed.Get();
            (*call)->AddRef();
        }
        return hr;
    }
    Platform::HRESULT GenerateStandardTone(std::int32_t cookie, SGN_STDTONE tone, std::int32_t duration) override
    {
        return Note("GenerateStandardTone " + std::to_string(cookie) + " " + std::to_string(tone) + " " +
                    std::to_string(duration));
    }
    Platform::HRESULT GenerateCustomTones(std::int32_t cookie, std::int32_t count, const SGN_TONE* tones,
                                          std::int32_t duration) override
    {
        std::string text = "GenerateCustomTones " + std::to_string(cookie) + " " + std::to_string(duration);
        for (std::int32_t i = 0; i < count; ++i)
            text += " " + std::to_string(tones[i].ulFrequency) + "/" + std::to_string(tones[i].ulCadenceOn) + "/" +
                    std::to_string(tones[i].ulCadenceOff) + "/" + std::to_string(tones[i].ulVolume);
        return Note(text);
    }
    Platform::HRESULT put_Treatment(SwitchboardCallTreatment treatment) override
    {
        return Note("put_Treatment " + std::to_string(treatment));
    }

private:
    Platform::HRESULT Note(std::string what)
    {
        journal_->Note(name_ + ": " + what);
        return result.load();
    }

    std::string name_;
    std::shared_ptr<Journal> journal_;
};

// Digit monitoring and gathering share the engine call's one digit mask: each asks the
// engine for the union of both, keeping only the pulse, DTMF and DTMF-end bits.
TEST_F(LineBridgeProviderTest, MonitoredAndGatheredDigitModesReachTheEngineCallAsOneMask)
{
    DWORD a = LineNamed(u"A");
    ASSERT_EQ(driver_->Open(a), 0);
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    auto created = driver_->WaitMessage([](const auto& m) { return m.msg == T::LINE_NEWCALL; });
    ASSERT_TRUE(created);
    DWORD hd = static_cast<DWORD>(created->p1);
    ASSERT_TRUE(HearsState(hd, T::LINECALLSTATE_OFFERING));
    auto call = provider_->FindCall(hd);
    auto journal = std::make_shared<CRecordingCall::Journal>();
    ASSERT_TRUE(CRecordingCall::Bind(call.Get(), "call", journal));
    const DWORD foreign = 0x80; // a digit mode bit the engine has no counterpart of
    struct Step {
        bool gather;
        DWORD modes;
        std::int32_t asked;
    } steps[] = {
        {true, T::LINEDIGITMODE_PULSE, 0x1},
        {false, T::LINEDIGITMODE_DTMF, 0x3},             // the gathering's pulse stays
        {false, T::LINEDIGITMODE_DTMFEND | foreign, 0x5}, // monitoring replaced, unknown bit dropped
        {true, 0, 0x4},                                  // gathering over: monitoring's alone
        {false, 0, 0x0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.modes));
        EXPECT_EQ(s.gather ? provider_->lineGatherDigits(hd, s.modes) : provider_->lineMonitorDigits(hd, s.modes), 0);
        EXPECT_EQ(journal->Take(), (std::vector<std::string>{"call: MonitorDigits " + std::to_string(s.asked)}));
    }
    outgoing = nullptr;
}

// The requests that act on one call or on the line, through the driver: each reaches the
// engine call as its operation with the request's values, or completes with the error its
// values call for without reaching it.
TEST_F(LineBridgeProviderTest, CallOperationRequestsReachTheEngineCallWithTheirValues)
{
    DWORD a = LineNamed(u"A");
    ASSERT_EQ(driver_->Open(a), 0);
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    auto created = driver_->WaitMessage([](const auto& m) { return m.msg == T::LINE_NEWCALL; });
    ASSERT_TRUE(created);
    DWORD hd = static_cast<DWORD>(created->p1);
    ASSERT_TRUE(HearsState(hd, T::LINECALLSTATE_OFFERING));
    auto active = provider_->FindCall(hd);
    auto journal = std::make_shared<CRecordingCall::Journal>();
    auto recorder = CRecordingCall::Bind(active.Get(), "active", journal);
    ASSERT_TRUE(recorder);
    // A second call of the line, bound to a recorder alone, and one bound to no engine call.
    auto address = provider_->FindLine(a)->GetAddress(0);
    auto held = address->CreateCallAppearance(T::LINECALLORIGIN_INTERNAL, T::LINECALLREASON_DIRECT);
    auto heldRecorder = CRecordingCall::Bind(held.Get(), "held", journal);
    ASSERT_TRUE(heldRecorder);
    auto unbound = address->CreateCallAppearance(T::LINECALLORIGIN_INTERNAL, T::LINECALLREASON_DIRECT);

    std::vector<std::uint8_t> parkBuffer(sizeof(T::VARSTRING) + 64);
    auto* parked = reinterpret_cast<T::VARSTRING*>(parkBuffer.data());
    struct Row {
        const char* what;
        DWORD type;
        T::RequestData data;
        Platform::HRESULT engineResult;
        LONG completion;
        std::vector<std::string> journal;
    };
    const Row rows[] = {
        {"blind transfer", T::REQUEST_BLINDXFER, {.call = active.Get(), .digits = u"2001", .countryCode = 49},
         Platform::S_OK, 0, {"active: BlindTransfer 2001 49"}},
        {"blind transfer refused", T::REQUEST_BLINDXFER, {.call = active.Get(), .digits = u"9"},
         SWITCHBOARD_E_INVALID_ADDRESS, LONG(T::LINEERR_INVALADDRESS), {"active: BlindTransfer 9 0"}},
        {"redirect", T::REQUEST_REDIRECT, {.call = active.Get(), .digits = u"2002", .countryCode = 49},
         Platform::S_OK, 0, {"active: BlindTransfer 2002 0"}},
        {"no engine call", T::REQUEST_BLINDXFER, {.call = unbound.Get(), .digits = u"2001"}, Platform::S_OK,
         LONG(T::LINEERR_INVALCALLHANDLE), {}},
        {"swap hold", T::REQUEST_SWAPHOLD, {.call = active.Get(), .consultCall = held.Get()}, Platform::S_OK, 0,
         {"active: Hold 0", "held: Unhold"}},
        {"swap hold, hold refused", T::REQUEST_SWAPHOLD, {.call = active.Get(), .consultCall = held.Get()},
         SWITCHBOARD_E_INVALID_CALL_STATE, LONG(T::LINEERR_INVALCALLSTATE), {"active: Hold 0"}},
        {"swap hold without a held call", T::REQUEST_SWAPHOLD, {.call = active.Get()}, Platform::S_OK,
         LONG(T::LINEERR_INVALCALLHANDLE), {}},
        {"park", T::REQUEST_PARK, {.call = active.Get(), .nonDirAddress = parked, .param1 = T::LINEPARKMODE_NONDIRECTED},
         Platform::S_OK, 0, {"active: Park"}},
        {"directed park", T::REQUEST_PARK, {.call = active.Get(), .param1 = T::LINEPARKMODE_DIRECTED}, Platform::S_OK,
         LONG(T::LINEERR_INVALPARKMODE), {}},
        {"secure", T::REQUEST_SECURECALL, {.call = active.Get()}, Platform::S_OK, 0, {"active: Secure"}},
        {"beep", T::REQUEST_GENERATETONE,
         {.call = active.Get(), .duration = 300, .endToEndId = 5, .param1 = T::LINETONEMODE_BEEP}, Platform::S_OK, 0,
         {"active: GenerateStandardTone 5 16 300"}},
        {"ringback", T::REQUEST_GENERATETONE, {.call = active.Get(), .endToEndId = 6, .param1 = T::LINETONEMODE_RINGBACK},
         Platform::S_OK, 0, {"active: GenerateStandardTone 6 2 0"}},
        {"busy", T::REQUEST_GENERATETONE, {.call = active.Get(), .endToEndId = 7, .param1 = T::LINETONEMODE_BUSY},
         Platform::S_OK, 0, {"active: GenerateStandardTone 7 4 0"}},
        {"billing", T::REQUEST_GENERATETONE, {.call = active.Get(), .endToEndId = 8, .param1 = T::LINETONEMODE_BILLING},
         Platform::S_OK, 0, {"active: GenerateStandardTone 8 32 0"}},
        {"custom tones", T::REQUEST_GENERATETONE,
         {.call = active.Get(), .duration = 500, .endToEndId = 9, .tones = {{440, 100, 50, 30}, {480, 200, 0, 40}},
          .param1 = T::LINETONEMODE_CUSTOM},
         Platform::S_OK, 0, {"active: GenerateCustomTones 9 500 440/100/50/30 480/200/0/40"}},
        {"custom without tones", T::REQUEST_GENERATETONE, {.call = active.Get(), .param1 = T::LINETONEMODE_CUSTOM},
         Platform::S_OK, LONG(T::LINEERR_OPERATIONFAILED), {}},
        {"ringback treatment", T::REQUEST_SETCALLTREATMENT,
         {.call = active.Get(), .param1 = T::LINECALLTREATMENT_RINGBACK}, Platform::S_OK, 0, {"active: put_Treatment 1"}},
        {"music treatment", T::REQUEST_SETCALLTREATMENT, {.call = active.Get(), .param1 = T::LINECALLTREATMENT_MUSIC},
         Platform::S_OK, 0, {"active: put_Treatment 0"}},
        {"silence treatment", T::REQUEST_SETCALLTREATMENT,
         {.call = active.Get(), .param1 = T::LINECALLTREATMENT_SILENCE}, Platform::S_OK, LONG(T::LINEERR_INVALPARAM), {}},
        {"a status other than message waiting", T::REQUEST_SETDEVSTATUS,
         {.param1 = T::LINEDEVSTATUSFLAGS_CONNECTED, .param2 = 1}, Platform::S_OK, LONG(T::LINEERR_OPERATIONFAILED), {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        parked->dwTotalSize = static_cast<DWORD>(parkBuffer.size());
        ASSERT_EQ(T::BeginVarStruct(parked), 0u);
        recorder->result = r.engineResult;
        heldRecorder->result = Platform::S_OK;
        EXPECT_EQ(driver_->WaitCompletion(driver_->Submit(a, r.type, r.data)), r.completion);
        EXPECT_EQ(journal->Take(), r.journal);
    }
    recorder->result = Platform::S_OK;

    // The park address in the client's buffer, with its terminator; a buffer too short
    // for it only learns the size it needs.
    T::RequestData park{.call = active.Get(), .nonDirAddress = parked, .param1 = T::LINEPARKMODE_NONDIRECTED};
    parked->dwTotalSize = static_cast<DWORD>(parkBuffer.size());
    ASSERT_EQ(T::BeginVarStruct(parked), 0u);
    ASSERT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_PARK, park)), 0);
    auto text = T::VarData(parked, parked->dwStringSize, parked->dwStringOffset);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size() / 2), std::u16string(u"P17", 4));
    parked->dwTotalSize = sizeof(T::VARSTRING);
    ASSERT_EQ(T::BeginVarStruct(parked), 0u);
    ASSERT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_PARK, park)), 0);
    EXPECT_EQ(parked->dwStringSize, 0u);
    EXPECT_EQ(parked->dwNeededSize, sizeof(T::VARSTRING) + 4 * sizeof(char16_t));
    journal->Take();

    // Message waiting is the engine line's: set and cleared there.
    for (DWORD on : {1u, 0u}) {
        EXPECT_EQ(driver_->WaitCompletion(driver_->Submit(
                      a, T::REQUEST_SETDEVSTATUS, {.param1 = T::LINEDEVSTATUSFLAGS_MSGWAIT, .param2 = on})),
                  0);
        EXPECT_TRUE(Testing::Eventually([&] {
            Platform::VARIANT_BOOL waiting = Platform::VARIANT_FALSE;
            a_->get_MessageWaiting(&waiting);
            return (waiting != Platform::VARIANT_FALSE) == (on != 0);
        })) << on;
    }
    outgoing = nullptr;
}

// MakeCall and Dial place the engine call of a TAPI call the client made: the dial string's
// tone or pulse mark is dropped, text after '=' gives the calling ID, calling name and
// called name, the engine call carries the provider's creator text and is bound to the
// TAPI call (no second TAPI call comes of its notices); without a number the call waits
// in dial tone for Dial, and a second Dial finds the call placed.
TEST_F(LineBridgeProviderTest, MakeCallAndDialPlaceTheEngineCallOfTheClientsCall)
{
    DWORD a = LineNamed(u"A");
    ASSERT_EQ(driver_->Open(a), 0);
    auto newCall = [&] {
        DWORD hd = 0;
        EXPECT_EQ(provider_->lineNewCall(a, 0, hd), 0);
        return provider_->FindCall(hd);
    };
    struct Row {
        const char16_t* dialled;
        const char16_t *calledId, *callingId, *callingName, *calledName;
    } rows[] = {
        {u"302", u"302", u"", u"", u""},
        {u"T302", u"302", u"", u"", u""},
        {u"p302", u"302", u"", u"", u""},
        {u"302=", u"302", u"", u"", u""},
        {u"302=100=Reception=Desk=Two", u"302", u"100", u"Reception", u"Desk=Two"},
    };
    driver_->ClearMessages();
    for (const Row& r : rows) {
        SCOPED_TRACE(Bstr(r.dialled).Utf8());
        auto call = newCall();
        ASSERT_TRUE(call);
        ASSERT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_MAKECALL, {.call = call.Get(), .digits = r.dialled})),
                  0);
        auto engine = EngineCallOf(call.Get());
        ASSERT_TRUE(engine);
        SwitchboardCallInfo info;
        InitCallInfo(info);
        ASSERT_EQ(engine->get_Info(&info), Platform::S_OK);
        EXPECT_EQ(info.strCalledID.View(), r.calledId);
        EXPECT_EQ(info.strCalledIDName.View(), r.calledName);
        if (*r.callingId)
            EXPECT_EQ(info.strCallerID.View(), r.callingId);
        if (*r.callingName)
            EXPECT_EQ(info.strCallerIDName.View(), r.callingName);
        ASSERT_EQ(info.strCreatorGuid.View().size(), 74u);
        EXPECT_EQ(info.strCreatorGuid.View().substr(0, 36), kRequestCreatorPrefix);
        ClearCallInfo(info);
        // The TAPI call has the engine call's information (its hub as call ID).
        EXPECT_TRUE(Testing::Eventually([&] {
            std::int32_t hub = -1;
            engine->get_CallHubID(&hub);
            return call->CallId() == DWORD(hub);
        }));
        EXPECT_EQ(engine->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    }
    // Another engine call is announced to A's line by the engine; none of these was.
    EXPECT_FALSE(driver_->WaitMessage([](const auto& m) { return m.msg == T::LINE_NEWCALL; }, std::chrono::milliseconds(0)));

    // No number: dial tone first, then Dial; a second Dial finds the call placed.
    auto call = newCall();
    ASSERT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_MAKECALL, {.call = call.Get()})), 0);
    EXPECT_TRUE(HearsState(call->Handle(), T::LINECALLSTATE_DIALTONE));
    EXPECT_FALSE(EngineCallOf(call.Get()));
    ASSERT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_DIAL, {.call = call.Get(), .digits = u"T302"})), 0);
    auto engine = EngineCallOf(call.Get());
    ASSERT_TRUE(engine);
    EXPECT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_DIAL, {.call = call.Get(), .digits = u"302"})),
              LONG(T::LINEERR_INVALCALLHANDLE));
    EXPECT_EQ(engine->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);

    // A destination the engine does not know fails the placement; the call stays unplaced.
    auto nowhere = newCall();
    auto result = driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_MAKECALL, {.call = nowhere.Get(), .digits = u"9999"}));
    ASSERT_TRUE(result);
    EXPECT_NE(*result, 0);
    EXPECT_FALSE(EngineCallOf(nowhere.Get()));
}

// A client may drop its call while the MakeCall waits behind other requests of the line, or
// while the engine places it: either way no engine call may stay up for the dropped call (an
// engine call left bound to it would ring its destination with nobody to end it). A drop
// ahead of the request refuses the placement; a drop racing with it ends what was placed.
TEST_F(LineBridgeProviderTest, ACallDroppedBeforeOrWhileItIsPlacedLeavesNoEngineCall)
{
    DWORD a = LineNamed(u"A");
    ASSERT_EQ(driver_->Open(a), 0);
    auto liveCalls = [](CVirtualLine* line) {
        ComPtr<ISwitchboardCalls> calls;
        std::int32_t count = -1;
        if (Platform::SUCCEEDED(line->get_Calls(calls.Put())) && calls)
            calls->get_Count(&count);
        return count;
    };
    auto noCallsLeft = [&] {
        return Testing::Eventually([&] { return liveCalls(a_.Get()) == 0 && liveCalls(b_.Get()) == 0; });
    };
    struct Row {
        const char* name;
        bool asRequest; // the drop as a queued request, else as the direct drop a client makes
    } rows[] = {{"direct drop", false}, {"drop request", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        driver_->ClearMessages();
        auto call = NewCall(a);
        ASSERT_TRUE(call);
        const LONG dropped = r.asRequest ? driver_->Submit(a, T::REQUEST_DROPCALL, {.call = call.Get()})
                                         : driver_->Drop(call->Handle());
        EXPECT_EQ(driver_->WaitCompletion(dropped), 0);
        EXPECT_EQ(call->CallState(), DWORD(T::LINECALLSTATE_IDLE));
        EXPECT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_MAKECALL, {.call = call.Get(), .digits = u"302"})),
                  LONG(T::LINEERR_INVALCALLSTATE));
        EXPECT_FALSE(EngineCallOf(call.Get()));
        EXPECT_EQ(liveCalls(a_.Get()), 0);
        EXPECT_EQ(liveCalls(b_.Get()), 0);
        // Left in dial tone and dropped there: a later Dial places nothing either.
        auto waiting = NewCall(a);
        ASSERT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_MAKECALL, {.call = waiting.Get()})), 0);
        EXPECT_TRUE(HearsState(waiting->Handle(), T::LINECALLSTATE_DIALTONE));
        EXPECT_EQ(driver_->WaitCompletion(r.asRequest ? driver_->Submit(a, T::REQUEST_DROPCALL, {.call = waiting.Get()})
                                                      : driver_->Drop(waiting->Handle())),
                  0);
        EXPECT_TRUE(HearsState(waiting->Handle(), T::LINECALLSTATE_IDLE));
        EXPECT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_DIAL, {.call = waiting.Get(), .digits = u"302"})),
                  LONG(T::LINEERR_INVALCALLSTATE));
        EXPECT_TRUE(noCallsLeft());
    }

    // The drop and the placement on two threads: whichever comes first, the dropped side's
    // engine call ends, and a called party it reached hears of the end (B's line leaves its
    // own call for its client to hang up, so the case ends it).
    auto calledPartyHeardTheEnd = [&] {
        return Testing::Eventually([&] {
            if (liveCalls(a_.Get()) != 0)
                return false;
            ComPtr<ISwitchboardCalls> calls;
            std::int32_t count = 0;
            if (Platform::FAILED(b_->get_Calls(calls.Put())) || !calls || Platform::FAILED(calls->get_Count(&count)))
                return false;
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<ISwitchboardCall> called;
                CCR_STATE state{};
                if (Platform::FAILED(calls->get_Item(i, called.Put())) || !called ||
                    Platform::FAILED(called->get_State(&state)))
                    return false;
                if ((state & CCR_STATE_STATE_GROUP_MASK) != CCR_STATE_DISCONNECTED_)
                    return false;
                called->Disconnect(CCR_DISCONNECT_NORMAL);
            }
            return count == 0;
        });
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto call = NewCall(a);
        ASSERT_TRUE(call);
        std::optional<LONG> placed;
        std::thread placer([&] {
            placed = driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_MAKECALL, {.call = call.Get(), .digits = u"302"}));
        });
        const auto dropped = driver_->WaitCompletion(driver_->Drop(call->Handle()));
        placer.join();
        EXPECT_EQ(dropped, 0);
        ASSERT_TRUE(placed);
        EXPECT_TRUE(*placed == 0 || *placed == LONG(T::LINEERR_INVALCALLSTATE)) << *placed;
        ASSERT_TRUE(calledPartyHeardTheEnd()) << "placement " << *placed;
    }
    EXPECT_EQ(driver_->Close(a), 0);
}

// Unpark and pickup take a call the engine line makes into the client's call: a call
// ringing at B picked up from B's address by A's line; an unpark the engine refuses leaves
// the client's call unplaced, and a request without a call fails before the engine is asked.
TEST_F(LineBridgeProviderTest, UnparkAndPickupTakeTheEngineLinesCallIntoTheClientsCall)
{
    DWORD a = LineNamed(u"A"), b = LineNamed(u"B");
    ASSERT_EQ(driver_->Open(a), 0);
    ASSERT_EQ(driver_->Open(b), 0);
    auto newCall = [&](DWORD line) {
        DWORD hd = 0;
        EXPECT_EQ(provider_->lineNewCall(line, 0, hd), 0);
        return provider_->FindCall(hd);
    };
    // Nothing is parked at 77: the engine's park-address error is the client's park-ID
    // error. "#77" is no park number at all: a plain failure.
    for (auto [text, completion] : {std::pair{u"77", LONG(T::LINEERR_INVALPARKID)},
                                    std::pair{u"#77", LONG(T::LINEERR_OPERATIONFAILED)}}) {
        SCOPED_TRACE(Bstr(text).Utf8());
        auto unparked = newCall(b);
        EXPECT_EQ(driver_->WaitCompletion(driver_->Submit(b, T::REQUEST_UNPARK, {.call = unparked.Get(), .digits = text})),
                  completion);
        EXPECT_FALSE(EngineCallOf(unparked.Get()));
    }
    EXPECT_EQ(driver_->WaitCompletion(driver_->Submit(b, T::REQUEST_UNPARK, {.digits = u"#77"})),
              LONG(T::LINEERR_INVALCALLHANDLE));

    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(a_->PlaceCall(Bstr(u"302"), nullptr, outgoing.Put()), Platform::S_OK);
    auto ringing = driver_->WaitMessage([&](const auto& m) { return m.msg == T::LINE_NEWCALL && m.line == b; });
    ASSERT_TRUE(ringing);
    // Accepted (ringing) at B: only such a call can be picked up.
    ASSERT_TRUE(HearsState(static_cast<DWORD>(ringing->p1), T::LINECALLSTATE_ACCEPTED));
    // A call the client dropped before its pickup was handled takes nothing: the call rings on.
    auto dropped = newCall(a);
    EXPECT_EQ(driver_->WaitCompletion(driver_->Drop(dropped->Handle())), 0);
    EXPECT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_PICKUP, {.call = dropped.Get(), .digits = u"302"})),
              LONG(T::LINEERR_INVALCALLSTATE));
    EXPECT_FALSE(EngineCallOf(dropped.Get()));
    auto picked = newCall(a);
    ASSERT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_PICKUP, {.call = picked.Get(), .digits = u"302"})),
              0);
    auto engine = EngineCallOf(picked.Get());
    ASSERT_TRUE(engine);
    Bstr creator;
    engine->get_CreatorGuid(&creator);
    EXPECT_EQ(creator.View().substr(0, 36), kRequestCreatorPrefix);
    EXPECT_EQ(engine->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    outgoing = nullptr;
}

// A consultative transfer: SetupTransfer holds the call pending transfer and leaves the
// consultation call in dial tone (dropped there, it takes the call back), or places it at
// once for a one-step transfer (taking the call back when the placement fails);
// CompleteTransfer hands the engine call the consultation call's.
TEST_F(LineBridgeProviderTest, ATransferIsSetUpOrPlacedInOneStepAndCompleted)
{
    DWORD a = LineNamed(u"A");
    ASSERT_EQ(driver_->Open(a), 0);
    auto newCall = [&] { return NewCall(a); };
    auto answered = [&] { return AnsweredCall(a); };
    auto oneStep = [](std::u16string target) { return ParamsTo(T::LINECALLPARAMFLAGS_ONESTEPTRANSFER, std::move(target)); };

    // Placed in one step: held pending transfer, the consultation call placed to 302 with
    // the held call as its related call.
    auto held = answered();
    auto consultation = newCall();
    ASSERT_EQ(driver_->WaitCompletion(driver_->Submit(
                  a, T::REQUEST_SETUPXFER, {.call = held.Get(), .consultCall = consultation.Get(), .callParams = oneStep(u"302")})),
              0);
    EXPECT_TRUE(HearsState(held->Handle(), T::LINECALLSTATE_ONHOLDPENDTRANSFER));
    auto consultEngine = EngineCallOf(consultation.Get());
    ASSERT_TRUE(consultEngine);
    SwitchboardCallInfo info;
    InitCallInfo(info);
    ASSERT_EQ(consultEngine->get_Info(&info), Platform::S_OK);
    EXPECT_EQ(info.strCalledID.View(), u"302");
    EXPECT_EQ(info.strCreatorGuid.View().substr(0, 36), kRequestCreatorPrefix);
    EXPECT_TRUE(Platform::IsSameObject(info.pRelatedCall.Get(), EngineCallOf(held.Get()).Get()));
    ClearCallInfo(info);
    consultEngine->Disconnect(CCR_DISCONNECT_NORMAL);

    // A one-step placement that fails takes the held call back.
    auto again = answered();
    auto nowhere = newCall();
    auto failed = driver_->WaitCompletion(driver_->Submit(
        a, T::REQUEST_SETUPXFER, {.call = again.Get(), .consultCall = nowhere.Get(), .callParams = oneStep(u"9999")}));
    ASSERT_TRUE(failed);
    EXPECT_NE(*failed, 0);
    EXPECT_FALSE(EngineCallOf(nowhere.Get()));
    EXPECT_TRUE(HearsState(again->Handle(), T::LINECALLSTATE_CONNECTED));

    // Two steps, the consultation call dropped before it was dialled: the held call comes
    // back.
    auto waiting = answered();
    auto unplaced = newCall();
    ASSERT_EQ(driver_->WaitCompletion(
                  driver_->Submit(a, T::REQUEST_SETUPXFER, {.call = waiting.Get(), .consultCall = unplaced.Get()})),
              0);
    EXPECT_TRUE(HearsState(waiting->Handle(), T::LINECALLSTATE_ONHOLDPENDTRANSFER));
    EXPECT_TRUE(HearsState(unplaced->Handle(), T::LINECALLSTATE_DIALTONE));
    driver_->ClearMessages();
    ASSERT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_DROPCALL, {.call = unplaced.Get()})), 0);
    EXPECT_TRUE(HearsState(waiting->Handle(), T::LINECALLSTATE_CONNECTED));
    EXPECT_TRUE(HearsState(unplaced->Handle(), T::LINECALLSTATE_IDLE));

    // Two steps, against recording calls: hold, dial tone, then the transfer completed.
    auto journal = std::make_shared<CRecordingCall::Journal>();
    auto first = answered();
    ASSERT_TRUE(CRecordingCall::Bind(first.Get(), "call", journal));
    auto second = newCall();
    ASSERT_EQ(driver_->WaitCompletion(
                  driver_->Submit(a, T::REQUEST_SETUPXFER, {.call = first.Get(), .consultCall = second.Get()})),
              0);
    EXPECT_TRUE(HearsState(second->Handle(), T::LINECALLSTATE_DIALTONE));
    EXPECT_EQ(journal->Take(), (std::vector<std::string>{"call: Hold 1"}));
    ASSERT_TRUE(CRecordingCall::Bind(second.Get(), "consultation", journal));
    struct Row {
        const char* what;
        T::RequestData data;
        LONG completion;
        std::vector<std::string> journal;
    } rows[] = {
        {"transfer", {.call = first.Get(), .consultCall = second.Get(), .param1 = T::LINETRANSFERMODE_TRANSFER}, 0,
         {"call: CompleteTransfer consultation"}},
        {"no consultation call", {.call = first.Get(), .param1 = T::LINETRANSFERMODE_TRANSFER},
         LONG(T::LINEERR_INVALCALLHANDLE), {}},
        {"setup without a consultation call", {.call = first.Get()}, LONG(T::LINEERR_INVALCALLHANDLE), {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const DWORD type = r.data.param1 ? T::REQUEST_COMPLETEXFER : T::REQUEST_SETUPXFER;
        EXPECT_EQ(driver_->WaitCompletion(driver_->Submit(a, type, r.data)), r.completion);
        EXPECT_EQ(journal->Take(), r.journal);
    }
}

// Conferences, against recording engine calls whose other party the test chooses: set up
// with hold (the conferenced call follows its party call, the consultation call waits in
// dial tone) or without (the consultation call placed at once under the no-hold creator),
// a consultation call joined and removed, a transfer completed as a conference, and the
// refusals. Every registration a handler makes is ended: the party's next notification
// reaches its call.
TEST_F(LineBridgeProviderTest, ConferencesAreSetUpWithOrWithoutHoldAndTheirPartiesJoinAndLeave)
{
    DWORD a = LineNamed(u"A");
    ASSERT_EQ(driver_->Open(a), 0);
    auto address = provider_->FindLine(a)->GetAddress(0);
    auto journal = std::make_shared<CRecordingCall::Journal>();
    // An answered call behind a recorder whose first other party is the real engine call
    // of another answered call of A (returned second).
    auto conferencedPair = [&](std::string name) {
        auto call = AnsweredCall(a);
        auto party = AnsweredCall(a);
        auto recorder = CRecordingCall::Bind(call.Get(), name, journal);
        EXPECT_TRUE(recorder);
        if (recorder)
            recorder->party = EngineCallOf(party.Get());
        return std::tuple{call, party, recorder};
    };
    auto linkedTo = [](T::CTSPICallAppearance* call) {
        std::lock_guard g(call->Lock());
        return BindingOf(call)->consultation;
    };
    auto submit = [&](DWORD type, T::RequestData data) { return driver_->WaitCompletion(driver_->Submit(a, type, data)); };
    const DWORD noHold = T::LINECALLPARAMFLAGS_NOHOLDCONFERENCE;

    // With hold: the call's engine call goes to the conference call.
    auto [x, y, rx] = conferencedPair("x");
    auto conference = address->CreateConferenceCall();
    auto consultation = NewCall(a);
    ASSERT_EQ(submit(T::REQUEST_SETUPCONF, {.call = x.Get(), .consultCall = consultation.Get(),
                                            .conferenceCall = conference.Get()}),
              0);
    EXPECT_EQ(journal->Take(), (std::vector<std::string>{"x: Hold 2"}));
    EXPECT_TRUE(StatesBecome(x->Handle(), {T::LINECALLSTATE_CONFERENCED}));
    EXPECT_TRUE(StatesBecome(consultation->Handle(), {T::LINECALLSTATE_DIALTONE}));
    EXPECT_TRUE(StatesBecome(conference->Handle(), {}));
    EXPECT_TRUE(Platform::IsSameObject(EngineCallOf(conference.Get()).Get(), rx.Get()));
    EXPECT_FALSE(EngineCallOf(x.Get()));
    EXPECT_EQ(linkedTo(y.Get()).Get(), x.Get());
    EXPECT_EQ(conference->PartyCount(), 1u);

    // PrepareAddToConference: refused for a consultation call placed already; held again
    // for a new one.
    EXPECT_EQ(submit(T::REQUEST_PREPAREADDCONF, {.consultCall = y.Get(), .conferenceCall = conference.Get()}),
              LONG(T::LINEERR_INVALCALLHANDLE));
    auto next = NewCall(a);
    EXPECT_EQ(submit(T::REQUEST_PREPAREADDCONF, {.consultCall = next.Get(), .conferenceCall = conference.Get()}), 0);
    EXPECT_TRUE(HearsState(next->Handle(), T::LINECALLSTATE_DIALTONE));
    EXPECT_EQ(journal->Take(), (std::vector<std::string>{"x: Hold 2"}));

    // AddToConference: a call of A whose party is another call of A joins; removing it
    // ends its mirror's engine call, and it leaves when that end is reported.
    auto [c, d, rc] = conferencedPair("c");
    ASSERT_EQ(submit(T::REQUEST_ADDCONF, {.consultCall = c.Get(), .conferenceCall = conference.Get()}), 0);
    EXPECT_EQ(journal->Take(), (std::vector<std::string>{"x: CompleteConference c"}));
    EXPECT_TRUE(HearsState(c->Handle(), T::LINECALLSTATE_CONFERENCED));
    EXPECT_EQ(conference->PartyCount(), 2u);
    EXPECT_EQ(linkedTo(d.Get()).Get(), c.Get());
    driver_->ClearMessages();
    ASSERT_EQ(submit(T::REQUEST_REMOVEFROMCONF, {.call = c.Get(), .conferenceCall = conference.Get()}), 0);
    EXPECT_TRUE(HearsState(d->Handle(), T::LINECALLSTATE_IDLE));
    EXPECT_TRUE(StatesBecome(c->Handle(), {T::LINECALLSTATE_CONNECTED, T::LINECALLSTATE_IDLE}));
    EXPECT_TRUE(Testing::Eventually([&] { return conference->PartyCount() == 1u; }));

    // Dropping the conferenced party: out of the conference without asking the engine, and
    // a conference held for its next party comes back.
    driver_->ClearMessages();
    conference->SetCallState(T::LINECALLSTATE_ONHOLDPENDCONF, 0, 0);
    ASSERT_EQ(submit(T::REQUEST_DROPCALL, {.call = x.Get()}), 0);
    EXPECT_TRUE(StatesBecome(x->Handle(), {T::LINECALLSTATE_CONNECTED, T::LINECALLSTATE_IDLE}));
    EXPECT_TRUE(StatesBecome(conference->Handle(), {T::LINECALLSTATE_ONHOLDPENDCONF, T::LINECALLSTATE_CONNECTED}));
    EXPECT_EQ(conference->PartyCount(), 0u);
    EXPECT_FALSE(linkedTo(y.Get()));
    EXPECT_EQ(journal->Take(), std::vector<std::string>{});

    // Without hold: the consultation call placed at once, both calls in the conference.
    auto [x2, y2, rx2] = conferencedPair("x2");
    rx2->placed = outgoing_.front();
    auto conference2 = address->CreateConferenceCall();
    auto consultation2 = NewCall(a);
    ASSERT_EQ(submit(T::REQUEST_SETUPCONF, {.call = x2.Get(), .consultCall = consultation2.Get(),
                                            .conferenceCall = conference2.Get(), .callParams = ParamsTo(noHold, u"303")}),
              0);
    EXPECT_EQ(journal->Take(),
              (std::vector<std::string>{"x2: NoHoldConference 303 E590DB50-5DD8-47c2-8F5F-BDA4C5EFFC4E 74"}));
    EXPECT_TRUE(StatesBecome(x2->Handle(), {T::LINECALLSTATE_CONFERENCED}));
    EXPECT_TRUE(StatesBecome(consultation2->Handle(), {T::LINECALLSTATE_PROCEEDING}));
    EXPECT_TRUE(StatesBecome(conference2->Handle(), {T::LINECALLSTATE_CONNECTED}));
    EXPECT_TRUE(Platform::IsSameObject(EngineCallOf(consultation2.Get()).Get(), outgoing_.front().Get()));
    EXPECT_EQ(conference2->PartyCount(), 2u);

    // A no-hold request the engine answers with no call fails and leaves nothing waiting;
    // the flag with an empty target takes the hold path.
    auto [x3, y3, rx3] = conferencedPair("x3");
    auto conference3 = address->CreateConferenceCall();
    auto consultation3 = NewCall(a);
    T::RequestData setup{.call = x3.Get(), .consultCall = consultation3.Get(), .conferenceCall = conference3.Get(),
                         .callParams = ParamsTo(noHold, u"303")};
    EXPECT_EQ(submit(T::REQUEST_SETUPCONF, setup), LONG(T::LINEERR_OPERATIONFAILED));
    EXPECT_EQ(conference3->PartyCount(), 0u);
    EXPECT_TRUE(Platform::IsSameObject(EngineCallOf(x3.Get()).Get(), rx3.Get()));
    setup.callParams = ParamsTo(noHold, u"");
    EXPECT_EQ(submit(T::REQUEST_SETUPCONF, setup), 0);
    EXPECT_EQ(journal->Take(), (std::vector<std::string>{
                                   "x3: NoHoldConference 303 E590DB50-5DD8-47c2-8F5F-BDA4C5EFFC4E 74", "x3: Hold 2"}));
    // The party's end reaches it, and its conferenced call leaves the conference.
    ASSERT_TRUE(HearsState(x3->Handle(), T::LINECALLSTATE_CONFERENCED));
    driver_->ClearMessages();
    ASSERT_EQ(EngineCallOf(y3.Get())->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_TRUE(HearsState(y3->Handle(), T::LINECALLSTATE_IDLE));
    EXPECT_TRUE(StatesBecome(x3->Handle(), {T::LINECALLSTATE_CONNECTED, T::LINECALLSTATE_IDLE}));
    EXPECT_TRUE(Testing::Eventually([&] { return conference3->PartyCount() == 0u; }));

    // A transfer completed as a conference: both calls become parties, the conference takes
    // the call's engine call.
    auto [e, g, re] = conferencedPair("e");
    auto [f, h, rf] = conferencedPair("f");
    auto conference4 = address->CreateConferenceCall();
    EXPECT_EQ(submit(T::REQUEST_COMPLETEXFER,
                     {.call = e.Get(), .consultCall = f.Get(), .param1 = T::LINETRANSFERMODE_CONFERENCE}),
              LONG(T::LINEERR_INVALCALLHANDLE));
    ASSERT_EQ(submit(T::REQUEST_COMPLETEXFER, {.call = e.Get(), .consultCall = f.Get(), .conferenceCall = conference4.Get(),
                                               .param1 = T::LINETRANSFERMODE_CONFERENCE}),
              0);
    EXPECT_EQ(journal->Take(), (std::vector<std::string>{"e: CompleteConference f"}));
    EXPECT_TRUE(StatesBecome(e->Handle(), {T::LINECALLSTATE_CONFERENCED}));
    EXPECT_TRUE(StatesBecome(f->Handle(), {T::LINECALLSTATE_CONFERENCED}));
    EXPECT_TRUE(StatesBecome(conference4->Handle(), {T::LINECALLSTATE_CONNECTED}));
    EXPECT_TRUE(Platform::IsSameObject(EngineCallOf(conference4.Get()).Get(), re.Get()));
    EXPECT_EQ(linkedTo(g.Get()).Get(), e.Get());
    EXPECT_EQ(linkedTo(h.Get()).Get(), f.Get());

    // Refusals: the party not on this line, no party, missing calls; the engine untouched.
    auto [k, l, rk] = conferencedPair("k");
    auto conference5 = address->CreateConferenceCall();
    auto consultation5 = NewCall(a);
    struct Row {
        const char* what;
        ComPtr<ISwitchboardCall> party;
        DWORD type;
        T::RequestData data;
    } rows[] = {
        {"party on another line", outgoing_.back(), T::REQUEST_SETUPCONF,
         {.call = k.Get(), .consultCall = consultation5.Get(), .conferenceCall = conference5.Get()}},
        {"no party", nullptr, T::REQUEST_SETUPCONF,
         {.call = k.Get(), .consultCall = consultation5.Get(), .conferenceCall = conference5.Get()}},
        {"no conference call", EngineCallOf(l.Get()), T::REQUEST_SETUPCONF,
         {.call = k.Get(), .consultCall = consultation5.Get()}},
        {"add: no consultation call", nullptr, T::REQUEST_ADDCONF, {.conferenceCall = conference.Get()}},
        {"remove: no mirror", nullptr, T::REQUEST_REMOVEFROMCONF, {.call = k.Get(), .conferenceCall = conference.Get()}},
        {"prepare: conference without an engine call", nullptr, T::REQUEST_PREPAREADDCONF,
         {.consultCall = consultation5.Get(), .conferenceCall = conference5.Get()}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        rk->party = r.party;
        EXPECT_EQ(submit(r.type, r.data), LONG(T::LINEERR_INVALCALLHANDLE));
        EXPECT_EQ(journal->Take(), std::vector<std::string>{});
    }
    EXPECT_TRUE(Platform::IsSameObject(EngineCallOf(k.Get()).Get(), rk.Get()));
}

// A conference without hold places its consultation call at once, and the client may drop
// that call before the request is handled or while the engine places it: as for an ordinary
// placement, no engine call may stay up for the dropped call. A drop ahead refuses the
// placement; a drop during it ends what was placed. Both for the set-up and for a party
// added to the conference.
TEST_F(LineBridgeProviderTest, AConsultationCallDroppedBeforeOrWhileTheConferencePlacesItLeavesNoEngineCall)
{
    DWORD a = LineNamed(u"A");
    ASSERT_EQ(driver_->Open(a), 0);
    auto address = provider_->FindLine(a)->GetAddress(0);
    auto journal = std::make_shared<CRecordingCall::Journal>();
    auto submit = [&](DWORD type, T::RequestData data) { return driver_->WaitCompletion(driver_->Submit(a, type, data)); };
    const auto params = ParamsTo(T::LINECALLPARAMFLAGS_NOHOLDCONFERENCE, u"303");
    auto ended = [](ISwitchboardCall* call) {
        return Testing::Eventually([&] {
            CCR_STATE state{};
            return Platform::FAILED(call->get_State(&state)) ||
                   (state & (CCR_STATE_DISCONNECTED_ | CCR_STATE_IDLE_)) != 0;
        });
    };
    const struct {
        const char* what;
        bool addToConference; // PrepareAddToConference, else SetupConference
        bool whilePlacing;    // else before the request
    } rows[] = {
        {"set-up, dropped before", false, false},
        {"set-up, dropped while placed", false, true},
        {"added party, dropped before", true, false},
        {"added party, dropped while placed", true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto call = AnsweredCall(a);
        auto party = AnsweredCall(a);
        auto recorder = CRecordingCall::Bind(call.Get(), "x", journal);
        ASSERT_TRUE(recorder);
        recorder->party = EngineCallOf(party.Get());
        // What the engine places: a real call, so that its end can be seen.
        ComPtr<ISwitchboardCall> placed = outgoing_.front();
        recorder->placed = placed;
        auto conference = address->CreateConferenceCall();
        if (r.addToConference) {
            auto held = NewCall(a);
            ASSERT_EQ(submit(T::REQUEST_SETUPCONF, {.call = call.Get(), .consultCall = held.Get(),
                                                    .conferenceCall = conference.Get()}),
                      0);
            ASSERT_TRUE(Platform::IsSameObject(EngineCallOf(conference.Get()).Get(), recorder.Get()));
        }
        journal->Take();
        auto consultation = NewCall(a);
        if (r.whilePlacing) {
            // The client's drop, as it marks a call without an engine call.
            recorder->whilePlacing = [&] { EngineCallOfDropped(consultation.Get()); };
        } else {
            ASSERT_EQ(driver_->WaitCompletion(driver_->Drop(consultation->Handle())), 0);
        }
        const std::optional<LONG> result =
            r.addToConference
                ? submit(T::REQUEST_PREPAREADDCONF,
                         {.consultCall = consultation.Get(), .conferenceCall = conference.Get(), .callParams = params})
                : submit(T::REQUEST_SETUPCONF, {.call = call.Get(), .consultCall = consultation.Get(),
                                                .conferenceCall = conference.Get(), .callParams = params});
        recorder->whilePlacing = nullptr;
        EXPECT_EQ(result, LONG(T::LINEERR_INVALCALLSTATE));
        EXPECT_FALSE(EngineCallOf(consultation.Get()));
        if (r.whilePlacing) {
            EXPECT_TRUE(ended(placed.Get())) << "the placed call rings on";
        } else {
            EXPECT_EQ(journal->Take(), std::vector<std::string>{}) << "nothing is placed";
        }
        for (auto& side : outgoing_)
            side->Disconnect(CCR_DISCONNECT_NORMAL);
        outgoing_.clear();
    }
}

class LineBridgeTimeoutTest : public LineBridgeProviderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LineBridgeTimeoutTest, ALoneDigitGenerationEndsAtTheFirstTickAfterTenSeconds)
{
    auto& clock = scenario_->Clock();
    auto* device = provider_->Devices()[0].Get();
    if (GetParam()) {
        // Start 3 s before the tick count wraps.
        DWORD now = provider_->GetTickCount();
        clock.advance(std::chrono::milliseconds(std::uint64_t(0xFFFFFFFFu - now) - 3000));
        ASSERT_TRUE(device->WaitTimerIdle());
    }
    DWORD a = LineNamed(u"A");
    ASSERT_EQ(driver_->Open(a), 0);
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    auto created = driver_->WaitMessage([](const auto& m) { return m.msg == T::LINE_NEWCALL; });
    ASSERT_TRUE(created);
    DWORD hd = static_cast<DWORD>(created->p1);
    ASSERT_TRUE(HearsState(hd, T::LINECALLSTATE_OFFERING));
    auto call = provider_->FindCall(hd);
    ASSERT_EQ(driver_->WaitCompletion(driver_->Submit(a, T::REQUEST_ANSWER, {.call = call.Get()})), 0);

    LONG id = driver_->Submit(a, T::REQUEST_GENERATEDIGITS,
                              {.call = call.Get(), .digits = u"123", .digitMode = T::LINEDIGITMODE_DTMF,
                               .duration = 60000, .endToEndId = 5});
    auto line = provider_->FindLine(a);
    ASSERT_TRUE(Testing::Eventually([&] {
        auto r = line->GetCurrentRequest();
        return r && r->State() == T::STATE_STARTED;
    }));
    DWORD started = line->GetCurrentRequest()->StartTick();
    for (int step = 0; step < 30 && !driver_->Completed(id); ++step) {
        clock.advance(std::chrono::milliseconds(1000));
        ASSERT_TRUE(device->WaitTimerIdle());
    }
    ASSERT_EQ(driver_->WaitCompletion(id, std::chrono::milliseconds(0)), LONG(T::LINEERR_OPERATIONFAILED));
    DWORD elapsed = driver_->CompletionTick(id) - started;
    EXPECT_GT(elapsed, 10000u);
    EXPECT_LE(elapsed, 16000u);
    if (GetParam()) {
        EXPECT_LT(driver_->CompletionTick(id), started); // the count wrapped meanwhile
    }
    outgoing = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Wrap, LineBridgeTimeoutTest, ::testing::Bool());

} // namespace
