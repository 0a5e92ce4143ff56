// The vertical-storage counter factory and its projection counter: creation errors, the
// counter operations, and the agents' state history written from a stream of live records
// and read back through the vertical-storage connection.
#include "Components/Acd/CallStats/Factories.h"
#include "Components/Acd/CallStats/InfoObjects.h"
#include "Components/Acd/CallStats/ProjectionCounter.h"
#include "Components/Acd/CallStats/StatisticsConnection.h"
#include "Components/Acd/CallStats/VerticalStorage/VerticalStorage.h"
#include "Platform/Com/DateTime.h"
#include "Testing/ErrorText.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StatsRecordSource.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace KELvo::CallStats {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// The first three carry the agent bit 0x20000000 and are states of an agent; kLogin carries the
// agent-session bit 0x10000000 and so sets no state.
constexpr std::int32_t kReady = 0x20000001, kBusy = 0x20000002, kLogoff = 0x20000003, kLogin = 0x10000001;
const double kAug9 = *Platform::DateFromCalendar({2010, 8, 9});
// A DATE counts days, so a clock time is a fraction of 86400 seconds: At(10, 2, 30) is kAug9 +
// 36150 / 86400. The hour may be 24, which gives the next midnight.
double At(int h, int m, int s = 0) { return kAug9 + (h * 3600 + m * 60 + s) / 86400.0; }

// A COM object without the interfaces of a distributor connection. Passed in place of one, it
// drives the factory to E_NOINTERFACE, where a null pointer gives E_INVALIDARG.
class CPlainObject final : public Platform::ComObject<CPlainObject, Platform::ISupportErrorInfo> {
public:
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID) override { return Platform::S_FALSE; }
};

class CallStatsProjectionCounterTest : public ::testing::Test {
protected:
    // Members are built in the order of their declaration: root reads dir.Path(), so dir must stay
    // above it.
    Testing::TempDirectory dir{"kelvo-callstats-projection"};
    std::u16string root = Platform::Utf8ToUtf16(dir.Path().string());
    ComPtr<Testing::StandInAcdConnection> acd = Testing::StandInAcdConnection::Make();
    // Feed overwrites this one record for each event, so a counter has to take what it needs
    // during CountEx. The info objects stay attached until they are replaced.
    ComPtr<Testing::StatsRecord> record = Testing::StatsRecord::Make();

    // Builds a counter from a definition and checks the result code against the expected one. The
    // check is an EXPECT, so the test goes on after a mismatch and the returned pointer may be
    // empty.
    ComPtr<ICallStatsCounter> Create(const std::u16string& xml, HRESULT expected = Platform::S_OK)
    {
        ComPtr<ICallStatsCounter> counter;
        EXPECT_EQ(CVerticalStorageCountersFactory::Make()->CreateCounter(acd.Get(), Bstr(xml), counter.Put()), expected)
            << Platform::Utf16ToUtf8(xml) << ": " << Testing::ErrorDescription();
        return counter;
    }
    ComPtr<ICallStatsCounter> Agents(int repeatMinutes = 5)
    {
        // The path goes into the attribute unescaped and ends with two backslashes, whereas
        // Requests below adds none. ReadBack opens the plain root and must still find the files.
        return Create(u"<data projection=\"agent\" storage_path=\"" + root + u"\\\\\" agent_state_repeat_duration=\"" +
                      Platform::Utf8ToUtf16(std::to_string(repeatMinutes)) + u"\"/>");
    }
    void Agent(std::int32_t number, const char16_t* login, const char16_t* name)
    {
        // A new info object replaces the old one, so whoever still holds the previous agent's
        // object does not see it change.
        auto info = CStatsAgentInfo::Make();
        info->number = number;
        info->loginName = Bstr(login);
        info->displayName = Bstr(name);
        record->agentInfo = info;
    }
    // CountEx belongs to ICallStatsCounter2, which is asked of the counter for each event. The
    // event names no customer session and no queue, and its agent info is whatever Agent set last.
    HRESULT Feed(ICallStatsCounter* counter, std::int32_t id, double at, std::int32_t agent, std::int32_t session,
                 const char16_t* name)
    {
        record->Set(id, at, agent, session);
        record->name = Bstr(name);
        ComPtr<ICallStatsCounter2> counter2;
        EXPECT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), counter2.PutVoid()), Platform::S_OK);
        return counter2->CountEx(record.Get());
    }
    std::int32_t Value(ICallStatsCounter* counter)
    {
        Variant v;
        EXPECT_EQ(counter->get_Value(&v), Platform::S_OK);
        return v.I4();
    }
    // The agent-state records of the folder over the day, as "login event session h:m:s".
    std::vector<std::string> ReadBack(const char16_t* agents = u"*")
    {
        // Reading goes through a connection of its own over the folder and not through the
        // counter, so the tests call ResetRowCounter first to have the records written out. The
        // period ends at kAug9 + 1, the next midnight.
        ComPtr<IACDVSStatisticsConnection> vs;
        EXPECT_EQ(CCallStatsConnection::Make()->GetVSStatisticsConnection(Bstr(root), kAug9, kAug9 + 1, vs.Put()),
                  Platform::S_OK);
        ComPtr<ICallStatsRecordset> rs;
        EXPECT_EQ(vs->GetAgentStatisticsByAgent(Bstr(agents), rs.Put()), Platform::S_OK);
        std::vector<std::string> out;
        Platform::VARIANT_BOOL eof = 0;
        // The end is asked for before the first read, so a period without matching records yields
        // an empty list.
        for (; rs->get_EOF(&eof) == Platform::S_OK && !eof; rs->MoveNext()) {
            double t = 0;
            std::int32_t id = 0, session = 0;
            rs->get_EventTime(&t);
            rs->get_EventID(&id);
            rs->get_AgentSessionNumber(&session);
            ComPtr<ICallStatsAgentInfo> agent;
            Bstr login;
            rs->get_AgentInfo(agent.Put());
            agent->get_AgentLoginName(&login);
            // The difference is rounded to whole seconds because a DATE rarely holds a clock time
            // exactly: 36299.9999 must read as five past ten and not as 10:4:59. The parts are not
            // padded, hence "10:5:0" in the expectations.
            const long seconds = std::lround((t - kAug9) * 86400);
            std::ostringstream line;
            line << login.Utf8() << " " << std::hex << id << std::dec << " " << session << " " << seconds / 3600 << ":"
                 << seconds / 60 % 60 << ":" << seconds % 60;
            out.push_back(line.str());
        }
        return out;
    }
};

TEST_F(CallStatsProjectionCounterTest, CreationNeedsADistributorConnectionAndAKnownProjection)
{
    // The three direct calls share this pointer, so the check at the end of the test shows that no
    // failed call left an object in it.
    ComPtr<ICallStatsCounter> counter;
    auto factory = CVerticalStorageCountersFactory::Make();
    EXPECT_EQ(factory->CreateCounter(nullptr, Bstr(u"<data projection=\"agent\"/>"), counter.Put()), Platform::E_INVALIDARG);
    // A default-built Bstr is refused as an argument, whereas the empty text in the loop below is
    // taken as a definition and fails as one.
    EXPECT_EQ(factory->CreateCounter(acd.Get(), Bstr(), counter.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(factory->CreateCounter(CPlainObject::Make().Get(), Bstr(u"<data projection=\"agent\"/>"), counter.Put()),
              Platform::E_NOINTERFACE);
    // No projection, an unknown one, a wrong root element and an empty text all end in the same
    // assertion.
    for (const char16_t* xml : {u"<data/>", u"<data projection=\"queue\"/>", u"<other projection=\"agent\"/>", u""}) {
        Create(xml, Platform::E_FAIL);
        EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - m_projection");
    }
    // The projection is known here, so creation gets further and stops at the missing path.
    Create(u"<data projection=\"agent\" agent_state_repeat_duration=\"5\"/>", Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "XML: attribute not found: 'storage_path'");
    EXPECT_FALSE(counter);
}

TEST_F(CallStatsProjectionCounterTest, OnlyCountExRecordsAndClonesShareTheRecorder)
{
    auto counter = Agents();
    ASSERT_TRUE(counter);
    // Count answers S_FALSE for the plain structure and leaves the value at 0; events have to come
    // through CountEx.
    const CallStatsRecord plain{7, kReady, At(9, 0)};
    EXPECT_EQ(counter->Count(&plain), Platform::S_FALSE);
    EXPECT_EQ(Value(counter.Get()), 0);

    ComPtr<ICallStatsCounterClone> cloner;
    ASSERT_EQ(counter.As(&cloner), Platform::S_OK);
    ComPtr<ICallStatsCounter> clone;
    ASSERT_EQ(cloner->Clone(clone.Put()), Platform::S_OK);
    // The clone is the counter itself, so the two events below, one through each pointer, add up
    // to 2.
    EXPECT_EQ(clone.Get(), counter.Get());

    Agent(7, u"corp\\ann", u"Ann");
    EXPECT_EQ(Feed(clone.Get(), kReady, At(9, 0), 7, 31, u"Ready"), Platform::S_OK);
    EXPECT_EQ(Feed(counter.Get(), kBusy, At(9, 1), 7, 31, u"Busy"), Platform::S_OK);
    EXPECT_EQ(Value(counter.Get()), 2);

    EXPECT_EQ(counter->ResetRowCounter(), Platform::S_OK);
    // The reader is asked for the login name with its backslash, although the file on disk carries
    // an underscore in its place.
    EXPECT_EQ(ReadBack(u"corp\\ann"), (std::vector<std::string>{"corp\\ann 20000001 31 9:0:0", "corp\\ann 20000002 31 9:1:0"}))
        << "written out, the header naming the agent";
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / DayFolderName(kAug9) / "corp_ann.ves")) << "the series is the login name";
    // Reset puts the count back to 0 and the files stay. The two .ved files lie in the root
    // itself, beside the day folder.
    EXPECT_EQ(counter->Reset(), Platform::S_OK);
    EXPECT_EQ(Value(counter.Get()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "events.ved"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "agent.ved"));

    // This counter reports no rate: the call succeeds and gives 0.0 with the zero date.
    Variant rate, time;
    EXPECT_EQ(counter->GetRate(&rate, &time), Platform::S_OK);
    EXPECT_EQ(rate, Variant(0.0));
    EXPECT_EQ(time, Variant::Date(0));
    // Starts as a value other than the expected one, so the call must really write it.
    KELvo::Acd::ACDCounterValueType type = KELvo::Acd::ACDCounterValueType_Duration;
    EXPECT_EQ(counter->get_ValueType(&type), Platform::S_OK);
    EXPECT_EQ(type, KELvo::Acd::ACDCounterValueType_Number);
    EXPECT_EQ(counter->get_Value(nullptr), Platform::E_INVALIDARG);
}

// State since 10:02:30 and an event at 10:14:00 repeat the state at 10:05 and 10:10; a
// session event before any state writes nothing; "Logoff" is written and ends the series.
TEST_F(CallStatsProjectionCounterTest, StatesRepeatAtEveryBoundaryBeforeTheNextEvent)
{
    auto counter = Agents();
    Agent(7, u"ann", u"Ann");
    EXPECT_EQ(Feed(counter.Get(), kLogin, At(10, 0), 7, 31, u"Login"), Platform::S_OK);
    EXPECT_EQ(Value(counter.Get()), 0) << "no state yet";
    // Writes Ready at 10:02:30 and starts the agent's series.
    Feed(counter.Get(), kReady, At(10, 2, 30), 7, 31, u"Ready");
    // Before Busy is written, Ready is repeated at 10:05 and 10:10, the five-minute marks passed
    // since 10:02:30. The next mark, 10:15, lies after 10:14 and is left to the following event.
    Feed(counter.Get(), kBusy, At(10, 14), 7, 31, u"Busy");
    // A mark that falls on the event itself still counts: Busy is repeated at 10:15 first, then
    // Ready is written with the same time.
    Feed(counter.Get(), kReady, At(10, 15), 7, 31, u"Ready");
    // Ready began on the mark at 10:15, so its first repeat would be at 10:20. Logoff at 10:16
    // comes sooner and nothing is repeated.
    Feed(counter.Get(), kLogoff, At(10, 16), 7, 31, u"Logoff");
    Feed(counter.Get(), kLogoff, At(10, 17), 7, 31, u"Logoff");
    // A customer-session event of agent 0 adds nothing to the agents' series.
    Feed(counter.Get(), 0x40000001, At(10, 18), 0, 0, u"Queued");
    counter->ResetRowCounter();
    // Repeated records carry session 0 and the records of fed events session 31, which tells the
    // two apart.
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"ann 20000001 31 10:2:30", "ann 20000001 0 10:5:0", "ann 20000001 0 10:10:0",
                                                    "ann 20000002 31 10:14:0", "ann 20000002 0 10:15:0",
                                                    "ann 20000001 31 10:15:0", "ann 20000003 31 10:16:0"}))
        << "a state time on a boundary repeats at the next one; a Logoff of a forgotten agent writes nothing";
    // Four written events and three repeats make 7. The call to ResetRowCounter above has not
    // cleared the value.
    EXPECT_EQ(Value(counter.Get()), 7);
}

TEST(CallStatsAgentBoundaryTest, BoundariesFallOnMultiplesOfThePeriodFromMidnight)
{
    // The result is the first multiple after t and not t itself. 10:02:30 is 36150 seconds, or
    // 120.5 periods of 300, so the answer is 121 * 300 = 36300, which is 10:05. 10:05 is exactly
    // 121 periods and gives 122, which is 10:10. From 23:58 the next multiple is 86400, the
    // following midnight.
    const struct {
        double t;
        std::int32_t seconds;
        double expected;
    } cases[] = {
        {At(10, 2, 30), 300, At(10, 5)},
        {At(10, 5), 300, At(10, 10)},
        {At(10, 0), 300, At(10, 5)}, // a DATE a rounding error below its whole second
        {At(10, 0) + 300 / 86400.0, 300, At(10, 10)},
        {At(23, 58), 300, At(24, 0)},
        {At(10, 0, 1), 3600, At(11, 0)},
    };
    // The tolerance of 1e-9 days is under a tenth of a millisecond: wide enough for the rounding
    // of a DATE of this size, far too narrow to confuse two boundaries.
    for (const auto& c : cases)
        EXPECT_NEAR(CAgentStorageKind::NextBoundary(c.t, c.seconds), c.expected, 1e-9) << c.t;
}

} // namespace
} // namespace KELvo::CallStats

namespace KELvo::CallStats {
namespace {

// All three carry the customer-session bit 0x40000000. The definition in Requests picks its
// initial and final events by name, so the name passed along with an id matters as much as the
// number.
constexpr std::int32_t kQueued = 0x40000001, kTaken = 0x40000002, kDone = 0x40000003;

class CallStatsRequestProjectionTest : public CallStatsProjectionCounterTest {
protected:
    // The parent fixture does its work in member initialisers, so dir, root and record are ready
    // here. The queue directory is saved before a test makes a counter: events carry just the
    // number 12, while file names and queries use the identifier {Q-1}.
    void SetUp() override
    {
        CQueueDirectory queues;
        queues.Add(12, {Bstr(u"{Q-1}"), Bstr(u"Sales"), false});
        ASSERT_TRUE(queues.Save(root));
        // This one session object goes with all events of the fixture, whatever session number
        // they carry. Read checks its values after their way through the files.
        auto session = CStatsCustomerSessionInfo::Make();
        session->data.address = Bstr(u"sip:caller@example.net");
        session->data.sessionId = Bstr(u"{S-41}");
        session->data.start = At(9, 0);
        session->data.properties[u"DisplayName"] = Variant(Bstr(u"Caller One"));
        session->customerId = Bstr(u"C-7");
        record->customerInfo = session;
        Agent(7, u"corp\\ann", u"Ann");
    }
    ComPtr<ICallStatsCounter> Requests(const char16_t* projection, int maxMinutes = 0)
    {
        // The event names differ in case from the fed ones, "queued" for Queued and "DONE" for
        // Done, and must still match. PhoneNumber is requested although the session has no such
        // property, so it has to read back empty.
        return Create(std::u16string(u"<data projection=\"") + projection + u"\" storage_path=\"" + root + u"\" max_duration=\"" +
                      Platform::Utf8ToUtf16(std::to_string(maxMinutes)) +
                      u"\"><initial_event id=\"queued\"/><final_event id=\"DONE\"/><request_property id=\"Address\"/>"
                      u"<request_property id=\"SessionID\"/><request_property id=\"SessionType\"/><request_property "
                      u"id=\"StartTime\"/><request_xml_property id=\"DisplayName\"/><request_xml_property id=\"PhoneNumber\"/>"
                      u"<request_property id=\"sessionid\"/><request_property id=\"CustomerID\"/></data>");
    }
    HRESULT Request(ICallStatsCounter* counter, std::int32_t id, double at, std::int32_t session, std::int32_t queue,
                    std::int32_t agent, const char16_t* name)
    {
        // The orders differ: Set takes the agent, the agent session (0 here), the customer session
        // and the queue, while this method takes session, queue, agent. All are plain integers, so
        // the compiler does not notice a swap.
        record->Set(id, at, agent, 0, session, queue);
        record->name = Bstr(name);
        ComPtr<ICallStatsCounter2> counter2;
        EXPECT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), counter2.PutVoid()), Platform::S_OK);
        return counter2->CountEx(record.Get());
    }
    // The request records of a storage name over the day, as "session event agent h:m" with
    // the session's address, identifier, display name and customer id after the first.
    std::vector<std::string> Read(const char16_t* names)
    {
        ComPtr<IACDVSStatisticsConnection> vs;
        EXPECT_EQ(CCallStatsConnection::Make()->GetVSStatisticsConnection(Bstr(root), kAug9, kAug9 + 1, vs.Put()),
                  Platform::S_OK);
        ComPtr<ICallStatsRecordset> rs;
        EXPECT_EQ(vs->GetRequestStatisticsByQueue(Bstr(names), rs.Put()), Platform::S_OK);
        std::vector<std::string> out;
        Platform::VARIANT_BOOL eof = 0;
        for (; rs->get_EOF(&eof) == Platform::S_OK && !eof; rs->MoveNext()) {
            double t = 0;
            std::int32_t id = 0, session = 0, agent = 0, queue = 0;
            rs->get_EventTime(&t);
            rs->get_EventID(&id);
            rs->get_CustomerSessionNumber(&session);
            rs->get_AgentNumber(&agent);
            rs->get_QueueNumber(&queue);
            // A day has 1440 minutes. The fed times fall on whole minutes, so the rounding loses
            // nothing.
            const long minutes = std::lround((t - kAug9) * 1440);
            std::ostringstream line;
            line << session << " " << std::hex << id << std::dec << " a" << agent << " q" << queue << " " << minutes / 60 << ":"
                 << minutes % 60;
            // The list is empty just for the first record, so the session's values are checked
            // once, on the row that starts the request. A phone number that is not empty or a
            // wrong start time prints "?" and fails the comparison.
            if (out.empty()) {
                ComPtr<ICallStatsCustomerSessionInfo> info;
                rs->get_CustomerSessionInfo(info.Put());
                Bstr address, guid, customer;
                Variant display, phone;
                double start = 0;
                info->get_SessionAddress(&address);
                info->get_SessionGUID(&guid);
                info->get_RequestCustomerID(&customer);
                info->get_SessionStartTime(&start);
                info->GetSessionProperty(Bstr(u"DisplayName"), &display);
                info->GetSessionProperty(Bstr(u"PhoneNumber"), &phone);
                line << " " << address.Utf8() << " " << guid.Utf8() << " " << display.Str().Utf8() << " "
                     << (phone.IsEmpty() ? "(empty)" : "?") << " " << customer.Utf8() << (start == At(9, 0) ? " 9:00" : " ?");
            }
            out.push_back(line.str());
        }
        return out;
    }
};

// Names that were unknown when the definition was read resolve at their first event, which
// already starts the request; its events, agent events among them, are filed whole under
// the last queue they name, and the session's values follow in the reader's order (a
// property id differing only in case is ignored, so the later parts move up).
TEST_F(CallStatsRequestProjectionTest, ARequestIsFiledWholeUnderItsQueueAtItsFinalEvent)
{
    auto counter = Requests(u"request");
    ASSERT_TRUE(counter);
    // Starts request 41 while its queue is still unknown.
    Request(counter.Get(), kQueued, At(9, 0), 41, 0, 0, u"Queued");
    Request(counter.Get(), kTaken, At(9, 1), 41, 12, 7, u"Taken");
    // An agent event joins the request through its session number 41, though its name is neither
    // an initial nor a final one.
    Request(counter.Get(), 0x20000001, At(9, 2), 41, 0, 7, u"Ready");
    // Session 42 had no initial event, so this one starts nothing and no record of 42 is read
    // back.
    Request(counter.Get(), kTaken, At(9, 3), 42, 12, 7, u"Taken");
    EXPECT_EQ(Value(counter.Get()), 0);
    // The final event names queue 0, so the 12 from 9:01 and 9:03 is what counts for session 41
    // only through its own event at 9:01. The value grows by one for the request, not by four for
    // its records.
    Request(counter.Get(), kDone, At(9, 4), 41, 0, 7, u"Done");
    EXPECT_EQ(Value(counter.Get()), 1);
    Request(counter.Get(), kQueued, At(9, 5), 43, 0, 0, u"Queued");
    Request(counter.Get(), kDone, At(9, 6), 43, 0, 0, u"Done");
    EXPECT_EQ(Value(counter.Get()), 1) << "a request without a queue is dropped";
    counter->ResetRowCounter();
    // The lower-case identifier finds the queue saved as {Q-1}. All four rows read q12, also those
    // that were fed with queue 0.
    EXPECT_EQ(Read(u"{q-1}"), (std::vector<std::string>{
                                  "41 40000001 a0 q12 9:0 sip:caller@example.net {S-41} Caller One (empty) C-7 9:00",
                                  "41 40000002 a7 q12 9:1", "41 20000001 a7 q12 9:2", "41 40000003 a7 q12 9:4"}));
}

// A request is filed under the agent's login name and the queue; a final event of agent 0
// has no key, and its request is forgotten.
TEST_F(CallStatsRequestProjectionTest, AgentRequestsAreFiledByLoginNameAndQueue)
{
    auto counter = Requests(u"agent_request");
    ASSERT_TRUE(counter);
    // Agent 7 and agent 0 each start a request on the same session 41, and the two are followed
    // apart: agent 7's series ends up with its own Queued and Done, two records and not three.
    Request(counter.Get(), kQueued, At(9, 0), 41, 12, 7, u"Queued");
    Request(counter.Get(), kQueued, At(9, 1), 41, 12, 0, u"Queued");
    Request(counter.Get(), kDone, At(9, 2), 41, 12, 7, u"Done");
    Request(counter.Get(), kDone, At(9, 3), 41, 12, 0, u"Done");
    EXPECT_EQ(Value(counter.Get()), 1);
    counter->ResetRowCounter();
    // The name joins the login name, its backslash turned into an underscore, with the queue's
    // identifier. The wildcard query below uses that same storage form.
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / DayFolderName(kAug9) / "corp_ann_{Q-1}.ves"));
    EXPECT_EQ(Read(u"corp_ann_*").size(), 2u);
}

TEST_F(CallStatsRequestProjectionTest, UnfinishedRequestsArePurgedAfterTheirMaximumDuration)
{
    auto counter = Requests(u"request", 30);
    Request(counter.Get(), kQueued, At(8, 0), 40, 12, 0, u"Queued");
    Request(counter.Get(), kQueued, At(8, 20), 44, 12, 0, u"Queued");
    // This event finds session 40 at 31 minutes, over the limit of 30, and session 44 at 11, so 40
    // is dropped. Its Done at 8:32 then ends nothing, and just the Done of 44 counts. Session 45
    // starts no request, as Taken is not an initial event.
    Request(counter.Get(), kTaken, At(8, 31), 45, 12, 0, u"Taken");
    Request(counter.Get(), kDone, At(8, 32), 40, 12, 0, u"Done");
    Request(counter.Get(), kDone, At(8, 33), 44, 12, 0, u"Done");
    EXPECT_EQ(Value(counter.Get()), 1) << "only the younger request was still followed";
    counter = ComPtr<ICallStatsCounter>(); // its files stay locked while it lives

    auto unlimited = Requests(u"request", 0);
    // A maximum of 0 sets no limit: the request begun at 8:00 is still followed at 10:01, 121
    // minutes later, after another session's event at 10:00.
    Request(unlimited.Get(), kQueued, At(8, 0), 40, 12, 0, u"Queued");
    Request(unlimited.Get(), kTaken, At(10, 0), 45, 12, 0, u"Taken");
    Request(unlimited.Get(), kDone, At(10, 1), 40, 12, 0, u"Done");
    EXPECT_EQ(Value(unlimited.Get()), 1);
}

TEST_F(CallStatsRequestProjectionTest, DefinitionsNeedBothEventKindsAndAMaximumDuration)
{
    // A final event without an initial one is refused, and the next definition, which has neither,
    // fails with the same assertion.
    Create(u"<data projection=\"request\" storage_path=\"" + root + u"\" max_duration=\"0\"><final_event id=\"Done\"/></data>",
           Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - initExists && finalExists");
    Create(u"<data projection=\"request\" storage_path=\"" + root + u"\" max_duration=\"0\"/>", Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - initExists && finalExists");
    // This definition lacks both a final event and max_duration, and the error names the
    // attribute, so the attribute is read before the event kinds are checked.
    Create(u"<data projection=\"agent_request\" storage_path=\"" + root + u"\"><initial_event id=\"Q\"/></data>", Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "XML: attribute not found: 'max_duration'");
}

TEST(CallStatsSerializedVariantTest, ValuesReadBackAsWritten)
{
    // One value of each shape that must survive: empty, null, text, a negative integer, a
    // fraction, a date and a truth value. The date is noon of day 40399, its half being the time
    // of day.
    const Variant values[] = {Variant(), Variant::Null(), Variant(Bstr(u"Caller")), Variant(std::int32_t{-5}), Variant(2.5),
                              Variant::Date(40399.5), Variant(true)};
    for (const Variant& v : values) {
        std::vector<std::uint8_t> bytes;
        WriteSerializedVariant(v, bytes);
        Variant back;
        ASSERT_TRUE(ReadSerializedVariant(bytes.data(), bytes.size(), back)) << v.Type();
        EXPECT_EQ(back, v) << v.Type();
        // With its last byte cut off, a longer value must be refused and not read as a shorter
        // one. Values of up to two bytes skip this check.
        if (bytes.size() > 2)
            EXPECT_FALSE(ReadSerializedVariant(bytes.data(), bytes.size() - 1, back)) << "cut short: " << v.Type();
    }
}

} // namespace
} // namespace KELvo::CallStats
