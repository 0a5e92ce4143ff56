// The proxy line and its stub line as a pair: a call to the proxy line rings it for two
// minutes whatever its owner set, a user logged on at a terminal that no trunk can reach
// makes the callers hear busy, and the take-down of the pair after the far end hung up.
// The pair is loaded with readers of the test and attached to the scenario's virtual PBX;
// the translator routes the proxy's address to it. The stub's signals are driven as the
// leg would drive them.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/tests/EngineInternalTest.h"
#include "Components/Switchboard/tests/EngineProxyTest.h"
#include "Platform/Registry/Key.h"

#include <algorithm>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;
using Testing::CServiceStandIn;
using Testing::CSourceLineService;

CCR_STATE StateOf(ISwitchboardCall* call)
{
    CCR_STATE state = CCR_STATE_UNKNOWN;
    call->get_State(&state);
    return state;
}

class EngineProxyStubTest : public Testing::Internal::InternalLineFixture {
protected:
    void AddLines() override
    {
        caller_ = scenario_->AddLine(u"Caller", u"301");
        dialAssistant_ = AddAssistant(u"DialAssistant", u"800", CSourceLineService::Mode::Dial);
    }
    void SetUp() override
    {
        InternalLineFixture::SetUp();
        // The owner would have the proxy line give up after 5 seconds.
        LmLineInfo line{};
        line.strLineId = Bstr(u"Proxy501");
        line.strDialableNumber = Bstr(u"501");
        scenario_->Locator().AddLine(line);
        scenario_->Locator().AddUser(u"S-1-5-21-501", u"Bea", u"501");
        scenario_->Locator().SetOwner(u"Proxy501", u"S-1-5-21-501");
        scenario_->Properties().Write(u"S-1-5-21-501", u"", u"NoAnswerTimeout", Variant(std::int32_t{5}));

        ASSERT_NO_FATAL_FAILURE(Testing::Proxy::MakeProxyStubPair(*scenario_, u"501", u"601", pair_));
        proxy_ = pair_.proxy;
        stub_ = pair_.stub;
    }
    void TearDown() override
    {
        // The pair holds each other until unloaded.
        pair_.Unload();
        proxy_ = nullptr;
        stub_ = nullptr;
        InternalLineFixture::TearDown();
    }

    void SetEngineSetting(const char* name, std::uint32_t value)
    {
        namespace Reg = Platform::Registry;
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath(kEngineSettingsKey), key),
                  Reg::ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword(name, value), Reg::ERROR_SUCCESS);
    }
    void WaitFor(CServiceStandIn& events, const std::string& prefix)
    {
        const auto seen = events.WaitUntil([&](const auto& all) {
            return std::any_of(all.begin(), all.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        });
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }))
            << "no " << prefix;
    }
    ComPtr<ISwitchboardCall> Ring()
    {
        ComPtr<ISwitchboardCall> call;
        EXPECT_EQ(caller_->PlaceCall(Bstr(u"501"), nullptr, call.Put()), Platform::S_OK) << Testing::ErrorDescription();
        Settle(proxy_.Get());
        return call;
    }

    Testing::Proxy::ProxyStubPair pair_;
    ComPtr<CProxyLine> proxy_;
    ComPtr<CStubLine> stub_;
};

TEST_F(EngineProxyStubTest, TheClassesReportTheirKindsAndCapabilities)
{
    struct Case {
        const char* name;
        ISwitchboardPrivateLine* line;
        SwitchboardLineKind kind;
        std::int32_t active, onHold, conference, ringPatterns, operations;
        SwitchboardAnswerMode answer;
    };
    const Case cases[] = {
        {"proxy", proxy_.Get(), SwitchboardLineKind_Internal, 1, -1, 8, 1, kPhoneLineOperations, SwitchboardAnswerMode_Hold},
        {"stub", stub_.Get(), SwitchboardLineKind_Virtual, 1, 0, 2, 0, 0, SwitchboardAnswerMode_None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchboardLineKind kind{};
        EXPECT_EQ(c.line->get_Kind(&kind), Platform::S_OK);
        EXPECT_EQ(kind, c.kind);
        SwitchboardLineCapabilities caps{};
        ASSERT_EQ(c.line->get_Capabilities(&caps), Platform::S_OK) << Testing::ErrorDescription();
        EXPECT_EQ(caps.lMaxNumActiveCalls, c.active);
        EXPECT_EQ(caps.lMaxNumOnHoldCalls, c.onHold);
        EXPECT_EQ(caps.lMaxNumOnHoldPendingCalls, c.onHold);
        EXPECT_EQ(caps.lMaxNumConference, c.conference);
        EXPECT_EQ(caps.lRingPatterns, c.ringPatterns);
        EXPECT_EQ(caps.lOperations & ~SwitchboardLineOperation_PickupCallFromGroup_Local, c.operations);
        EXPECT_EQ(caps.AnswerMode, c.answer);
        EXPECT_EQ(caps.bHasPhone, Platform::VARIANT_FALSE);
    }
}

TEST_F(EngineProxyStubTest, ALoggedOffUserGetsNoLegAndTheCallRingsForTwoMinutes)
{
    ComPtr<ISwitchboardCall> call = Ring();
    ASSERT_EQ(proxy_->Hook(), HookState::Ringing);
    EXPECT_FALSE(stub_->StubCall()) << "nobody is logged on: no leg";
    ComPtr<CServiceStandIn> events = Listen(caller_.Get());
    events->Wait(2);
    scenario_->Clock().advance(std::chrono::seconds(119));
    Settle(proxy_.Get());
    EXPECT_EQ(proxy_->Hook(), HookState::Ringing) << "neither the owner's 5 s nor the line's 20 s count";
    scenario_->Clock().advance(std::chrono::seconds(1));
    WaitFor(*events, "OnCallStateChanged 0x103 ");
    EXPECT_EQ(StateOf(call.Get()), static_cast<CCR_STATE>(0x103)) << "disconnected, no answer";
    Settle(proxy_.Get());
    EXPECT_EQ(proxy_->Hook(), HookState::OnHook);
    call->Disconnect(CCR_DISCONNECT_NORMAL);
    Settle(caller_.Get());
}

TEST_F(EngineProxyStubTest, AUserLoggedOnWhereNoTrunkReachesMakesTheCallerHearBusyUntilTheLogoff)
{
    stub_->OnLmEvent(LME_USER_LOGON, nullptr, nullptr, Bstr(u"5550100"));
    EXPECT_EQ(stub_->TerminalNumber(), Bstr(u"5550100"));
    ComPtr<CServiceStandIn> events = Listen(caller_.Get());
    events->Wait(2);
    ComPtr<ISwitchboardCall> call = Ring();
    WaitFor(*events, "OnCallStateChanged 0x101 ");
    EXPECT_EQ(StateOf(call.Get()), static_cast<CCR_STATE>(0x101)) << "disconnected, busy";
    Settle(proxy_.Get());
    EXPECT_EQ(proxy_->Hook(), HookState::OnHook);
    call->Disconnect(CCR_DISCONNECT_NORMAL);
    Settle(caller_.Get());

    // A logon without a number changes nothing; the logoff leaves the proxy ringing alone.
    stub_->OnLmEvent(LME_USER_LOGON, nullptr, nullptr, Bstr());
    EXPECT_EQ(stub_->TerminalNumber(), Bstr(u"5550100"));
    stub_->OnLmEvent(LME_USER_LOGOUT, nullptr, nullptr, Bstr(u"5550100"));
    EXPECT_TRUE(stub_->TerminalNumber().Empty());
    call = Ring();
    EXPECT_EQ(proxy_->Hook(), HookState::Ringing);
    call->Disconnect(CCR_DISCONNECT_NORMAL);
    Settle(caller_.Get());
    Settle(proxy_.Get());
}

// The leg answered (the stub's off-hook) answers the ringing call; when the caller hangs up,
// the proxy's call is taken down after DisconnectProxyStubTimeout, or stays with 0.
TEST_F(EngineProxyStubTest, TheFarEndHangingUpTakesTheCallDownAfterTheConfiguredDelay)
{
    struct Case {
        std::uint32_t delayMs;
        bool takenDown;
    };
    for (const Case c : {Case{3000, true}, Case{0, false}}) {
        SCOPED_TRACE(c.delayMs);
        SetEngineSetting("DisconnectProxyStubTimeout", c.delayMs);
        ComPtr<ISwitchboardCall> call = Ring();
        ASSERT_EQ(proxy_->Hook(), HookState::Ringing);
        proxy_->SignalOffHook();
        Settle(proxy_.Get());
        ASSERT_EQ(proxy_->Hook(), HookState::OffHook);
        ComPtr<ISwitchboardCallInternal> answered = proxy_->CurrentCall();
        ASSERT_TRUE(answered);
        Settle(caller_.Get());
        EXPECT_EQ(StateOf(answered.Get()), CCR_STATE_CONNECTED);

        call->Disconnect(CCR_DISCONNECT_NORMAL);
        Settle(caller_.Get());
        Settle(proxy_.Get());
        EXPECT_EQ(StateOf(answered.Get()) & 0xF00, CCR_STATE_DISCONNECTED) << "the handset hears the tone";
        scenario_->Clock().advance(std::chrono::milliseconds(2999));
        Settle(proxy_.Get());
        EXPECT_EQ(StateOf(answered.Get()) & 0xF00, CCR_STATE_DISCONNECTED);
        ComPtr<CServiceStandIn> events = Listen(proxy_.Get());
        scenario_->Clock().advance(std::chrono::milliseconds(1));
        if (c.takenDown) {
            WaitFor(*events, "OnCallDeleted ");
        } else {
            scenario_->Clock().advance(std::chrono::seconds(60));
            Settle(proxy_.Get());
            EXPECT_EQ(StateOf(answered.Get()) & 0xF00, CCR_STATE_DISCONNECTED) << "it stays until the handset hangs up";
        }
        // The leg ends: the proxy line goes on hook.
        proxy_->SignalOnHook();
        Settle(proxy_.Get());
        EXPECT_EQ(proxy_->Hook(), HookState::OnHook);
        EXPECT_FALSE(proxy_->CurrentCall());
    }
}

} // namespace
