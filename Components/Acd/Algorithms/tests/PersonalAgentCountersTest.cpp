// The personal-agent counter: a request's connect and disconnect with an agent session make
// one conversation of the agent in the conversation table, measured in whole seconds and
// added to the counter's duration; a request's end writes it when any counter of the module
// enabled writing; clones start without open connections.
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgentCounters.h"
#include "Components/Acd/Algorithms/tests/AlgorithmStandIns.h"
#include "Components/Acd/CallStats/InfoObjects.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace KELvo::Acd {
namespace {

using Platform::HRESULT;

// The tests name these ids through the fields connected, disconnected and ended, so the three
// values need only differ from one another.
constexpr PersonalAgentEventIds kIds{0x40000011, 0x40000012, 0x40000013};
// A time counted in days: the whole part is the day and 0.25 is six hours into it.
constexpr double kT0 = 46000.25;
// One second as a fraction of a day, so 90 * kSecond is about 0.00104. Every event time below is
// kT0 plus a number of such seconds.
constexpr double kSecond = 1.0 / 86400.0;

// A call-statistics record that answers from public fields the test fills in. The getters with
// nothing to offer return E_NOTIMPL, so a counter that came to depend on one of them would meet a
// failure instead of a made-up value.
class CStandInRecord final
    : public Platform::ComObject<CStandInRecord, Platform::DispatchImpl<CallStats::ICallStatsRecord>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<CallStats::ICallStatsRecord>>> {
public:
    Platform::DATE time = 0;
    std::int32_t id = 0, agent = 0, agentSession = 0, request = 0;
    Platform::ComPtr<CallStats::CStatsCustomerSessionInfo> requestInfo; // none: E_NOTIMPL

    // The comma expression stores the field through v first and then yields S_OK as the result.
    // The other value getters below work the same way, and v has to point to storage.
    HRESULT get_EventTime(Platform::DATE* v) override { return *v = time, Platform::S_OK; }
    HRESULT get_EventID(std::int32_t* v) override { return *v = id, Platform::S_OK; }
    HRESULT get_EventKind(CallStats::CallStatsKind*) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentNumber(std::int32_t* v) override { return *v = agent, Platform::S_OK; }
    HRESULT get_AgentSessionNumber(std::int32_t* v) override { return *v = agentSession, Platform::S_OK; }
    HRESULT get_CustomerSessionNumber(std::int32_t* v) override { return *v = request, Platform::S_OK; }
    HRESULT get_AgentSessionInfo(CallStats::ICallStatsAgentSessionInfo**) override { return Platform::E_NOTIMPL; }
    // Hands out the view by the COM rule for out parameters: the caller receives a reference of
    // its own, which it releases, while requestInfo keeps the record's reference.
    HRESULT get_CustomerSessionInfo(CallStats::ICallStatsCustomerSessionInfo** v) override
    {
        // Without a view the call fails and *v stays as it was, which is how a record says that it
        // carries no request information.
        if (!requestInfo) return Platform::E_NOTIMPL;
        *v = requestInfo.Get();
        (*v)->AddRef();
        return Platform::S_OK;
    }
    HRESULT get_AgentInfo(CallStats::ICallStatsAgentInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_QueueNumber(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_QueueInfo(CallStats::ICallStatsQueueInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_EventName(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_EventDescription(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
};

// Joins the counters under test to one conversation table and records what that table writes. The
// table's write function captures this, so a Fixture has to stay where it was built: a copy or a
// move would leave the function pointing at the old object.
struct Fixture {
    // Agent, request and seconds, in that order. FindConversation takes the request first and the
    // agent second, so the two are easily swapped. The vectors stand before the table and are
    // therefore destroyed after it.
    std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> written;
    std::vector<RequestCustomer> customers; // whom each written conversation was for
    std::shared_ptr<LiveConversationTable> table = std::make_shared<LiveConversationTable>(
        [this](std::int32_t a, std::int32_t r, std::int32_t s, const RequestCustomer& customer) {
            written.emplace_back(a, r, s);
            customers.push_back(customer);
        });

    // Sends one event through CountEx on a fresh record. The defaults describe agent 3 talking in
    // session 5 about request 7. The record gets no requestInfo, so an end sent this way tells
    // nothing of the customer.
    HRESULT Event(CPersonalAgentCounter& counter, std::int32_t id, double time, std::int32_t agentSession = 5,
                  std::int32_t request = 7, std::int32_t agent = 3)
    {
        auto record = CStandInRecord::Make();
        record->id = id;
        record->time = time;
        record->agentSession = agentSession;
        record->request = request;
        record->agent = agent;
        return counter.CountEx(record.Get());
    }
    // Reads the counter through its public value, which must be a VT_DATE. The result is in days,
    // so expected values are written as seconds times kSecond.
    static double Total(CPersonalAgentCounter& counter)
    {
        Platform::Variant v;
        EXPECT_EQ(counter.get_Value(&v), Platform::S_OK);
        EXPECT_EQ(v.Type(), Platform::VT_DATE);
        return v.Dt();
    }
};

TEST(PersonalAgentCounterTest, AConnectionMakesOneConversationOfWholeSeconds)
{
    Fixture f;
    auto counter = CPersonalAgentCounter::Make(kIds, false, f.table);
    ASSERT_EQ(f.Event(*counter, kIds.connected, kT0), Platform::S_OK);
    ASSERT_EQ(f.Event(*counter, kIds.disconnected, kT0 + 90.7 * kSecond), Platform::S_OK);
    // The counter keeps the fraction of a second that the table drops: 90.7 seconds here against a
    // talkTime of 90 below. The tolerance of 1e-9 day is less than a tenth of a millisecond, so a
    // total cut to whole seconds would fail.
    EXPECT_NEAR(Fixture::Total(*counter), 90.7 * kSecond, 1e-9);
    const auto stats = f.table->FindConversation(7, 3);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->talkCount, 1);
    // The date difference in seconds, truncated.
    EXPECT_EQ(stats->talkTime, static_cast<std::int32_t>((kT0 + 90.7 * kSecond - kT0) * 86400.0));

    // A second connect replaces the first; a disconnect at its connect time adds nothing;
    // a disconnect without a connect changes nothing.
    ASSERT_EQ(f.Event(*counter, kIds.connected, kT0 + 100 * kSecond, 6, 7, 4), Platform::S_OK);
    // Only the later connect counts for session 6: the disconnect at 230 gives 230 - 200 = 30
    // seconds, where the first connect would have given 130.
    ASSERT_EQ(f.Event(*counter, kIds.connected, kT0 + 200 * kSecond, 6, 7, 4), Platform::S_OK);
    ASSERT_EQ(f.Event(*counter, kIds.disconnected, kT0 + 230 * kSecond, 6, 7, 4), Platform::S_OK);
    // The difference of two dates is not exact in binary, and truncation can turn 29.9999 into 29,
    // hence the tolerance of one second.
    EXPECT_NEAR(f.table->FindConversation(7, 4)->talkTime, 30, 1);
    ASSERT_EQ(f.Event(*counter, kIds.connected, kT0 + 300 * kSecond, 6, 7, 4), Platform::S_OK);
    ASSERT_EQ(f.Event(*counter, kIds.disconnected, kT0 + 300 * kSecond, 6, 7, 4), Platform::S_OK);
    // Session 9 never connected, so there is no start time to measure from and agent 8 gets no
    // entry.
    ASSERT_EQ(f.Event(*counter, kIds.disconnected, kT0 + 400 * kSecond, 9, 7, 8), Platform::S_OK);
    // Still 1 after the connect and disconnect at second 300: a connection of no length is not
    // counted as a conversation.
    EXPECT_EQ(f.table->FindConversation(7, 4)->talkCount, 1);
    EXPECT_FALSE(f.table->FindConversation(7, 8));
    // The disconnect of no length used up its connection too. One left behind would pair with a
    // later disconnect of session 6 and yield a false duration.
    EXPECT_EQ(counter->OpenConnections(), 0u);
    // Session number 0 is no session.
    ASSERT_EQ(f.Event(*counter, kIds.connected, kT0, 0, 7, 3), Platform::S_OK);
    EXPECT_EQ(counter->OpenConnections(), 0u);

    // Clears the accumulated duration, which stood at 90.7 seconds at the first check, to exactly
    // 0.
    ASSERT_EQ(counter->ResetRowCounter(), Platform::S_OK);
    EXPECT_EQ(Fixture::Total(*counter), 0.0);
}

TEST(PersonalAgentCounterTest, TheEndWritesOnceAnyCounterEnabledWritingAndClonesStartEmpty)
{
    Fixture f;
    // The counter itself does not ask for writing. The switch lives in the shared table, so once
    // it is on, this same counter's end event writes as well.
    auto silent = CPersonalAgentCounter::Make(kIds, false, f.table);
    ASSERT_EQ(f.Event(*silent, kIds.connected, kT0), Platform::S_OK);
    ASSERT_EQ(f.Event(*silent, kIds.disconnected, kT0 + 10 * kSecond), Platform::S_OK);
    // With writing off the end still removes request 7 from the table, so its conversation is
    // dropped and cannot be written later.
    ASSERT_EQ(f.Event(*silent, kIds.ended, kT0 + 11 * kSecond), Platform::S_OK);
    EXPECT_TRUE(f.written.empty());
    EXPECT_FALSE(f.table->FindConversation(7, 3));

    // As the factory does for a counter whose definition asks for writing.
    f.table->EnableDatabaseWrite();
    ASSERT_EQ(f.Event(*silent, kIds.connected, kT0, 5, 8, 3), Platform::S_OK);
    ASSERT_EQ(f.Event(*silent, kIds.disconnected, kT0 + 20.2 * kSecond, 5, 8, 3), Platform::S_OK);
    // Session and agent are 0 here: the request number alone selects what is written, and the
    // agent comes from the table's entries.
    ASSERT_EQ(f.Event(*silent, kIds.ended, kT0 + 21 * kSecond, 0, 8, 0), Platform::S_OK);
    // One row, for request 8. Enabling the switch did not bring back the conversation of request
    // 7.
    ASSERT_EQ(f.written.size(), 1u);
    EXPECT_EQ(std::get<0>(f.written[0]), 3);
    EXPECT_EQ(std::get<1>(f.written[0]), 8);

    // Left open on purpose, so that the clone is made while its source has a connection in
    // progress.
    ASSERT_EQ(f.Event(*silent, kIds.connected, kT0, 5, 9, 3), Platform::S_OK);
    Platform::ComPtr<CallStats::ICallStatsCounter> clone;
    ASSERT_EQ(silent->Clone(clone.Put()), Platform::S_OK);
    // The casts go down from the interface to the class without a run-time check and rely on Clone
    // making the same class. The raw pointer owns nothing: clone holds the reference and has to
    // outlive copy.
    auto* copy = static_cast<CPersonalAgentCounter*>(static_cast<CallStats::ICallStatsCounter2*>(clone.Get()));
    EXPECT_EQ(copy->OpenConnections(), 0u);
    EXPECT_EQ(silent->OpenConnections(), 1u);
    // The clone measures with the same event ids.
    ASSERT_EQ(f.Event(*copy, kIds.connected, kT0, 5, 9, 3), Platform::S_OK);
    ASSERT_EQ(f.Event(*copy, kIds.disconnected, kT0 + 5 * kSecond, 5, 9, 3), Platform::S_OK);
    // The source had already measured 10 and 20.2 seconds, so a total of 5 shows that the clone
    // starts its duration from zero as well.
    EXPECT_NEAR(Fixture::Total(*copy), 5 * kSecond, 1e-9);
    // Events are counted through CountEx; the older Count is not implemented, whatever it is
    // given.
    EXPECT_EQ(silent->Count(nullptr), Platform::E_NOTIMPL);
    EXPECT_EQ(silent->CountEx(nullptr), Platform::E_INVALIDARG);
}

// The end of a request tells whom it was for: the address and customer identifier of the
// request's view that the "Ended" record carries go with each conversation written, so a
// request without a row of its own (not restorable) still leaves its history. Without a
// view they are unknown, and the history reads them from the request's row.
TEST(PersonalAgentCounterTest, TheEndWritesTheAddressAndCustomerOfTheRequestsView)
{
    Fixture f;
    f.table->EnableDatabaseWrite();
    auto counter = CPersonalAgentCounter::Make(kIds, true, f.table);
    // Both passes use request 7 and the same table. That works because the end in the first pass
    // forgets the request, so the second pass again has a single conversation to write.
    for (const bool withView : {true, false}) {
        SCOPED_TRACE(withView ? "with the request's view" : "without a view");
        ASSERT_EQ(f.Event(*counter, kIds.connected, kT0), Platform::S_OK);
        ASSERT_EQ(f.Event(*counter, kIds.disconnected, kT0 + 30 * kSecond), Platform::S_OK);
        // Built by hand because Event has no way to attach a view.
        auto ended = CStandInRecord::Make();
        ended->id = kIds.ended;
        ended->time = kT0 + 31 * kSecond;
        ended->request = 7;
        if (withView) {
            ended->requestInfo = CallStats::CStatsCustomerSessionInfo::Make();
            ended->requestInfo->data.number = 7;
            ended->requestInfo->data.address = Platform::Bstr(u"5550100");
            ended->requestInfo->customerId = Platform::Bstr(u"c-7");
        }
        ASSERT_EQ(counter->CountEx(ended.Get()), Platform::S_OK);
        ASSERT_EQ(f.customers.size(), 1u);
        // The flag known is what separates a customer without data from a request whose customer
        // was not told.
        EXPECT_EQ(f.customers[0].known, withView);
        EXPECT_EQ(f.customers[0].address, withView ? u"5550100" : u"");
        EXPECT_EQ(f.customers[0].customerId, withView ? u"c-7" : u"");
        // Emptied so that the size check of the next pass counts that pass alone.
        f.customers.clear();
        f.written.clear();
    }
}

TEST(PersonalAgentCounterTest, OnlyYesOrTrueWritesToTheDatabase)
{
    // The comparison is exact and case-sensitive but made after character references are resolved:
    // &#121; is the letter y, so that text reads as yes. A different element or an unquoted value
    // means no writing and raises no error.
    const struct {
        const char16_t* text;
        bool write;
    } cases[] = {
        {u"<counter_data write_to_database=\"yes\"/>", true},
        {u"<counter_data write_to_database=\"true\"></counter_data>", true},
        {u"<counter_data write_to_database=\"&#121;es\"/>", true},
        {u"<counter_data write_to_database=\"Yes\"/>", false},
        {u"<counter_data write_to_database=\"TRUE\"/>", false},
        {u"<counter_data/>", false},
        {u"<data write_to_database=\"yes\"/>", false},
        {u"<counter_data write_to_database=yes/>", false},
        {u"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadCounterData(c.text), c.write) << Platform::Utf16ToUtf8(c.text);
}

} // namespace
} // namespace KELvo::Acd
