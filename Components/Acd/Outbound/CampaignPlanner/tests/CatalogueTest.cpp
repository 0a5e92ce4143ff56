// The catalogue of campaigns and the campaign's control members over the live distributor:
// which queues are campaigns, how one is added and removed, the agents offered to
// campaigns, personal campaigns, starting, stopping and terminating.
#include "Components/Acd/Outbound/CampaignPlanner/tests/CampaignPlannerFixture.h"

namespace KELvo::Outbound::Planner::Tests {
namespace {

// An administrator session whose queue deletion the distributor refuses as it refuses a
// queue that still holds requests; everything else is the live session's.
class CRefusingAdministrator final
    : public Platform::ComObject<CRefusingAdministrator, Platform::DispatchImpl<IACDAdministratorSession>> {
public:
    // Takes over the live session, to which every member but DeleteQueue is forwarded.
    explicit CRefusingAdministrator(ComPtr<IACDAdministratorSession> inner) : inner_(std::move(inner)) {}
    HRESULT get_SupervisorSession(IACDSupervisorSession** s) override { return inner_->get_SupervisorSession(s); }
    HRESULT AddAgent(IACDQueue* q, const Bstr& l, IACDAgent** a) override { return inner_->AddAgent(q, l, a); }
    HRESULT RemoveAgent(IACDQueue* q, IACDAgent* a) override { return inner_->RemoveAgent(q, a); }
    HRESULT CreateQueue(const Bstr& n, const Bstr& i, IACDQueue** q) override { return inner_->CreateQueue(n, i, q); }
    // Answers without asking the live session, so the queue stays as it was at the moment of the
    // refusal. The cast is needed because the constant is too large for a signed 32-bit number.
    HRESULT DeleteQueue(IACDQueue*) override { return static_cast<HRESULT>(0x8005090D); }
    HRESULT CreateWorkstation(const Bstr& n, const Bstr& a, IACDWorkstation** w) override
    {
        return inner_->CreateWorkstation(n, a, w);
    }
    HRESULT DeleteWorkstation(IACDWorkstation* w) override { return inner_->DeleteWorkstation(w); }
    HRESULT CreateAgent(const Bstr& l, const Bstr& d, IACDAgent** a) override { return inner_->CreateAgent(l, d, a); }
    HRESULT DeleteAgent(IACDAgent* a) override { return inner_->DeleteAgent(a); }
    HRESULT CreateAgent2(const Bstr& l, const Bstr& d, const Bstr& q, IACDAgent** a) override
    {
        return inner_->CreateAgent2(l, d, q, a);
    }

private:
    ComPtr<IACDAdministratorSession> inner_;
};

// A live connection in all but the administrator session it opens. Queues, agents and supervisor
// sessions come from the inner connection unchanged, so work done through this one is visible to
// the case's ordinary objects.
class CRefusingConnection final
    : public Platform::ComObject<CRefusingConnection, Platform::DispatchImpl<IACDConnection>> {
public:
    // The inner connection is made by calling the live creator directly. While this class is
    // registered under the connection's class identifier, asking COM for that identifier would
    // lead back to this constructor without end.
    CRefusingConnection() { CheckComResult(CreateLiveConnection(nullptr, Acd::IID_IACDConnection, inner_.PutVoid())); }
    // Has the same form as CreateLiveConnection, so either can be given to RegisterClassObject.
    static HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        return CreateInstance(outer, riid, ppv);
    }
    // Opens the live session first and wraps it. A failure is passed on as it is and leaves the
    // output untouched; on success Detach hands the wrapper's reference to the caller.
    HRESULT OpenAdministratorSession(IACDAdministratorSession** s) override
    {
        ComPtr<IACDAdministratorSession> inner;
        if (HRESULT hr = inner_->OpenAdministratorSession(inner.Put()); Platform::FAILED(hr)) return hr;
        *s = CRefusingAdministrator::Make(std::move(inner)).Detach();
        return S_OK;
    }
    HRESULT OpenSupervisorSession(IACDSupervisorSession** s) override { return inner_->OpenSupervisorSession(s); }
    // The queue handed out is the live one, so stopping it or clearing its requests takes real
    // effect even through this connection.
    HRESULT GetQueueByID(const Bstr& a, IACDQueue** b) override { return inner_->GetQueueByID(a, b); }
    HRESULT GetAgentByLoginName(const Bstr& a, IACDAgent** b) override { return inner_->GetAgentByLoginName(a, b); }
    HRESULT GetCustomerSessionByID(const Bstr& a, IACDCustomerSession** b) override
    {
        return inner_->GetCustomerSessionByID(a, b);
    }
    HRESULT GetAgentSessionByID(const Bstr& a, IACDAgentSession** b) override { return inner_->GetAgentSessionByID(a, b); }
    HRESULT GetWorkstationByName(const Bstr& a, IACDWorkstation** b) override { return inner_->GetWorkstationByName(a, b); }
    HRESULT RestoreAgentSessions(const Bstr& a, IACDAgentSessionCollection** b) override
    {
        return inner_->RestoreAgentSessions(a, b);
    }
    HRESULT RestoreCustomerSessions(const Bstr& a, IACDCustomerSessionCollection** b) override
    {
        return inner_->RestoreCustomerSessions(a, b);
    }
    HRESULT RegisterCustomState(const Bstr& a, ACDObjectsType b, const Bstr& c, std::int32_t* d) override
    {
        return inner_->RegisterCustomState(a, b, c, d);
    }
    HRESULT GetStateName(std::int32_t a, ACDObjectsType b, Bstr* c) override { return inner_->GetStateName(a, b, c); }
    HRESULT GetRegisteredStates(ACDObjectsType a, Variant* b) override { return inner_->GetRegisteredStates(a, b); }
    HRESULT GetStateDisplayName(std::int32_t a, ACDObjectsType b, Bstr* c) override
    {
        return inner_->GetStateDisplayName(a, b, c);
    }
    HRESULT GetRegisteredStates2(ACDObjectsType a, Variant* b) override { return inner_->GetRegisteredStates2(a, b); }
    HRESULT get_Statistics(IACDRuntimeStatistics** a) override { return inner_->get_Statistics(a); }
    HRESULT get_Property(const Bstr& a, Variant* b) override { return inner_->get_Property(a, b); }
    HRESULT put_Property(const Bstr& a, const Variant* b) override { return inner_->put_Property(a, b); }
    HRESULT CreateSessionParameters(const Bstr& a, const Bstr& b, const Bstr& c, Platform::VARIANT_BOOL d,
                                    IACDSessionCreationParameters** e) override
    {
        return inner_->CreateSessionParameters(a, b, c, d, e);
    }
    HRESULT get_Properties(IACDProperties** a) override { return inner_->get_Properties(a); }
    HRESULT Shutdown() override { return inner_->Shutdown(); }

private:
    ComPtr<IACDConnection> inner_;
};

class CatalogueTest : public CampaignPlannerTest {
protected:
    // 2 is neither of the two VARIANT_BOOL values. If the getter fails, the expectation reports it
    // and the answer is true, so a check for a stopped campaign fails as well.
    static bool Started(ZEZOutboundCampaign* campaign)
    {
        Platform::VARIANT_BOOL started = 2;
        EXPECT_EQ(campaign->get_IsStarted(&started), S_OK);
        return started != Platform::VARIANT_FALSE;
    }
    // Looks the queue up and counts its sessions afresh on each call, which lets a case poll it.
    // -1 stands for no count obtained, so a failed read is not taken for an empty queue.
    std::int32_t Waiting(const char16_t* id)
    {
        ComPtr<IACDCustomerSessionCollection> sessions;
        EXPECT_EQ(Queue(id)->get_Sessions(sessions.Put()), S_OK);
        std::int32_t count = -1;
        if (sessions) EXPECT_EQ(sessions->get_Count(&count), S_OK);
        return count;
    }
    // The identifiers in the order the catalogue gives them. An element that is not a campaign
    // adds an empty string instead of being skipped, so it shows up in the comparison.
    std::vector<std::string> CampaignIds()
    {
        Variant all;
        EXPECT_EQ(planner->get_Campaigns(&all), S_OK);
        std::vector<std::string> ids;
        for (const Variant& v : Elements(all)) {
            Bstr id;
            if (auto c = As<ZEZOutboundCampaign>(v)) c->get_CampaignID(&id);
            ids.push_back(id.Utf8());
        }
        return ids;
    }
};

// Follows one campaign from its creation to its removal beside an inbound queue, which the
// catalogue must neither list, find nor remove.
TEST_P(CatalogueTest, CampaignsAreTheOutboundQueues)
{
    ComPtr<IACDQueue> inbound;
    // The name is SALES and the identifier Inbound. The refused campaign below is called Sales
    // with the identifier Sales, so only the name can clash, and only when case is ignored.
    ASSERT_EQ(admin->CreateQueue(Bstr(u"SALES"), Bstr(u"Inbound"), inbound.Put()), S_OK);
    auto sales = AddCampaign(u"Spring", u"Spring");
    ASSERT_TRUE(sales);
    // A new campaign is stopped and of type Outbound.
    EXPECT_FALSE(Started(sales.Get()));
    ACDQueueType type = ACDQueueType_Inbound;
    // Asks the distributor's queue rather than the campaign object, to see the type that was
    // really set.
    ASSERT_EQ(Queue(u"Spring")->get_QueueType(&type), S_OK);
    EXPECT_EQ(type, ACDQueueType_Outbound);

    // A name any queue has, in any case, is refused without error information.
    ComPtr<ZEZOutboundCampaign> refused;
    EXPECT_EQ(planner->AddCampaign(Bstr(u"Sales"), Bstr(u"Sales"), refused.Put()), static_cast<HRESULT>(0x80050904));
    EXPECT_EQ(Outbound::Tests::Description(), "");
    EXPECT_FALSE(refused);

    EXPECT_EQ(CampaignIds(), std::vector<std::string>{"Spring"});
    ComPtr<ZEZOutboundCampaign> found;
    // Two failures are kept apart: a queue that exists but is no campaign gives E_INVALIDARG,
    // while an identifier that no queue has gives the error code expected further down.
    EXPECT_EQ(planner->GetCampaignByID(Bstr(u"Inbound"), found.Put()), Platform::E_INVALIDARG);
    ASSERT_EQ(planner->GetCampaignByID(Bstr(u"Spring"), found.Put()), S_OK);
    Bstr name;
    // The name is put through one object and read through the other, so it has to live in the
    // queue and not in the campaign object.
    ASSERT_EQ(found->put_DisplayName(Bstr(u"Spring sale")), S_OK);
    ASSERT_EQ(sales->get_DisplayName(&name), S_OK);
    EXPECT_EQ(name.Utf8(), "Spring sale") << "two objects of one queue agree";
    EXPECT_EQ(planner->GetCampaignByID(Bstr(u"Nowhere"), found.Put()), static_cast<HRESULT>(0x80050905));

    // Removing: an inbound queue is no campaign; a campaign goes with its requests.
    EXPECT_EQ(planner->RemoveCampaign(Bstr(u"Inbound")), Platform::E_INVALIDARG);
    EXPECT_EQ(Outbound::Tests::Description(), "Assertion failed - IsCampaign(pQueue)");
    ComPtr<ZEZOutboundCampaignRequest> request;
    // The request is added first so that the removal has something to clear; a queue that still
    // holds requests is one the distributor refuses to delete.
    ASSERT_EQ(sales->AddRequest(Bstr(u"5551000"), Bstr(), Bstr(), request.Put()), S_OK) << Outbound::Tests::Description();
    ASSERT_EQ(planner->RemoveCampaign(Bstr(u"Spring")), S_OK) << Outbound::Tests::Description();
    EXPECT_TRUE(CampaignIds().empty());
}

// Removal stops the campaign before it deletes the queue, and the stop is not undone when the
// deletion fails. The refusal comes from a connection put in place of the live one for a single
// catalogue.
TEST_P(CatalogueTest, ARefusedRemovalLeavesTheCampaignStopped)
{
    auto campaign = AddCampaign(u"Autumn", u"Autumn");
    ASSERT_TRUE(campaign);
    // The campaign must be running here, or finding it stopped at the end would prove nothing, as
    // a new campaign is stopped anyway.
    ASSERT_EQ(campaign->Start(), S_OK);
    EXPECT_TRUE(Started(campaign.Get()));
    // A catalogue whose distributor refuses the deletion.
    Platform::CoRevokeClassObject(connectionCookie_);
    // The old registration is revoked first, because its cookie is overwritten here. The swap
    // lasts only while the catalogue is made: that one gets the refusing connection, and the live
    // creator is back before anything else asks for one.
    Acd::Tests::RegisterClassObject(Acd::CLSID_ACDConnection, &CRefusingConnection::Create, &connectionCookie_);
    auto refusing = CCampaignManager::Make();
    Platform::CoRevokeClassObject(connectionCookie_);
    // The cookie now belongs to the live registration again, which is the one TearDown has to
    // revoke.
    Acd::Tests::RegisterClassObject(Acd::CLSID_ACDConnection, &CreateLiveConnection, &connectionCookie_);
    // The distributor's code comes out of RemoveCampaign unchanged.
    EXPECT_EQ(refusing->RemoveCampaign(Bstr(u"Autumn")), static_cast<HRESULT>(0x8005090D));
    // Read through the campaign made by the ordinary catalogue: both catalogues work on the same
    // live queue.
    EXPECT_FALSE(Started(campaign.Get()));
    EXPECT_EQ(CampaignIds(), std::vector<std::string>{"Autumn"});
}

// Checks which agents are offered and in what form, then how the personal queue that comes with an
// agent is reached.
TEST_P(CatalogueTest, AgentsOfferedToCampaigns)
{
    Variant agents;
    ASSERT_EQ(planner->get_Agents(&agents), S_OK);
    // With no agents the answer is still an array, only without elements, so callers need no
    // special case for an empty variant.
    EXPECT_EQ(agents.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
    EXPECT_TRUE(Elements(agents).empty());

    ComPtr<IACDAgent> made;
    ASSERT_EQ(admin->CreateAgent(Bstr(u"KELVO\\bea"), Bstr(u"Bea"), made.Put()), S_OK);
    // This agent is missing from the expected result below, while the two others are offered.
    ASSERT_EQ(admin->CreateAgent(Bstr(u"KELVO\\Autoinformer1"), Bstr(u"IVR"), made.Put()), S_OK);
    ASSERT_EQ(admin->CreateAgent2(Bstr(u"agent7"), Bstr(u"Agent Seven"), Bstr(u"Personal7"), made.Put()), S_OK);
    ASSERT_EQ(planner->get_Agents(&agents), S_OK);
    std::vector<std::string> pairs;
    for (const Variant& v : Elements(agents)) pairs.push_back(v.Str().Utf8());
    // Display names and logins are separate elements of one flat array, so two agents give four
    // strings. They are sorted to make the order of the agents irrelevant; capitals sort before
    // small letters, which puts agent7 last.
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::string>{"Agent Seven", "Bea", "KELVO\\bea", "agent7"}));

    // The personal campaign of an agent is its personal queue; its checker is the agent's.
    ComPtr<ZEZOutboundCampaign> personal;
    ASSERT_EQ(planner->GetPersonalCampaign(Bstr(u"agent7"), personal.Put()), S_OK) << Outbound::Tests::Description();
    Bstr id;
    ASSERT_EQ(personal->get_CampaignID(&id), S_OK);
    EXPECT_EQ(id.Utf8(), "Personal7");
    ComPtr<ZEZOutboundCampaign> none;
    // The same queue has two answers: it is a campaign when asked for by its agent's login, but
    // not by its identifier, because its type is personal and not outbound.
    EXPECT_EQ(planner->GetCampaignByID(Bstr(u"Personal7"), none.Put()), Platform::E_INVALIDARG);
}

// Goes through a campaign's members on one queue: agents, starting and stopping, termination with
// requests waiting, the call limit and the statistics.
TEST_P(CatalogueTest, ControlMembers)
{
    auto campaign = AddCampaign(u"Winter", u"Winter");
    ASSERT_TRUE(campaign);
    ComPtr<IACDAgent> agent;
    // The agent must exist in the distributor before the campaign can take it by login.
    ASSERT_EQ(admin->CreateAgent(Bstr(u"bea"), Bstr(u"Bea"), agent.Put()), S_OK);
    ASSERT_EQ(campaign->AddAgent(Bstr(u"bea")), S_OK) << Outbound::Tests::Description();
    Variant logins;
    ASSERT_EQ(campaign->get_Agents(&logins), S_OK);
    ASSERT_EQ(Elements(logins).size(), 1u);
    EXPECT_EQ(Elements(logins)[0].Str().Utf8(), "bea");
    ASSERT_EQ(campaign->RemoveAgent(Bstr(u"bea")), S_OK);
    ASSERT_EQ(campaign->get_Agents(&logins), S_OK);
    EXPECT_TRUE(Elements(logins).empty());
    // Only failure is required for an unknown login; the case does not bind the code to a
    // particular error.
    EXPECT_NE(campaign->RemoveAgent(Bstr(u"nobody")), S_OK);

    ASSERT_EQ(campaign->Start(), S_OK);
    ASSERT_EQ(campaign->Stop(), S_OK);
    EXPECT_FALSE(Started(campaign.Get()));
    EXPECT_EQ(campaign->get_IsStarted(nullptr), Platform::E_INVALIDARG);

    // Terminating a stopped campaign still clears its requests.
    for (const char16_t* number : {u"5552001", u"5552002"}) {
        ComPtr<ZEZOutboundCampaignRequest> request;
        // A stopped campaign accepts requests. The fixture's LoadStoppedQueues setting keeps them
        // loaded, so both are counted below although nothing is started.
        ASSERT_EQ(campaign->AddRequest(Bstr(number), Bstr(), Bstr(), request.Put()), S_OK) << Outbound::Tests::Description();
    }
    EXPECT_EQ(Waiting(u"Winter"), 2);
    ASSERT_EQ(campaign->Terminate(), S_OK);
    // The count is polled because the requests may still be leaving the queue when Terminate
    // returns.
    EXPECT_TRUE(::Testing::Eventually([&] { return Waiting(u"Winter") == 0; }));
    EXPECT_FALSE(Started(campaign.Get()));

    ASSERT_EQ(campaign->put_SimultaneousCallsLimit(7), S_OK);
    std::int32_t limit = 0;
    ASSERT_EQ(campaign->get_SimultaneousCallsLimit(&limit), S_OK);
    EXPECT_EQ(limit, 7);
    Variant statistics;
    ASSERT_EQ(campaign->get_Statistics(&statistics), S_OK);
    EXPECT_TRUE(statistics.IsArray());
}

// Runs each case of the suite once for each of the two database backends.
KELVO_ACD_ON_BOTH_BACKENDS(CatalogueTest);

} // namespace
} // namespace KELvo::Outbound::Planner::Tests
