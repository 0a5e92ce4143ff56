// Requests entering a campaign: AddRequest and ImportRequests with the number check against
// the outbound module's do-not-call lists on the distributor database and the translator's
// rating for the campaign's user (the system user, or a personal campaign's agent), and the
// names an import may not give values of its own.
#include "Components/Acd/Outbound/CampaignPlanner/tests/CampaignPlannerFixture.h"

namespace KELvo::Outbound::Planner::Tests {
namespace {

class ImportTest : public CampaignPlannerTest {
protected:
    void SetUp() override
    {
        CampaignPlannerTest::SetUp();
        if (HasFatalFailure()) return;
        campaign = AddCampaign(u"Import", u"Import");
        ASSERT_TRUE(campaign);
        // The campaign dials with a prefix and against one list.
        auto list = AddList(u"{11111111-2222-3333-4444-555555555555}", u"5557777");
        ComPtr<ZEZOutboundCampaignProperties> settings;
        ASSERT_EQ(campaign->get_Properties(settings.Put()), S_OK);
        ASSERT_EQ(settings->put_PhoneNumberPrefix(Bstr(u"9")), S_OK);
        ASSERT_EQ(settings->put_InitialPriority(44), S_OK);
        ASSERT_EQ(settings->AddDNCList(list.Get()), S_OK);
        ASSERT_EQ(settings->ApplyChanges(), S_OK);
    }
    void TearDown() override
    {
        campaign.Reset();
        CampaignPlannerTest::TearDown();
    }
    static Variant Texts(std::initializer_list<const char16_t*> texts)
    {
        std::vector<Variant> items;
        for (const char16_t* t : texts) items.emplace_back(Bstr(t));
        return ArrayOf(std::move(items));
    }
    HRESULT Import(const Variant& phones, const Variant& customers, const Variant& names, const Variant& values)
    {
        return campaign->ImportRequests(&phones, &customers, &names, &values);
    }
    // The open requests of the campaign's queue, counted in the database (imported ones rest
    // there until they are loaded).
    std::int64_t Stored()
    {
        auto rows =
            Look().Query("SELECT COUNT(*) FROM ACD_CustomerSession WHERE QueueID = 'Import' AND SessionEnd IS NULL");
        return rows.Empty() ? -1 : rows[0][0].AsInt64();
    }
    Variant Property(ZEZOutboundCampaignRequest* request, const char16_t* name)
    {
        Variant value;
        EXPECT_EQ(request->get_Property(Bstr(name), &value), S_OK);
        return value;
    }

    ComPtr<ZEZOutboundCampaign> campaign;
};

TEST_P(ImportTest, AddRequestChecksTheNumbersFirst)
{
    const struct {
        const char16_t* phones;
        HRESULT hr;
    } cases[] = {
        {u"", E_CANNOT_DIAL_NUMBER_NUMBER_EMPTY},
        {u"5551;;5552", E_CANNOT_DIAL_NUMBER_NUMBER_EMPTY},
        {u"555x", E_CANNOT_DIAL_NUMBER_INVALID_SYMBOL_FOUND},
        // The list holds the number as written, without the prefix.
        {u"5551;5557777", E_CANNOT_DIAL_DNC_NUMBER},
        {u"666", E_CANNOT_DIAL_NUMBER_INVALID_PHONE_NUMBER},
    };
    translator->ratings[u"9666"] = 4;
    for (const auto& c : cases) {
        ComPtr<ZEZOutboundCampaignRequest> request;
        EXPECT_EQ(campaign->AddRequest(Bstr(c.phones), Bstr(u"x"), Bstr(u"y"), request.Put()), c.hr)
            << Bstr(c.phones).Utf8();
        EXPECT_FALSE(request);
    }
    // Refused at the list, the dial plan was never asked; the prefix goes before each number.
    EXPECT_EQ(Asked(), std::vector<std::string>{systemSid + " 9666"});

    // Two numbers, the same one twice: one request, each distinct number rated once.
    ComPtr<ZEZOutboundCampaignRequest> request;
    ASSERT_EQ(campaign->AddRequest(Bstr(u"5558001;5558001;"), Bstr(), Bstr(), request.Put()), S_OK)
        << Outbound::Tests::Description();
    EXPECT_EQ(Asked().back(), systemSid + " 95558001");
    EXPECT_EQ(Asked().size(), 2u);
    // Neither an empty customer nor an empty name is stored; the priority is the campaign's.
    EXPECT_TRUE(Property(request.Get(), u"DisplayName").IsEmpty());
    EXPECT_EQ(Property(request.Get(), u"PhoneNumber").Str().Utf8(), "5558001;5558001;");
    Variant priority = Property(request.Get(), u"Priority");
    ASSERT_EQ(Platform::ChangeType(priority, priority, Platform::VT_I4), S_OK);
    EXPECT_EQ(priority.I4(), 44);
    Bstr customer;
    ASSERT_EQ(request->get_CustomerID(&customer), S_OK);
    EXPECT_TRUE(customer.View().empty());
}

TEST_P(ImportTest, ImportKeepsTheRowsThatPass)
{
    // Three phones, two customers: the third row is left out, the refused one too.
    EXPECT_EQ(Import(Texts({u"5559001", u"5557777", u"5559003"}), Texts({u"c1", u"c2"}), Texts({u"Region"}),
                     Texts({u"north", u"south", u"east"})),
              S_FALSE)
        << Outbound::Tests::Description();
    EXPECT_EQ(Stored(), 1);
    // No names need no values; every number refused still imports nothing and says so.
    EXPECT_EQ(Import(Texts({u"5559004"}), Texts({u"c4"}), Texts({}), Texts({})), S_OK);
    EXPECT_EQ(Import(Texts({u"55x", u""}), Texts({u"c5", u"c6"}), Texts({}), Texts({})), S_FALSE);
    EXPECT_EQ(Import(Texts({}), Texts({}), Texts({}), Texts({})), S_OK);
    EXPECT_EQ(Stored(), 2);

    // Refusals before anything is stored.
    const struct {
        Variant phones, customers, names, values;
        std::string description;
    } refused[] = {
        {Variant(Bstr(u"5559005")), Texts({u"c"}), Texts({}), Texts({}),
         "Assertion failed - pPhoneNumberArray->vt == (VT_ARRAY|VT_VARIANT)"},
        {Texts({u"5559005"}), Variant(), Texts({}), Texts({}),
         "Assertion failed - pCustomerIDArray->vt == (VT_ARRAY|VT_VARIANT)"},
        {Texts({u"5559005"}), Texts({u"c"}), Texts({u"A"}), Texts({}),
         "Assertion failed - values.GetSize()==phones.GetSize()*names.GetSize()"},
        // A client may not forge the history or give a request a second number list.
        {Texts({u"5559005"}), Texts({u"c"}), Texts({u"AttemptsData"}), Texts({u"v2;1;0;0;0;0;0;0;0;0;0;0;0;0;0"}),
         "The property name AttemptsData is the campaign's own and cannot be imported."},
        {Texts({u"5559005"}), Texts({u"c"}), Texts({u"phonenumber"}), Texts({u"5557777"}),
         "The property name phonenumber is the campaign's own and cannot be imported."},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(Import(r.phones, r.customers, r.names, r.values), Platform::E_INVALIDARG) << r.description;
        EXPECT_EQ(Outbound::Tests::Description(), r.description);
    }
    Variant empty;
    EXPECT_EQ(campaign->ImportRequests(&empty, &empty, &empty, &empty), Platform::E_INVALIDARG);
    EXPECT_EQ(Stored(), 2);
}

TEST_P(ImportTest, WithoutTheOutboundModuleNothingIsChecked)
{
    PublishDncListManager(nullptr);
    ComPtr<ZEZOutboundCampaignRequest> request;
    EXPECT_NE(campaign->AddRequest(Bstr(u"5559100"), Bstr(), Bstr(), request.Put()), S_OK);
    EXPECT_NE(Import(Texts({u"5559101"}), Texts({u"c"}), Texts({}), Texts({})), S_OK);
    EXPECT_TRUE(Asked().empty());
    EXPECT_EQ(Stored(), 0);
}

TEST_P(ImportTest, APersonalCampaignDialsWithItsAgentsRights)
{
    ComPtr<IACDAgent> agent;
    ASSERT_EQ(admin->CreateAgent2(Bstr(u"agent7"), Bstr(u"Agent Seven"), Bstr(u"Personal7"), agent.Put()), S_OK);
    ComPtr<ZEZOutboundCampaign> personal;
    ASSERT_EQ(planner->GetPersonalCampaign(Bstr(u"agent7"), personal.Put()), S_OK) << Outbound::Tests::Description();
    ComPtr<ZEZOutboundCampaignRequest> request;
    ASSERT_EQ(personal->AddRequest(Bstr(u"5559200"), Bstr(), Bstr(), request.Put()), S_OK)
        << Outbound::Tests::Description();
    EXPECT_EQ(Asked(), std::vector<std::string>{agentSid + " 5559200"});

    // An agent the directory does not know cannot have a campaign object made for it.
    ASSERT_EQ(admin->CreateAgent2(Bstr(u"stranger"), Bstr(u"Stranger"), Bstr(u"Personal8"), agent.Put()), S_OK);
    EXPECT_EQ(planner->GetPersonalCampaign(Bstr(u"stranger"), personal.Put()), E_CANNOT_DIAL_NUMBER_ACCESS_DENIED);
}

KELVO_ACD_ON_BOTH_BACKENDS(ImportTest);

} // namespace
} // namespace KELvo::Outbound::Planner::Tests
