// The outbound call list over a stand-in queue: the session it opens and what it stores on
// it, its failures before Init, and the check of the number against the campaign's
// do-not-call lists and dialling rights.
#include "Components/Acd/Outbound/OutDialer/CallList.h"
#include "Components/Acd/Common/DncManagerLookup.h"
#include "Components/Acd/Common/NumberValidation.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutDialerFixture.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutboundFakes.h"
#include "Platform/PropertySet/PropertySetText.h"
#include "Testing/OutboundStandIns.h"

#include <gtest/gtest.h>

namespace KELvo::Outbound::Tests {

namespace {

using namespace KELvo::Outbound::Testing;
namespace PS = Platform::PropertySet;

// The same text serves as the key in the list manager and as the DNCList0 value of the campaign;
// the two must match for the list to be found.
constexpr char16_t kListId[] = u"{6F1C3E0A-52B4-4E2D-9A7B-0C81D5E3F215}";

class CallListTest : public NumberCheckServices {
protected:
    void SetUp() override
    {
        NumberCheckServices::SetUp();
        // Registered in the case's own state root, which the user directory brings.
        ASSERT_EQ(Platform::RegisterModule(KELVO_PROPERTY_SET_MODULE), Platform::S_OK);
        ResetSystemUserSid();
        list->numbers = {u"5551234"};
        lists->lists[kListId] = ComPtr<ZEZOutboundDNCList>(list.Get());
        // The manager is published with its list already in place, before the call list is
        // created, and TearDown withdraws it so that it does not reach the next test.
        PublishDncListManager(lists.Get());
        ASSERT_EQ(CreateOutboundCallList(nullptr, IOutboundCallList::iid, callList.PutVoid()), Platform::S_OK);
    }
    void TearDown() override
    {
        PublishDncListManager(nullptr);
        ResetSystemUserSid();
        NumberCheckServices::TearDown();
    }
    // The properties are stored on the queue as one string of property-set text, so the call list
    // has to parse them. The case that uses this calls it before Init.
    void Campaign(const PS::Properties& values)
    {
        queue->properties[u"CampaignProperties"] = Variant(Bstr(PS::SaveText(values)));
    }
    static PS::Property Value(std::u16string name, Variant value)
    {
        return PS::Property{std::move(name), std::move(value), {}};
    }
    HRESULT Add(const char16_t* number, const char16_t* customer, ComPtr<Acd::IACDCustomerSession>& out)
    {
        // The start time is an automation date: whole days, with the fraction as the time of day,
        // so .25 stands for 06:00. The final flag is the preview mode.
        return callList->AddRequest(Bstr(number), Bstr(customer), 46000.25, Platform::VARIANT_TRUE, out.Put());
    }

    // The queue's initialiser uses the notes, so they must be declared first.
    std::shared_ptr<CNotes> notes = std::make_shared<CNotes>();
    ComPtr<CQueueStandIn> queue = CQueueStandIn::Make(notes);
    ComPtr<CConnectionStandIn> connection = CConnectionStandIn::Make();
    ComPtr<CListStandIn> list = CListStandIn::Make();
    ComPtr<CListManagerStandIn> lists = CListManagerStandIn::Make();
    ComPtr<IOutboundCallList> callList;
};

TEST_F(CallListTest, ARequestIsOpenedStoredAndFinished)
{
    ASSERT_EQ(callList->Init(connection.Get(), queue.Get()), Platform::S_OK);
    ComPtr<Acd::IACDCustomerSession> session;
    ASSERT_EQ(Add(u"5550000", u"", session), Platform::S_OK) << Description();
    // The order matters: the properties are saved between opening the session and
    // FinishInitialization, which comes last. No CustomerID line appears because the customer was
    // given as an empty string.
    EXPECT_EQ(notes->Lines(), (std::vector<std::string>{"OpenCustomerSession Outbound restorable", "SaveProperty PhoneNumber",
                                                        "SaveProperty StartTime", "SaveProperty PreviewMode",
                                                        "FinishInitialization"}));
    // This stops the test on a wrong count, as the next line indexes the first element.
    ASSERT_EQ(queue->opened.size(), 1u);
    auto& opened = *queue->opened[0].Get();
    EXPECT_EQ(opened.Get(u"PhoneNumber"), Variant(u"5550000"));
    EXPECT_EQ(opened.Get(u"StartTime"), Variant::Date(46000.25));
    // The flag is stored as a 16-bit integer and not as a boolean, so VARIANT_TRUE reads back as
    // -1.
    EXPECT_EQ(opened.Get(u"PreviewMode").Type(), Platform::VT_I2);
    EXPECT_EQ(opened.Get(u"PreviewMode").I2(), -1);
    // The caller gets the very session the queue opened, not a copy.
    EXPECT_EQ(session.Get(), static_cast<Acd::IACDCustomerSession*>(&opened));
    // The customer's identifier is set only when one is given.
    notes->Clear();
    ASSERT_EQ(Add(u"5550001", u"C-42", session), Platform::S_OK) << Description();
    EXPECT_TRUE(notes->Has("CustomerID C-42"));
    // Each number is checked once. The queue is not personal, so the rights asked about are those
    // of the system user, and with no campaign prefix the numbers go out as given.
    EXPECT_EQ(translator->asked, (std::vector<std::string>{Asking(systemSid, "5550000"), Asking(systemSid, "5550001")}));
}

TEST_F(CallListTest, NothingIsAddedBeforeInit)
{
    ComPtr<Acd::IACDCustomerSession> session;
    EXPECT_EQ(Add(u"5550000", u"", session), Platform::E_FAIL);
    EXPECT_EQ(Description(), "Assertion failed - m_pQueue");
    EXPECT_EQ(callList->Init(nullptr, queue.Get()), Platform::E_INVALIDARG);
    EXPECT_EQ(callList->Init(connection.Get(), nullptr), Platform::E_INVALIDARG);
    // Neither refused Init leaves anything usable behind, though the first one was given a valid
    // queue: adding still fails and no session is opened.
    EXPECT_EQ(Add(u"5550000", u"", session), Platform::E_FAIL);
    EXPECT_TRUE(queue->opened.empty());
    // A null argument is reported as E_POINTER even though the list has not been initialised.
    EXPECT_EQ(callList->AddRequestEx(nullptr), Platform::E_POINTER);
}

TEST_F(CallListTest, TheNumberIsCheckedAsTheCampaignChecksIt)
{
    // The lists are numbered from 0 up to the count. The second identifier is unknown to the
    // manager, and the successful call at the end shows that such a list does not block dialling.
    Campaign({Value(u"DNCListCount", Variant(std::int32_t(2))), Value(u"DNCList0", Variant(Bstr(kListId))),
              Value(u"DNCList1", Variant(Bstr(u"{00000000-0000-0000-0000-000000000001}"))),
              Value(u"Prefix", Variant(Bstr(u"9")))});
    // The rating is keyed by the number with the campaign prefix, so adding 777 is judged as 9777
    // and refused.
    translator->ratings[u"9777"] = 16;
    ASSERT_EQ(callList->Init(connection.Get(), queue.Get()), Platform::S_OK);
    ComPtr<Acd::IACDCustomerSession> session;
    // The do-not-call list holds 5551234 without the prefix, so this check has to use the number
    // as given and not 95551234.
    EXPECT_EQ(Add(u"5551234", u"", session), E_CANNOT_DIAL_DNC_NUMBER);
    EXPECT_FALSE(Description().empty());
    EXPECT_EQ(Add(u"777", u"", session), E_CANNOT_DIAL_NUMBER_ACCESS_DENIED);
    EXPECT_EQ(Add(u"", u"", session), E_CANNOT_DIAL_NUMBER_NUMBER_EMPTY);
    EXPECT_EQ(Add(u"12 ext 3", u"", session), E_CANNOT_DIAL_NUMBER_INVALID_SYMBOL_FOUND);
    // None of the four refusals opened a session: the checks come before the queue is touched.
    EXPECT_TRUE(queue->opened.empty());
    ASSERT_EQ(Add(u"5550000", u"", session), Platform::S_OK) << Description();
    EXPECT_EQ(translator->asked.back(), Asking(systemSid, "95550000"));
}

TEST_F(CallListTest, APersonalQueueChecksTheRightsOfItsAgent)
{
    queue->personal = true;
    auto agent = CAgentStandIn::Make();
    agent->loginName = Bstr(u"agent7");
    // The agent comes from the queue's own agent list, and its login name has to be resolved to
    // the SID that the translator is asked about.
    queue->agents->agents.push_back(ComPtr<Acd::IACDAgent>(agent.Get()));
    ASSERT_EQ(callList->Init(connection.Get(), queue.Get()), Platform::S_OK);
    ComPtr<Acd::IACDCustomerSession> session;
    ASSERT_EQ(Add(u"5550000", u"", session), Platform::S_OK) << Description();
    // With a personal queue the agent's SID takes the place of the system user's SID seen in the
    // other cases.
    EXPECT_EQ(translator->asked.back(), Asking(agentSid, "5550000"));
}

} // namespace

} // namespace KELvo::Outbound::Tests
