// The agent control's line operations through the agents monitor, with a live distributor
// and a virtual PBX: a supervisor's controls share her one line control, and a request the
// distributor does not know, or one without its call's line, is refused before the PBX is
// asked.
#include "Components/Acd/CCPortal/AgentControl.h"
#include "Components/Acd/tests/LineMonitorPbx.h"
#include "Components/Acd/tests/PortalFacadeFixture.h"
#include "Testing/ErrorText.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace KELvo::Acd::Tests {
namespace {

// The request of the agent's call is in the distributor's queue Sales.
class CCPortalLineMonitorTest : public PortalFacadeFixture {
protected:
    void SetUp() override
    {
        PortalFacadeFixture::SetUp();
        ASSERT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection_.PutVoid()), Platform::S_OK);
        ComPtr<IACDAdministratorSession> admin;
        ASSERT_EQ(connection_->OpenAdministratorSession(admin.Put()), Platform::S_OK);
        ASSERT_EQ(admin->CreateQueue(Bstr(u"Sales"), Bstr(), queue_.Put()), Platform::S_OK);
        pbx_ = std::make_unique<CLineMonitorPbx>();
    }
    void TearDown() override
    {
        // A listed request is its queue's until closed.
        if (request_) request_->Close();
        request_ = nullptr;
        queue_ = nullptr;
        connection_ = nullptr;
        pbx_.reset();
        PortalFacadeFixture::TearDown();
    }
    static ComPtr<Portal::CAgentControl> MakeControl()
    {
        auto control = Portal::CAgentControl::Make();
        control->Initialize(Bstr(u"KELVO\\sue"));
        return control;
    }
    // A request listed in the queue; with the call's line and GUID when a line is given.
    Bstr OpenRequest(const char16_t* line, const std::u16string& call)
    {
        EXPECT_EQ(queue_->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_FALSE, request_.Put()), Platform::S_OK);
        if (!request_) return Bstr();
        if (line) {
            const Platform::Variant lineName{Bstr(line)}, callId{Bstr(call)};
            EXPECT_EQ(request_->put_Property(Bstr(u"CallParentLine"), &lineName), Platform::S_OK);
            EXPECT_EQ(request_->put_Property(Bstr(u"CallGUID"), &callId), Platform::S_OK);
        }
        // Listed in its queue, where the distributor finds it by its id.
        ComPtr<IACDSessionManager> manager;
        EXPECT_EQ(request_->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        if (manager) EXPECT_EQ(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
        Bstr id;
        EXPECT_EQ(request_->get_SessionID(&id), Platform::S_OK);
        return id;
    }

    std::unique_ptr<CLineMonitorPbx> pbx_;
    ComPtr<IACDConnection> connection_;
    ComPtr<IACDQueue> queue_;
    ComPtr<IACDCustomerSession> request_;
};

TEST_P(CCPortalLineMonitorTest, ARequestTheDistributorDoesNotKnowOrWithoutItsLineIsRefused)
{
    auto control = MakeControl();
    const Bstr bare = OpenRequest(nullptr, {});
    using Operation = Platform::HRESULT (Portal::CAgentControl::*)(const Bstr&, const Bstr&);
    struct Case {
        const char* what;
        Bstr request;
        Platform::HRESULT error;
        const char* description;
    };
    const Case cases[] = {
        {"an unknown request", Bstr(u"{11111111-2222-3333-4444-555555555555}"), static_cast<Platform::HRESULT>(0x80050905),
         nullptr},
        {"a request without its call's line", bare, Platform::E_FAIL, "Assertion failed - bstrRequestLine.Length()"},
    };
    const std::pair<const char*, Operation> operations[] = {
        {"Intercept", &Portal::CAgentControl::Intercept},
        {"BargeIn", &Portal::CAgentControl::BargeIn},
        {"Spy", &Portal::CAgentControl::Spy},
    };
    for (const auto& [name, operation] : operations) {
        for (const Case& c : cases) {
            EXPECT_EQ(((*control).*operation)(Bstr(u"ann"), c.request), c.error) << name << ", " << c.what;
            if (c.description) EXPECT_EQ(Testing::ErrorDescription(), c.description) << name << ", " << c.what;
        }
    }
    EXPECT_EQ(pbx_->OnSupervisorLine("OnCallCreated"), 0u) << "nothing reached the supervisor's phone";
    control = nullptr;
}

TEST_P(CCPortalLineMonitorTest, ControlsOfOneSupervisorShareHerLineControl)
{
    const std::u16string call = pbx_->ConnectAgentCall();
    ASSERT_FALSE(call.empty());
    const Bstr request = OpenRequest(u"A", call);
    auto spying = MakeControl();
    auto other = MakeControl();
    ASSERT_EQ(spying->Spy(Bstr(u"ann"), request), Platform::S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(pbx_->WaitOnSupervisorLine("OnCallCreated", 1), 1u);

    // Her phone set leaves line S for one the PBX lacks: no new line control could be made,
    // and the other control's barge-in works on hers, dropping the spy call first and
    // conferencing her in a second later.
    pbx_->MovePhoneSetOffThePbx();
    EXPECT_EQ(pbx_->NewLineControl(), Platform::E_INVALIDARG);
    std::atomic<bool> done{false};
    std::atomic<Platform::HRESULT> result{Platform::E_UNEXPECTED};
    std::thread bargeIn([&] {
        result = other->BargeIn(Bstr(u"ann"), request);
        done = true;
    });
    EXPECT_EQ(pbx_->WaitOnSupervisorLine("OnCallDeleted", 1), 1u);
    EXPECT_TRUE(Testing::Eventually([&] {
        pbx_->Advance(std::chrono::milliseconds(100));
        return done.load();
    }));
    bargeIn.join();
    EXPECT_EQ(result, Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(pbx_->WaitOnSupervisorLine("OnCallCreated", 2), 2u);
    spying = nullptr;
    other = nullptr;
}

KELVO_ACD_ON_BOTH_BACKENDS(CCPortalLineMonitorTest);

} // namespace
} // namespace KELvo::Acd::Tests
