// Requests and the request collection over the live distributor: the collection's expiry
// on the virtual clock, paging, the keyed searches and lookup by identifier; the request's
// members over its session, its attempt history read from the session's properties and
// its next attempt date.
#include "Components/Acd/Outbound/CampaignPlanner/tests/CampaignPlannerFixture.h"
#include "Components/Acd/Common/AttemptHistory.h"
#include "Components/Acd/QueueEngine/EngineCore.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Testing/AcdRequestHandler.h"

namespace KELvo::Outbound::Planner::Tests {
namespace {

using namespace std::chrono_literals;

class RequestsTest : public CampaignPlannerTest {
protected:
    bool VirtualTime() const override { return true; }
    void SetUp() override
    {
        CampaignPlannerTest::SetUp();
        if (HasFatalFailure()) return;
        campaign = AddCampaign(u"Requests", u"Requests");
        ASSERT_TRUE(campaign);
        // Settings of its own, which changing a request's numbers needs.
        ComPtr<ZEZOutboundCampaignProperties> settings;
        ASSERT_EQ(campaign->get_Properties(settings.Put()), S_OK);
        ASSERT_EQ(settings->put_InitialPriority(50), S_OK);
        ASSERT_EQ(settings->ApplyChanges(), S_OK);
    }
    void TearDown() override
    {
        campaign.Reset();
        CampaignPlannerTest::TearDown();
    }
    ComPtr<ZEZOutboundCampaignRequest> Add(const char16_t* phones, const char16_t* customer = u"",
                                           const char16_t* name = u"")
    {
        ComPtr<ZEZOutboundCampaignRequest> request;
        EXPECT_EQ(campaign->AddRequest(Bstr(phones), Bstr(customer), Bstr(name), request.Put()), S_OK)
            << Outbound::Tests::Description();
        return request;
    }
    ComPtr<ZEZOutboundRequestCollection> Collection()
    {
        ComPtr<ZEZOutboundRequestCollection> requests;
        EXPECT_EQ(campaign->get_Requests(requests.Put()), S_OK);
        return requests;
    }
    // The customer identifiers of the requests an array holds, in its order.
    static std::vector<std::string> Customers(const Variant& array)
    {
        std::vector<std::string> out;
        for (const Variant& v : Elements(array)) {
            Bstr id;
            if (auto r = As<ZEZOutboundCampaignRequest>(v)) r->get_CustomerID(&id);
            out.push_back(id.Utf8());
        }
        return out;
    }
    // Moves the clock and waits until the timer thread has looked at the new time.
    void Advance(std::chrono::milliseconds by)
    {
        ASSERT_TRUE(clock.waitForSleepers(1));
        const auto begun = clock.sleepsBegun();
        clock.advance(by);
        ASSERT_TRUE(clock.waitForSleepsBegun(begun + 1));
    }

    ComPtr<ZEZOutboundCampaign> campaign;
};

TEST_P(RequestsTest, ACollectionExpiresThreeMinutesAfterItsLastUse)
{
    Add(u"5553001", u"c1");
    auto used = Collection();
    auto idle = Collection();
    std::int32_t count = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(Advance(100s));
        ASSERT_EQ(used->get_Count(&count), S_OK) << "used every 100 s";
    }
    // Abandoned for 300 s by now.
    EXPECT_EQ(idle->get_Count(&count), E_REQUEST_COLLECTION_EXPIRED);
    ASSERT_NO_FATAL_FAILURE(Advance(179s));
    ASSERT_EQ(used->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    ASSERT_NO_FATAL_FAILURE(Advance(180s));
    Variant items;
    EXPECT_EQ(used->GetItems(0, 1, &items), E_REQUEST_COLLECTION_EXPIRED);
    EXPECT_EQ(used->GetRequestsByCustomerID(Bstr(u"c1"), &items), E_REQUEST_COLLECTION_EXPIRED);
    // A new collection sees the requests again.
    ASSERT_EQ(Collection()->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
}

TEST_P(RequestsTest, PagingAndSearching)
{
    // On no requests every page is out of range.
    Variant page;
    std::int32_t count = -1;
    ASSERT_EQ(Collection()->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Collection()->GetItems(0, 10, &page), Platform::E_INVALIDARG);

    for (int i = 0; i < 118; ++i) {
        const std::u16string n = Platform::Utf8ToUtf16(std::to_string(5560000 + i));
        Add(n.c_str(), Platform::Utf8ToUtf16("c" + std::to_string(i)).c_str(), u"Row");
    }
    Add(u"123;456", u"ABC", u"Twin");
    Add(u"789", u"abc2", u"Twin");
    auto requests = Collection();
    const struct {
        std::int32_t start, size;
        HRESULT hr;
        std::size_t elements;
    } pages[] = {{0, 50, S_OK, 50}, {100, 50, S_OK, 20}, {120, 50, Platform::E_INVALIDARG, 0},
                 {0, 0, S_OK, 0},   {-1, 10, Platform::E_INVALIDARG, 0}, {0, -5, Platform::E_INVALIDARG, 0}};
    for (const auto& p : pages) {
        Variant items;
        EXPECT_EQ(requests->GetItems(p.start, p.size, &items), p.hr) << p.start << "," << p.size;
        if (p.hr == S_OK) {
            EXPECT_EQ(items.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
            EXPECT_EQ(Elements(items).size(), p.elements) << p.start << "," << p.size;
        }
    }
    Variant last;
    ASSERT_EQ(requests->GetItems(119, 1, &last), S_OK);
    EXPECT_EQ(Customers(last), std::vector<std::string>{"abc2"});

    // Keyed searches: one number of a list finds its request, the whole list does not;
    // keys are case-sensitive; equal names come in collection order.
    Variant found;
    ASSERT_EQ(requests->GetRequestsByPhoneNumber(Bstr(u"456"), &found), S_OK);
    EXPECT_EQ(Customers(found), std::vector<std::string>{"ABC"});
    EXPECT_EQ(requests->GetRequestsByPhoneNumber(Bstr(u"123;456"), &found), E_REQUEST_NOT_FOUND);
    EXPECT_EQ(requests->GetRequestsByCustomerID(Bstr(u"abc"), &found), E_REQUEST_NOT_FOUND);
    ASSERT_EQ(requests->GetRequestsByDisplayName(Bstr(u"Twin"), &found), S_OK);
    EXPECT_EQ(Customers(found), (std::vector<std::string>{"ABC", "abc2"}));

    // By identifier, through the distributor.
    Bstr id;
    ASSERT_EQ(As<ZEZOutboundCampaignRequest>(Elements(found)[1])->get_RequestID(&id), S_OK);
    Variant byId;
    ASSERT_EQ(requests->GetRequestByID(id, &byId), S_OK);
    EXPECT_EQ(Customers(ArrayOf({byId})), std::vector<std::string>{"abc2"});
    EXPECT_EQ(requests->GetRequestByID(Bstr(u"no such request"), &byId), E_REQUEST_NOT_FOUND);
    Variant item;
    EXPECT_EQ(requests->get_Item(0, nullptr), Platform::E_INVALIDARG);
    ASSERT_EQ(requests->get_Item(119, &item), S_OK);
    EXPECT_EQ(Customers(ArrayOf({item})), std::vector<std::string>{"abc2"});
}

TEST_P(RequestsTest, MembersOfARequest)
{
    auto request = Add(u"5554001;5554002", u"cust", u"Ann");
    ASSERT_TRUE(request);
    Bstr text;
    ASSERT_EQ(request->get_DisplayName(&text), S_OK);
    EXPECT_EQ(text.Utf8(), "Ann");
    ASSERT_EQ(request->get_PhoneNumber(&text), S_OK);
    EXPECT_EQ(text.Utf8(), "5554001;5554002");
    std::int32_t priority = 0;
    ASSERT_EQ(request->get_Priority(&priority), S_OK);
    Platform::DATE date = -1;
    EXPECT_EQ(request->get_RequestData(&text), Platform::E_NOTIMPL);
    ComPtr<Platform::IDispatch> owner;
    ASSERT_EQ(request->get_Campaign(owner.Put()), S_OK);
    EXPECT_TRUE(owner);

    // Changing the numbers runs the number check; a refused number changes nothing.
    translator->ratings[u"666"] = 4;
    EXPECT_EQ(request->put_PhoneNumber(Bstr(u"666")), E_CANNOT_DIAL_NUMBER_INVALID_PHONE_NUMBER);
    EXPECT_EQ(request->put_PhoneNumber(Bstr(u"55x")), E_CANNOT_DIAL_NUMBER_INVALID_SYMBOL_FOUND);
    ASSERT_EQ(request->put_PhoneNumber(Bstr(u"5554003")), S_OK);
    ASSERT_EQ(request->get_PhoneNumber(&text), S_OK);
    EXPECT_EQ(text.Utf8(), "5554003");
    ASSERT_EQ(request->put_PhoneNumber(Bstr(u"5554001;5554002")), S_OK);

    // The history the session handler writes: counters per result summed over the
    // numbers, the latest attempt, and no next attempt once every number is used up.
    std::int32_t n = -1;
    EXPECT_EQ(request->GetAttemptsCount(static_cast<DialingAttemptResult>(6), &n), Platform::E_INVALIDARG);
    ASSERT_EQ(request->GetAttemptsCount(OCM_ATTEMPT_RESULT_ERROR, &n), S_OK);
    EXPECT_EQ(n, 0);
    const Variant history = Variant::FromUtf8("v2;40000.5000000000;3;1;0;0;0;0;0;0;0;0;0;0;0;"
                                              "v2;40001.2500000000;1;0;3;0;0;0;0;0;0;0;0;0;1");
    ASSERT_EQ(request->put_Property(Bstr(u"AttemptsData"), &history), S_OK);
    ASSERT_EQ(request->get_NoAnswerAttempts(&n), S_OK);
    EXPECT_EQ(n, 4);
    ASSERT_EQ(request->get_BusyAttempts(&n), S_OK);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(request->get_LastAttemptDate(&date), S_OK);
    EXPECT_EQ(date, 40001.25);
    // Both numbers still below the limits of 3 (no answer) and 3 (busy)? The first has
    // three no-answer attempts, the second three busy ones: the request is exhausted.
    ASSERT_EQ(request->get_NextAttemptDate(&date), S_OK);
    EXPECT_EQ(date, 0);
    ComPtr<ZEZOutboundCampaignProperties> settings;
    ASSERT_EQ(request->get_Properties(settings.Put()), S_OK);
    ASSERT_EQ(settings->put_BusyAttempts(0), S_OK);
    ASSERT_EQ(settings->ApplyChanges(), S_OK);
    ASSERT_EQ(request->put_NextAttemptDate(50000.5), S_OK);
    ASSERT_EQ(request->get_NextAttemptDate(&date), S_OK);
    EXPECT_EQ(date, 50000.5) << "with no busy limit the second number can be dialled";

    ASSERT_EQ(request->Terminate(), S_OK);
    std::int32_t count = -1;
    ASSERT_EQ(Collection()->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

// A request given a next attempt date waits in the distributor until then, and is offered
// again at that date of the distributor's clock.
TEST_P(RequestsTest, ARequestIsOfferedAgainAtItsNextAttemptDate)
{
    // The distributor's request timers and local time run on the case's clock.
    Acd::CTimerManager timers(clock);
    Acd::SharedInstanceUse<Acd::CEngineCore> engine;
    const Platform::DATE origin = Acd::GetLocalDateTime();
    const auto start = clock.now();
    Acd::SetLocalDateSource([this, origin, start] {
        return origin + std::chrono::duration<double>(clock.now() - start).count() / 86400.0;
    });
    engine->Requests().timers = &timers;
    {
        auto request = Add(u"5554009", u"later");
        ASSERT_TRUE(request);
        Bstr id;
        ASSERT_EQ(request->get_RequestID(&id), S_OK);
        ComPtr<IACDCustomerSession> session;
        ASSERT_EQ(connection->GetCustomerSessionByID(id, session.Put()), S_OK);
        auto watch = ::Testing::CAcdRequestHandler::Make();
        ASSERT_TRUE(watch->Subscribe(session.Get()));
        const auto heard = [&](const std::vector<std::string>& expected) {
            return ::Testing::Eventually(
                [&] { return watch->Lines(::Testing::CAcdRequestHandler::Point::Request) == expected; });
        };
        ASSERT_TRUE(heard({"priority", "pending"}));

        const Platform::DATE due = Acd::GetLocalDateTime() + 1 / 24.0;
        ASSERT_EQ(request->put_NextAttemptDate(due), S_OK);
        EXPECT_TRUE(heard({"priority", "pending", "scheduled"}));
        Platform::DATE date = 0;
        ASSERT_EQ(request->get_NextAttemptDate(&date), S_OK);
        EXPECT_EQ(date, due);

        clock.advance(61min);
        EXPECT_TRUE(heard({"priority", "pending", "scheduled", "pending"}))
            << ::testing::PrintToString(watch->Lines(::Testing::CAcdRequestHandler::Point::Request));
        ASSERT_EQ(request->Terminate(), S_OK);
    }
    engine->Requests().timers = nullptr;
    Acd::SetLocalDateSource({});
}

KELVO_ACD_ON_BOTH_BACKENDS(RequestsTest);

} // namespace
} // namespace KELvo::Outbound::Planner::Tests
