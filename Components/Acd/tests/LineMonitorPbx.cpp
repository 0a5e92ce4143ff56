#include "Components/Acd/tests/LineMonitorPbx.h"

#include "Components/Acd/CCPortal/SupervisorLine.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Locus/KELvoLocus.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

namespace KELvo::Acd::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Testing::CServiceStandIn;

namespace {

std::size_t Count(const std::vector<std::string>& events, const std::string& event)
{
    std::size_t n = 0;
    // Matches by prefix: "OnCall" counts an entry "OnCallCreated", and an empty string counts
    // every entry.
    for (const auto& e : events) n += e.rfind(event, 0) == 0;
    return n;
}

} // namespace

struct CLineMonitorPbx::Impl {
    // Declared first so that it is destroyed last, after the pointers below are released.
    Testing::SwitchboardScenario scenario;
    ComPtr<CVirtualLine> agent, customer, supervisor;
    ComPtr<CServiceStandIn> agentService = CServiceStandIn::Make(), supervisorService = CServiceStandIn::Make();
    ComPtr<ISwitchboardCall> customerCall, agentCall;
};

CLineMonitorPbx::CLineMonitorPbx() : impl_(new Impl)
{
    Impl& p = *impl_;
    p.agent = p.scenario.AddLine(u"A", u"301");
    p.customer = p.scenario.AddLine(u"C", u"302");
    p.supervisor = p.scenario.AddLine(u"S", u"303");
    p.scenario.Load();
    p.agentService->Subscribe(p.agent.Get());
    p.agentService->Wait(2);
    p.supervisorService->Subscribe(p.supervisor.Get());
    p.supervisorService->Wait(2);
    LmUserInfo user;
    user.strUserId = Bstr(u"S-1-5-21-1-2-3-2001");
    user.strLogonName = Bstr(u"KELVO\\sue");
    user.strDialableAddress = Bstr(u"203");
    // 303 joins the records: it is this user's proxy, the number of locator line S and the number
    // of the scenario's supervisor line.
    user.strProxy = Bstr(u"303");
    user.strTerminal = Bstr(u"403");
    p.scenario.Locator().AddUser(user);
    LmLineInfo phone;
    phone.Kind = LMLK_INTERNAL_LINE;
    phone.strDialableNumber = Bstr(u"303");
    phone.strLineId = Bstr(u"S");
    p.scenario.Locator().AddLine(phone);
    LmTerminalInfo terminal;
    terminal.strDialableNumber = Bstr(u"403");
    p.scenario.Locator().AddTerminal(terminal);
}

CLineMonitorPbx::~CLineMonitorPbx()
{
    // Calls are released first, then the subscriptions end while the lines are still held.
    impl_->agentCall = nullptr;
    impl_->customerCall = nullptr;
    impl_->agentService->Unsubscribe();
    impl_->supervisorService->Unsubscribe();
    impl_->agent = nullptr;
    impl_->customer = nullptr;
    impl_->supervisor = nullptr;
}

std::u16string CLineMonitorPbx::ConnectAgentCall()
{
    Impl& p = *impl_;
    // EXPECT_EQ records a failure but does not stop the method; an empty string tells the caller
    // that no call was connected.
    EXPECT_EQ(p.customer->PlaceCall(Bstr(u"301"), nullptr, p.customerCall.Put()), Platform::S_OK);
    p.agentService->WaitUntil([](const auto& e) { return Count(e, "OnCallCreated") > 0; });
    p.agentCall = p.agentService->LastCall();
    if (!p.agentCall || p.agentCall->Answer() != Platform::S_OK) return {};
    if (!Testing::Eventually([&] {
            CCR_STATE state = CCR_STATE_UNKNOWN;
            p.agentCall->get_State(&state);
            // Tests a single bit, so 0x41 passes and 0x21 does not.
            return (state & 0x40) != 0;
        }))
        return {};
    Bstr guid;
    p.agentCall->get_Guid(&guid);
    return std::u16string(guid.View());
}

std::size_t CLineMonitorPbx::WaitOnSupervisorLine(const std::string& event, std::size_t n)
{
    // Counts again in the list the wait returns, so the result can exceed n.
    return Count(impl_->supervisorService->WaitUntil([&](const auto& e) { return Count(e, event) >= n; }), event);
}

std::size_t CLineMonitorPbx::OnSupervisorLine(const std::string& event)
{
    return Count(impl_->supervisorService->Events(), event);
}

void CLineMonitorPbx::Advance(std::chrono::milliseconds step) { impl_->scenario.Clock().advance(step); }

void CLineMonitorPbx::MovePhoneSetOffThePbx()
{
    // Only the locator changes: 303 now leads to line id Z, which the constructor never added to
    // the scenario, while the user record still names 303.
    impl_->scenario.Locator().RemoveLine(u"S");
    LmLineInfo phone;
    phone.Kind = LMLK_INTERNAL_LINE;
    phone.strDialableNumber = Bstr(u"303");
    phone.strLineId = Bstr(u"Z");
    impl_->scenario.Locator().AddLine(phone);
}

std::int32_t CLineMonitorPbx::NewLineControl()
{
    try {
        // The result is discarded; only ComError becomes a return code, and other exceptions reach
        // the caller.
        Portal::CreateSupervisorLineControl(Bstr(u"KELVO\\sue"));
        return Platform::S_OK;
    } catch (const ComError& e) {
        return e.Error();
    }
}

} // namespace KELvo::Acd::Tests
