// The provider over a running engine (the scenario's virtual PBX, reached through a
// connector in place of the manager's lookup), driven as the telephony host drives it:
// its lines and their capabilities, and a call answered, held, given call data and
// dropped through requests.
#include "Components/Switchboard/LineBridge/DeviceObject.h"
#include "Components/Switchboard/LineBridge/LineObject.h"
#include "Components/Switchboard/LineBridge/MappingHelpers.h"
#include "Components/Switchboard/LineBridge/Provider.h"
#include "Platform/Telephony/Address.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TelephonyRequestDriver.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <cstring>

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
        provider_ = std::make_unique<CKelvoTSPServiceProvider>();
        provider_->SetConnector([this] {
            ComPtr<IVirtualPBX> pbx;
            scenario_->Pbx().QueryInterface(IID_IVirtualPBX, pbx.PutVoid());
            return pbx;
        });
        driver_ = std::make_unique<Testing::RequestDriver>(*provider_);
        ASSERT_EQ(driver_->Start(), 0);
    }
    void TearDown() override
    {
        driver_.reset();
        provider_.reset();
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

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> a_, b_;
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

// A digit generation whose end the engine never reports (each digit would last a
// minute) is completed by the device's tick, at the first one more than 10 s after it
// started; the elapsed time is counted across the 32-bit wrap of the tick count too.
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
