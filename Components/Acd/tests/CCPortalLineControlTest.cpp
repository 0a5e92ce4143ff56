// The supervisor line control: its binding to the supervisor's phone, with the user locator
// of the facade environment held in memory (a bare switch has neither locator nor PBX, a
// supervisor without a current phone set gets no control, and the line of one is looked up
// on the PBX), and its operations on a virtual PBX of virtual lines on the virtual clock.
#include "Components/Acd/CCPortal/SupervisorLine.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Locus/KELvoLocus.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <string>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
namespace Reg = Platform::Registry;

// What creating the control for the name raises: its HRESULT and description.
std::pair<Platform::HRESULT, std::string> Creation(const char16_t* identity)
{
    try {
        Portal::CreateSupervisorLineControl(Bstr(identity));
        return {Platform::S_OK, ""};
    } catch (const ComError& e) {
        return {e.Error(), Testing::ErrorDescription()};
    }
}

class CCPortalLineControlTest : public ::testing::Test {
protected:
    void TearDown() override { SetBase(std::nullopt); }
    static void SetBase(std::optional<std::string> text)
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kSuiteKeyPath, key), 0);
        if (text)
            ASSERT_EQ(key.SetString("CallCenterBase", *text), 0);
        else
            key.DeleteValue("CallCenterBase");
    }
};

TEST_F(CCPortalLineControlTest, ASupervisorNeedsTheSuiteAPhoneSetAndItsLineOnThePbx)
{
    Testing::FakeLocator locator;
    LmUserInfo plain;
    plain.strUserId = Bstr(u"S-1-5-21-1-2-3-2001");
    plain.strLogonName = Bstr(u"KELVO\\ann");
    plain.strDialableAddress = Bstr(u"201");
    locator.AddUser(plain);
    LmUserInfo seated;
    seated.strUserId = Bstr(u"S-1-5-21-1-2-3-2002");
    seated.strLogonName = Bstr(u"KELVO\\carl");
    seated.strDialableAddress = Bstr(u"202");
    seated.strProxy = Bstr(u"7202");
    seated.strTerminal = Bstr(u"302");
    locator.AddUser(seated);
    LmLineInfo proxy;
    proxy.Kind = LMLK_INTERNAL_LINE;
    proxy.strDialableNumber = Bstr(u"7202");
    proxy.strLineId = Bstr(u"Proxy7202");
    locator.AddLine(proxy);
    LmTerminalInfo terminal;
    terminal.strDialableNumber = Bstr(u"302");
    locator.AddTerminal(terminal);

    SetBase("KelvoSwitch");
    EXPECT_EQ(Creation(u"KELVO\\carl").first, static_cast<Platform::HRESULT>(0x80040DE1));
    SetBase(std::nullopt);
    // No current phone set: no control.
    EXPECT_EQ(Creation(u"KELVO\\ann").first, Platform::E_INVALIDARG);
    // A phone set, but no virtual PBX in this process to find its line on.
    EXPECT_EQ(Creation(u"KELVO\\carl").first, static_cast<Platform::HRESULT>(0x80040DE1));
}

using Platform::ComPtr;
using Testing::CServiceStandIn;

bool Has(const std::vector<std::string>& events, const std::string& prefix)
{
    for (const auto& e : events)
        if (e.rfind(prefix, 0) == 0) return true;
    return false;
}

// Customer C calls agent A; supervisor S, whose phone set is line S, acts on A's call.
class CCPortalLineScenarioTest : public ::testing::Test {
protected:
    struct Line {
        ComPtr<CVirtualLine> line;
        ComPtr<CServiceStandIn> service = CServiceStandIn::Make();
    };
    void SetUp() override
    {
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        agent_.line = scenario_->AddLine(u"A", u"301");
        customer_.line = scenario_->AddLine(u"C", u"302");
        supervisor_.line = scenario_->AddLine(u"S", u"303");
        third_.line = scenario_->AddLine(u"T", u"304");
        scenario_->Load();
        for (Line* line : {&agent_, &customer_, &supervisor_, &third_}) {
            line->service->Subscribe(line->line.Get());
            line->service->Wait(2);
        }
        LmUserInfo user;
        user.strUserId = Bstr(u"S-1-5-21-1-2-3-2001");
        user.strLogonName = Bstr(u"KELVO\\sue");
        user.strDialableAddress = Bstr(u"203");
        user.strProxy = Bstr(u"303");
        user.strTerminal = Bstr(u"403");
        scenario_->Locator().AddUser(user);
        LmLineInfo phone;
        phone.Kind = LMLK_INTERNAL_LINE;
        phone.strDialableNumber = Bstr(u"303");
        phone.strLineId = Bstr(u"S");
        scenario_->Locator().AddLine(phone);
        LmTerminalInfo terminal;
        terminal.strDialableNumber = Bstr(u"403");
        scenario_->Locator().AddTerminal(terminal);
    }
    void TearDown() override
    {
        control_ = nullptr;
        for (Line* line : {&agent_, &customer_, &supervisor_, &third_}) {
            line->service->Unsubscribe();
            line->line = nullptr;
        }
        scenario_.reset();
    }
    // C calls A and A answers: A's call. The customer's side of the call takes its steps on
    // her own line after A's, so both are waited for before a test acts on either.
    ComPtr<ISwitchboardCall> Connect()
    {
        ComPtr<ISwitchboardCall> outgoing;
        EXPECT_EQ(customer_.line->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
        agent_.service->WaitUntil([](const auto& e) { return Has(e, "OnCallCreated"); });
        ComPtr<ISwitchboardCall> answered = agent_.service->LastCall();
        EXPECT_TRUE(answered);
        if (!answered) return nullptr;
        EXPECT_EQ(answered->Answer(), Platform::S_OK);
        EXPECT_TRUE(Testing::Eventually([&] { return Connected(answered.Get()) && Connected(outgoing.Get()); }));
        customer_call_ = outgoing;
        return answered;
    }
    // Disconnected or idle: a call never answered goes idle at once when it is dropped.
    static bool Ended(ISwitchboardCall* call)
    {
        return Testing::Eventually([&] {
            CCR_STATE state = CCR_STATE_UNKNOWN;
            return call->get_State(&state) != Platform::S_OK || (state & 0x300) != 0;
        });
    }
    static bool Connected(ISwitchboardCall* call)
    {
        CCR_STATE state = CCR_STATE_UNKNOWN;
        return call->get_State(&state) == Platform::S_OK && (state & 0x40) != 0;
    }
    static Bstr GuidOf(ISwitchboardCall* call)
    {
        Bstr guid;
        call->get_Guid(&guid);
        return guid;
    }
    // Sue's line control spies on the call: the spy call on her phone.
    ComPtr<ISwitchboardCall> StartSpying(ISwitchboardCall* call)
    {
        control_ = Portal::CreateSupervisorLineControl(Bstr(u"KELVO\\sue"));
        EXPECT_EQ(control_->Spy(Bstr(u"A"), GuidOf(call)), Platform::S_OK) << Testing::ErrorDescription();
        supervisor_.service->WaitUntil([](const auto& e) { return Has(e, "OnCallCreated"); });
        return supervisor_.service->LastCall();
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    Line agent_, customer_, supervisor_, third_;
    ComPtr<ISwitchboardCall> customer_call_;
    ComPtr<Portal::ISupervisorLine> control_;
};

TEST_F(CCPortalLineScenarioTest, InterceptOfATwoPartyCallTakesTheOtherPartysCallOnAVirtualLine)
{
    ComPtr<ISwitchboardCall> call = Connect();
    ASSERT_TRUE(call);
    control_ = Portal::CreateSupervisorLineControl(Bstr(u"KELVO\\sue"));
    EXPECT_EQ(control_->Intercept(Bstr(u"A"), GuidOf(call.Get())), Platform::S_OK) << Testing::ErrorDescription();
    // The supervisor's phone has the customer's call: it lands on S, and A's call is over.
    EXPECT_FALSE(supervisor_.service->WaitUntil([](const auto& e) { return Has(e, "OnCallCreated"); }).empty());
    EXPECT_TRUE(Has(supervisor_.service->Events(), "OnCallCreated"));
    // The customer's call moved away from her line, the agent's stays where it was.
    EXPECT_TRUE(Ended(customer_call_.Get()));
    // The PBX's own refusals come back as they are.
    EXPECT_EQ(control_->Intercept(Bstr(u"X"), GuidOf(call.Get())), Platform::E_INVALIDARG);
    EXPECT_EQ(control_->Intercept(Bstr(u"A"), Bstr(u"{00000000-0000-0000-0000-000000000000}")), Platform::E_INVALIDARG);
}

TEST_F(CCPortalLineScenarioTest, InALargerHubNoVirtualLinesCallIsTakenButTheAgentsOwn)
{
    ComPtr<ISwitchboardCall> call = Connect();
    ASSERT_TRUE(call);
    SwitchboardPlaceCallParams params{};
    ComPtr<ISwitchboardCall> added;
    ASSERT_EQ(call->NoHoldConference(Bstr(u"304"), &params, added.Put()), Platform::S_OK);
    third_.service->WaitUntil([](const auto& e) { return Has(e, "OnCallCreated"); });
    control_ = Portal::CreateSupervisorLineControl(Bstr(u"KELVO\\sue"));
    EXPECT_EQ(control_->Intercept(Bstr(u"A"), GuidOf(call.Get())), Platform::S_OK) << Testing::ErrorDescription();
    supervisor_.service->WaitUntil([](const auto& e) { return Has(e, "OnCallCreated"); });
    EXPECT_TRUE(Has(supervisor_.service->Events(), "OnCallCreated"));
    EXPECT_TRUE(Ended(call.Get()));
    EXPECT_TRUE(Connected(customer_call_.Get()));
}

TEST_F(CCPortalLineScenarioTest, ASpyCallIsMutedAndDroppedWhenTheAgentsCallGoesIdle)
{
    ComPtr<ISwitchboardCall> call = Connect();
    ASSERT_TRUE(call);
    ComPtr<ISwitchboardCall> spy = StartSpying(call.Get());
    ASSERT_TRUE(spy);
    Platform::VARIANT_BOOL mute = Platform::VARIANT_FALSE;
    EXPECT_EQ(spy->get_IsMute(&mute), Platform::S_OK);
    EXPECT_NE(mute, Platform::VARIANT_FALSE);
    // The agent's call ends: the PBX drops the listener too.
    ASSERT_EQ(call->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    ASSERT_EQ(customer_call_->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_TRUE(Has(supervisor_.service->WaitUntil([](const auto& e) { return Has(e, "OnCallDeleted"); }),
                    "OnCallDeleted"));
}

// The spy call goes first; it still counts in the hub, so the customer's call on her virtual
// line is not taken but the agent's: the supervisor's phone rings with the customer, who is
// connected once the supervisor answers.
TEST_F(CCPortalLineScenarioTest, InterceptWhileSpyingDropsTheSpyCallFirst)
{
    ComPtr<ISwitchboardCall> call = Connect();
    ASSERT_TRUE(call);
    ComPtr<ISwitchboardCall> spy = StartSpying(call.Get());
    ASSERT_TRUE(spy);
    EXPECT_EQ(control_->Intercept(Bstr(u"A"), GuidOf(call.Get())), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_TRUE(Ended(spy.Get()));
    // The spy call's drop is asked for first, but the PBX may end it after the taken call came.
    supervisor_.service->WaitUntil([](const auto& e) {
        std::size_t created = 0;
        for (const auto& x : e) created += x.rfind("OnCallCreated", 0) == 0;
        return created >= 2 && Has(e, "OnCallDeleted");
    });
    ComPtr<ISwitchboardCall> taken = supervisor_.service->LastCall();
    ASSERT_TRUE(taken);
    EXPECT_NE(GuidOf(taken.Get()).View(), GuidOf(spy.Get()).View());
    EXPECT_TRUE(Ended(call.Get()));
    ASSERT_EQ(taken->Answer(), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return Connected(taken.Get()) && Connected(customer_call_.Get()); }));
}

TEST_F(CCPortalLineScenarioTest, BargeInWhileSpyingDropsTheSpyCallAndConferencesASecondLater)
{
    ComPtr<ISwitchboardCall> call = Connect();
    ASSERT_TRUE(call);
    control_ = Portal::CreateSupervisorLineControl(Bstr(u"KELVO\\sue"));
    ASSERT_EQ(control_->Spy(Bstr(u"A"), GuidOf(call.Get())), Platform::S_OK) << Testing::ErrorDescription();
    supervisor_.service->WaitUntil([](const auto& e) { return Has(e, "OnCallCreated"); });
    std::atomic<bool> done{false};
    std::atomic<Platform::HRESULT> result{Platform::E_UNEXPECTED};
    std::thread bargeIn([&] {
        result = control_->BargeIn(Bstr(u"A"), GuidOf(call.Get()));
        done = true;
    });
    // The spy call goes first; the conference waits a second of the PBX's clock.
    EXPECT_TRUE(Has(supervisor_.service->WaitUntil([](const auto& e) { return Has(e, "OnCallDeleted"); }),
                    "OnCallDeleted"));
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(Testing::Eventually([&] {
        scenario_->Clock().advance(std::chrono::milliseconds(100));
        return done.load();
    }));
    bargeIn.join();
    EXPECT_EQ(result, Platform::S_OK) << Testing::ErrorDescription();
    const auto events = supervisor_.service->WaitUntil([](const auto& e) {
        std::size_t created = 0;
        for (const auto& x : e) created += x.rfind("OnCallCreated", 0) == 0;
        return created >= 2;
    });
    ComPtr<ISwitchboardCall> conference = supervisor_.service->LastCall();
    ASSERT_TRUE(conference);
    Platform::VARIANT_BOOL mute = Platform::VARIANT_TRUE;
    EXPECT_TRUE(Testing::Eventually([&] { return conference->get_IsMute(&mute) == Platform::S_OK && !mute; }));
}

TEST_F(CCPortalLineScenarioTest, ABargeInCallHeldBeforeItConnectsIsTakenOffHoldAndALaterChangeUnmutesIt)
{
    ComPtr<ISwitchboardCall> call = Connect();
    ASSERT_TRUE(call);
    control_ = Portal::CreateSupervisorLineControl(Bstr(u"KELVO\\sue"));
    ASSERT_EQ(control_->BargeIn(Bstr(u"A"), GuidOf(call.Get())), Platform::S_OK) << Testing::ErrorDescription();
    supervisor_.service->WaitUntil([](const auto& e) { return Has(e, "OnCallCreated"); });
    ComPtr<ISwitchboardCall> conference = supervisor_.service->LastCall();
    ASSERT_TRUE(conference);
    auto state = [&] {
        CCR_STATE s = CCR_STATE_UNKNOWN;
        conference->get_State(&s);
        return s;
    };
    // Held while it is not yet connected: the control takes it off hold.
    ASSERT_EQ(state() & 0x40, 0) << std::hex << state();
    ASSERT_EQ(conference->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return (state() & 0x80) == 0; })) << std::hex << state();
    EXPECT_TRUE(Testing::Eventually([&] { return Connected(conference.Get()); })) << std::hex << state();
    // Muted once connected, it is unmuted at its next change of state; held now, after it
    // connected, it stays held.
    ASSERT_EQ(conference->Mute(Platform::VARIANT_TRUE), Platform::S_OK);
    ASSERT_EQ(conference->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    Platform::VARIANT_BOOL mute = Platform::VARIANT_TRUE;
    EXPECT_TRUE(Testing::Eventually([&] { return conference->get_IsMute(&mute) == Platform::S_OK && !mute; }));
    EXPECT_TRUE(Testing::Eventually([&] { return (state() & 0x80) != 0; })) << std::hex << state();
}

} // namespace
} // namespace KELvo::Acd::Tests
