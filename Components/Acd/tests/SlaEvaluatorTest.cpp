// The evaluator over a distributor database on both backends: a small history replayed
// through counters that repeat every event they count, the three documents of each batch,
// the batch limit, the task cache, cancelling, the service-agent filter and the failures of
// construction and of a batch.
#include "Components/Acd/CallStats/Counters.h"
#include "Components/Acd/CallStats/Factories.h"
#include "Components/Acd/CallStats/ModuleClasses.h"
#include "Components/Acd/SlaEvaluator/Evaluator.h"
#include "Components/Acd/SlaEvaluator/EventBatch.h"
#include "Components/Acd/SlaEvaluator/StateDocument.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Common/PropertyMap/Xml.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/InstanceFactory.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/Db/Schema.h"
#include "Testing/AcdHistory.h"
#include "Testing/ErrorText.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <thread>

namespace KELvo::Acd {
// The extern is needed because a const at namespace scope otherwise has internal linkage. SetUp
// passes this text to InstallSchema.
extern const char kQueueEngineSchemaSql[];
}

namespace {

using namespace KELvo::SlaEvaluator;
using KELvo::Acd::Tests::AcdDbTest;
using KELvo::Acd::Tests::BackendName;
using Platform::Db::Backend;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
namespace CS = KELvo::CallStats;

// A class that exists only in these tests. Counter() writes its ProgID into the configurations,
// and SetUp stores the ProgID's CLSID and registers the class object behind it.
constexpr Platform::GUID kEchoClass = Platform::MakeGuid("{5E1A7C02-3B4D-4E8F-9A61-2C7D0E4B8F13}");
constexpr char16_t kEchoProgId[] = u"KELvo.Test.EchoCounters";

// Runs inside every echo counter's CountEx, when set.
std::function<void()> g_onCount;

// A counter that tells every event it is fed as one change whose argument is the event code's
// low word; its state is the number of events it has counted.
class CEchoCounter final : public CS::CounterBase<CEchoCounter, Platform::DispatchImpl<CS::ICallStatsCounterState>,
                                                   Platform::IConnectionPointContainer> {
public:
    HRESULT Reset() override { return Platform::S_OK; }
    HRESULT FinishRow(Platform::DATE) override { return Platform::S_OK; }
    HRESULT ResetRowCounter() override { return Platform::S_OK; }
    // Counts nothing. Only CountEx moves m_seen and fires a change.
    HRESULT Count(const CS::CallStatsRecord*) override { return Platform::S_FALSE; }
    HRESULT get_Value(Platform::Variant* v) override
    {
        *v = Platform::Variant(m_seen);
        return Platform::S_OK;
    }
    HRESULT Skip(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT get_ValueType(KELvo::Acd::ACDCounterValueType* t) override
    {
        *t = KELvo::Acd::ACDCounterValueType_Number;
        return Platform::S_OK;
    }
    HRESULT GetRate(Platform::Variant*, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetRate2(double* r, Platform::DATE* t) override
    {
        *r = 0;
        *t = 0;
        return Platform::S_OK;
    }
    // Copies the record's time and object numbers into a notification and fires it before
    // returning. One call gives exactly one change, so the number of values in a document can be
    // compared with the number of events fed.
    HRESULT CountEx(CS::ICallStatsRecord* record) override
    {
        // Runs before the event is counted or told, so a hook that blocks here holds the batch in
        // the middle of an event. The cancel test depends on this.
        if (g_onCount) g_onCount();
        CS::CounterNotification n;
        std::int32_t id = 0;
        // The getters' results are not checked, so a record that refuses its time is still counted
        // and told.
        record->get_EventID(&id);
        record->get_EventTime(&n.time);
        record->get_AgentNumber(&n.agent);
        record->get_AgentSessionNumber(&n.agentSession);
        record->get_CustomerSessionNumber(&n.customerSession);
        record->get_QueueNumber(&n.queue);
        // The low word drops the kind bits: 0x40000003 gives 3 and 0x50000004 gives 4. The values
        // document carries this argument, which is how a test tells which event a value came from.
        n.argument = Platform::Variant(id & 0xFFFF);
        // Incremented before it is stored, so the first event reports 1. SaveState writes the same
        // number.
        n.newValue = Platform::Variant(++m_seen);
        m_point.Fire(n);
        return Platform::S_OK;
    }
    HRESULT Clone(CS::ICallStatsCounter**) override { return Platform::E_NOTIMPL; }
    // Takes back what SaveState wrote: one start tag with the count in its seen attribute. Text
    // without a start tag is refused and leaves m_seen as it was.
    HRESULT LoadState(const Bstr& state) override
    {
        KELvo::CXmlReader reader(state.View());
        KELvo::CXmlAttributes a;
        if (!reader.ReadStartTag(a)) return Platform::E_INVALIDARG;
        m_seen = a.GetLong(u"seen");
        return Platform::S_OK;
    }
    // After four events the text is an echo tag with seen="4". The evaluator embeds it in the
    // state document as escaped text, as State() spells out.
    HRESULT SaveState(Bstr* state) override
    {
        *state = Bstr(u"<echo seen=\"" + Platform::Utf8ToUtf16(std::to_string(m_seen)) + u"\"/>");
        return Platform::S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override { return CS::CounterSupportsErrorInfo(riid); }
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override
    {
        return m_point.Find(riid, point);
    }
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** e) override { return m_point.Enum(e); }

private:
    std::int32_t m_seen = 0;
    // The connection point is a member built with its owner, so it exists for as long as the
    // counter does and CountEx can fire without a null check.
    CS::CCounterConnectionPoint m_point{this};
};

class CEchoFactory final
    : public Platform::ComObject<CEchoFactory, Platform::DispatchImpl<CS::IACDCountersFactory>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<CS::IACDCountersFactory>>> {
public:
    // Makes a new counter per call and ignores the text argument. Detach hands the one reference
    // to the caller, who has to release it.
    HRESULT CreateCounter(Platform::IUnknown* connection, const Bstr&, CS::ICallStatsCounter** counter) override
    {
        // A null connection is an error, so a build that forgets to pass the connection fails here
        // instead of producing a working counter.
        if (!connection) return Platform::E_INVALIDARG;
        *counter = ComPtr<CS::ICallStatsCounter>(CEchoCounter::Make()).Detach();
        return Platform::S_OK;
    }
};

class CEchoClassFactory final : public Platform::ComObject<CEchoClassFactory, Platform::IClassFactory> {
public:
    HRESULT CreateInstance(Platform::IUnknown*, Platform::REFIID riid, void** ppv) override
    {
        // The temporary's own reference ends with this statement. What remains is the reference
        // QueryInterface gave out, and if that call fails the factory is destroyed.
        return CEchoFactory::Make()->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(int) override { return Platform::S_OK; }
};

// Builds one counter definition. The name is also the id under which the counter appears in the
// values and state documents. The sources are pasted in as raw markup and nothing is escaped, so
// callers must pass well-formed XML and plain names.
std::u16string Counter(const std::u16string& name, const std::u16string& sources, const std::u16string& scope = u"global")
{
    return u"<counter name=\"" + name + u"\" type=\"number\" aggregation=\"sum\" progid=\"" + kEchoProgId +
           u"\"><display_name locale=\"1033\" short_name=\"" + name + u"\"/><scope object=\"" + scope + u"\">" + sources +
           u"</scope><data><echo/></data></counter>";
}

// Shared by most tests. Agents takes agent events, Inbound only customer sessions of type Inbound,
// and Sessions both kinds of session. The documents list the counters in this order, so State()
// and the expected texts must follow a change made here.
const std::u16string kConfiguration =
    u"<counters version=\"2.0\">" +
    Counter(u"Agents", u"<event_source object=\"agent\" filter=\"\"/>", u"agent") +
    Counter(u"Inbound", u"<event_source object=\"customer session\" filter=\"Inbound\"/>", u"customer session") +
    Counter(u"Sessions", u"<event_source object=\"agent session\" filter=\"\"/><event_source object=\"customer session\" filter=\"\"/>") +
    u"</counters>";

// A whole day number, so the fraction added to it is the time of day: kDay + 6 / 24.0 is six hours
// into that day.
constexpr double kDay = 45000.0;

// The two halves of a double as the documents write them.
std::u16string Halves(const std::u16string& base, double d)
{
    // The 64 bits are split with the low half first and each half is printed as a signed 32-bit
    // number. 45000.0 is 0x40E5F90000000000, so with base "date" it becomes date0="0" and
    // date1="1088813312". A half with its top bit set prints as negative. Comparing this text
    // compares the doubles bit for bit.
    const auto bits = std::bit_cast<std::uint64_t>(d);
    auto text = [](std::uint32_t v) { return Platform::Utf8ToUtf16(std::to_string(static_cast<std::int32_t>(v))); };
    return u" " + base + u"0=\"" + text(static_cast<std::uint32_t>(bits)) + u"\" " + base + u"1=\"" +
           text(static_cast<std::uint32_t>(bits >> 32)) + u"\"";
}

class SlaEvaluatorTest : public AcdDbTest {
protected:
    void SetUp() override
    {
        // The base class comes first because the schema is installed through connectString_.
        AcdDbTest::SetUp();
        {
            // The connection is limited to this block, so the evaluator later works through
            // connections of its own.
            Platform::Db::Connection c(connectString_);
            Platform::Db::InstallSchema(c, "QueueEngine", 3, KELvo::Acd::kQueueEngineSchemaSql);
        }
        connection_ = Testing::StandInAcdConnection::Make();
        ASSERT_EQ(Platform::CoRegisterClassObject(kClassACDConnection, Platform::CInstanceFactory::Make(
                                                      ComPtr<Platform::IUnknown>(static_cast<Platform::IDispatch*>(connection_.Get()))).Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &connectionCookie_),
                  Platform::S_OK);
        ASSERT_EQ(Platform::CoRegisterClassObject(kEchoClass, CEchoClassFactory::Make().Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &echoCookie_),
                  Platform::S_OK);
        // Definitions name their counter factory by ProgID. This entry leads from the ProgID to
        // the class object registered just above.
        Platform::GetRegistrationStore()->SetValue("KELvo.Test.EchoCounters\\CLSID", "", Platform::GuidToString(kEchoClass));
    }
    void TearDown() override
    {
        // Cleared first, because a hook may hold references to locals of a test body that has
        // already ended, for instance after a failed assertion.
        g_onCount = nullptr;
        Platform::CoRevokeClassObject(echoCookie_);
        Platform::CoRevokeClassObject(connectionCookie_);
        // Removes the setting, so the next test starts from the default whatever this one wrote.
        SetFilter(std::nullopt);
        AcdDbTest::TearDown();
    }

    // An empty optional deletes the value instead of writing zero. The difference matters: with no
    // value the service agent is filtered, with 0 it is not.
    static void SetFilter(std::optional<std::uint32_t> value)
    {
        namespace Reg = Platform::Registry;
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::Acd::kAcdSettingsKeyPath, key), 0);
        // The results are not checked, as TearDown also deletes the value in tests that did not
        // write it.
        if (value)
            key.SetDword("FilterServiceAgentCounters", *value);
        else
            key.DeleteValue("FilterServiceAgentCounters");
    }

    // Two agents (the second a service agent), their sessions, two requests of one queue and
    // six events, one of each kind and one with two kind bits.
    void LoadHistory()
    {
        Platform::Db::Connection c(connectString_);
        // The display name and the properties hold characters that need escaping in the
        // dictionaries document. Agent 2's type 2 marks the service agent, and its NULL properties
        // stand for the case of a column without a value.
        c.Execute("INSERT INTO ACD_Agent (AgentNumber, LoginName, DisplayName, AgentType, Properties) VALUES "
                  "(1, 'alice', 'Alice <A>', 0, 'p=\"1\"'), (2, 'svc', 'Service', 2, NULL)");
        // The properties contain the sequence that closes a CDATA section, so the expected
        // document shows it as ]]&gt;. The identifier is stored in lower case and expected in
        // upper case.
        c.Execute("INSERT INTO ACD_Queue (QueueID, QueueNumber, DisplayName, Properties) VALUES "
                  "('{0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9}', 3, 'Sales', 'q]]>end')");
        // Session 10 has no end and session 11 has one, so both forms of end_date appear in the
        // dictionaries: 0.0 for NULL and 45001.0 as stored.
        c.Execute("INSERT INTO ACD_AgentSession (SessionNumber, SessionID, SessionType, SessionStart, SessionEnd, Address, "
                  "AgentNumber, Properties) VALUES "
                  "(10, '{11111111-2222-3333-4444-555555555555}', 'Headset', 45000.25, NULL, '100', 1, 'a&b'),"
                  "(11, '{11111111-2222-3333-4444-666666666666}', 'Service', 45000.5, 45001.0, '101', 2, NULL)");
        // Request 20 ends at a number too large to be a date and request 21 at NULL; the document
        // gives 0.0 for both. Customer sessions refer to the queue by its QueueID, while events
        // use its number, 3.
        c.Execute("INSERT INTO ACD_CustomerSession (SessionNumber, SessionID, CustomerID, Address, SessionType, "
                  "SessionStart, SessionEnd, QueueID, Properties) VALUES "
                  "(20, '{21111111-2222-3333-4444-555555555555}', 'c-1', '5551', 'Inbound', 45000.75, 99999999.0, "
                  "'{0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9}', NULL),"
                  "(21, '{21111111-2222-3333-4444-666666666666}', 'c-2', '5552', 'Outbound', 45000.75, NULL, NULL, 'x')");
        // The high bits of state give the kind and the low word the code the echo counters repeat.
        // 0x50000004 combines the bits of events 2 and 3, so it names an agent session and a
        // customer session at once.
        struct Event {
            std::int32_t state, agent, agentSession, customerSession, queue;
        } events[] = {
            {0x20000001, 1, 0, 0, 0}, {0x10000002, 1, 10, 0, 0}, {0x40000003, 0, 0, 20, 3},
            {0x40000003, 0, 0, 21, 3}, {0x50000004, 2, 11, 20, 0}, {0x08000005, 0, 0, 0, 3},
        };
        // Identifiers start at 1 and the time is that many hours into kDay. Value() computes its
        // date the same way from the event's number.
        std::int32_t id = 0;
        for (const Event& e : events) {
            ++id;
            c.Execute("INSERT INTO ACD_Events (EventID, EventTime, State, AgentNumber, AgentSessionNumber, "
                      "CustomerSessionNumber, QueueNumber) VALUES (?, ?, ?, ?, ?, ?, ?)",
                      {id, kDay + id / 24.0, e.state, e.agent, e.agentSession, e.customerSession, e.queue});
        }
    }

    // Writes events 1 to count, one second apart: event i is of agent i and lies i / 86400.0 after
    // kDay. Agent i has the login name a followed by i.
    void LoadEvents(std::int32_t count)
    {
        Platform::Db::Connection c(connectString_);
        // One transaction covers both inserts of the loop, which avoids a commit per row for
        // thousands of rows.
        Platform::Db::Transaction t(c);
        // Every event of its own agent, so a batch names more agents than one statement asks for.
        auto insert = c.Prepare("INSERT INTO ACD_Events (EventID, EventTime, State, AgentNumber) VALUES (?, ?, ?, ?)");
        auto agent = c.Prepare("INSERT INTO ACD_Agent (AgentNumber, LoginName) VALUES (?, ?)");
        for (std::int32_t i = 1; i <= count; ++i) {
            insert.Execute({i, kDay + i / 86400.0, 0x20000001, i});
            agent.Execute({i, "a" + std::to_string(i)});
        }
        // The evaluator reads through another connection, so the rows count only once they are
        // committed.
        t.Commit();
    }

    static ComPtr<CCSSEvaluator> MakeEvaluator()
    {
        return CCSSEvaluator::Make();
    }

    struct Outcome {
        HRESULT hr = Platform::S_OK;
        EvaluationStatus status = CCSS_ES_COMPLETE;
        Platform::DATE start = 0, end = 0;
        std::u16string values, dictionaries, state;
    };
    // One call as a client makes it, with the result object unpacked into plain strings. After a
    // failure the other fields keep their defaults, including the status CCSS_ES_COMPLETE, so a
    // test has to look at hr first.
    static Outcome Run(CCSSEvaluator* evaluator, const std::u16string& configuration, const std::u16string& state)
    {
        Outcome o;
        ComPtr<ICCSSEvaluatorResult> result;
        o.hr = evaluator->Evaluate(Bstr(configuration), Bstr(state), result.Put());
        if (Platform::FAILED(o.hr)) return o;
        // One string variable serves all three documents, so each text is copied into the outcome
        // before the next getter overwrites it.
        Bstr text;
        result->get_Status(&o.status);
        result->get_StartDate(&o.start);
        result->get_EndDate(&o.end);
        result->get_CounterValuesXML(&text);
        o.values = text.View();
        result->get_DictionariesXML(&text);
        o.dictionaries = text.View();
        result->get_CountersStateXML(&text);
        o.state = text.View();
        return o;
    }

    ComPtr<Testing::StandInAcdConnection> connection_;
    Platform::DWORD connectionCookie_ = 0, echoCookie_ = 0;
};

// The expected element for one change told by an echo counter. The date follows from the event's
// number as in LoadHistory, and value type 3 is the 32-bit integer variant, which needs only
// value_data0.
std::u16string Value(std::int32_t agent, std::int32_t agentSession, std::int32_t customerSession, std::int32_t queue,
                     std::int32_t eventId, std::int32_t argument)
{
    auto n = [](std::int32_t v) { return Platform::Utf8ToUtf16(std::to_string(v)); };
    return u"<value agent_id=\"" + n(agent) + u"\" agent_session_id=\"" + n(agentSession) + u"\" customer_session_id=\"" +
           n(customerSession) + u"\" queue_id=\"" + n(queue) + u"\"" + Halves(u"date", kDay + eventId / 24.0) +
           u" value_type=\"3\" value_data0=\"" + n(argument) + u"\"/>";
}

// The expected state document. event_id and event_date give the position reached, and each
// counter's own saved markup sits inside as escaped text, not as child elements. The three numbers
// are the events counted so far.
std::u16string State(std::int32_t eventId, double date, int agents, int inbound, int sessions)
{
    auto n = [](std::int32_t v) { return Platform::Utf8ToUtf16(std::to_string(v)); };
    return u"<counters version=\"1\" event_id=\"" + n(eventId) + u"\"" + Halves(u"event_date", date) + u">" +
           u"<counter id=\"Agents\">&lt;echo seen=&quot;" + n(agents) + u"&quot;/&gt;</counter>" +
           u"<counter id=\"Inbound\">&lt;echo seen=&quot;" + n(inbound) + u"&quot;/&gt;</counter>" +
           u"<counter id=\"Sessions\">&lt;echo seen=&quot;" + n(sessions) + u"&quot;/&gt;</counter></counters>";
}

// Follows one history through a first batch, an empty repeat and a rebuild. The expected documents
// are full texts, so a change in attribute order or escaping fails here too.
TEST_P(SlaEvaluatorTest, OneBatchGivesTheGoldenDocumentsAndTheNextNothing)
{
    LoadHistory();
    ComPtr<CCSSEvaluator> evaluator = MakeEvaluator();
    ASSERT_TRUE(evaluator);
    const Outcome first = Run(evaluator.Get(), kConfiguration, u"");
    ASSERT_EQ(first.hr, Platform::S_OK);
    EXPECT_EQ(first.status, CCSS_ES_COMPLETE);
    // An empty state has no earlier position, so the batch starts at zero.
    EXPECT_EQ(first.start, 0.0);
    EXPECT_EQ(first.end, kDay + 6 / 24.0);
    // Agent events reach only the agent source; the two-kind event 5 counts as the agent
    // session's; the queue's event reaches no counter. The service agent's value (event 5)
    // is taken out, the filter setting being absent.
    EXPECT_EQ(first.values, u"<values version=\"1\">"
                            u"<counter id=\"Agents\">" + Value(1, 0, 0, 0, 1, 1) + u"</counter>"
                            u"<counter id=\"Inbound\">" + Value(0, 0, 20, 3, 3, 3) + u"</counter>"
                            u"<counter id=\"Sessions\">" + Value(1, 10, 0, 0, 2, 2) + Value(0, 0, 20, 3, 3, 3) +
                            Value(0, 0, 21, 3, 4, 3) + u"</counter></values>");
    // The service agent leaves the agents; its session and request stay.
    EXPECT_EQ(first.dictionaries,
              u"<dictionaries version=\"2\">"
              u"<agent object_id=\"1\" presistent_id=\"alice\" display_name=\"Alice &lt;A&gt;\" agent_type=\"0\">"
              u"<![CDATA[p=&quot;1&quot;]]></agent>"
              u"<acd_queue object_id=\"3\" presistent_id=\"{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}\" display_name=\"Sales\">"
              u"<![CDATA[q]]&gt;end]]></acd_queue>"
              u"<request object_id=\"20\" customer_id=\"c-1\" presistent_id=\"{21111111-2222-3333-4444-555555555555}\" "
              u"address=\"5551\" type=\"Inbound\"" + Halves(u"start_date", 45000.75) + Halves(u"end_date", 0.0) +
              u"><![CDATA[]]></request>"
              u"<request object_id=\"21\" customer_id=\"c-2\" presistent_id=\"{21111111-2222-3333-4444-666666666666}\" "
              u"address=\"5552\" type=\"Outbound\"" + Halves(u"start_date", 45000.75) + Halves(u"end_date", 0.0) +
              u"><![CDATA[x]]></request>"
              u"<agent_session object_id=\"10\" presistent_id=\"{11111111-2222-3333-4444-555555555555}\" address=\"100\" "
              u"type=\"Headset\"" + Halves(u"start_date", 45000.25) + Halves(u"end_date", 0.0) +
              u"><![CDATA[a&amp;b]]></agent_session>"
              u"<agent_session object_id=\"11\" presistent_id=\"{11111111-2222-3333-4444-666666666666}\" address=\"101\" "
              u"type=\"Service\"" + Halves(u"start_date", 45000.5) + Halves(u"end_date", 45001.0) +
              u"><![CDATA[]]></agent_session></dictionaries>");
    // Sessions has counted events 2, 3, 4 and 5, yet only three values were listed above. The
    // filter takes the service agent's change out of the values but does not undo the count.
    EXPECT_EQ(first.state, State(6, kDay + 6 / 24.0, 1, 1, 4));

    // The returned state finds the same task: nothing more to count.
    const Outcome second = Run(evaluator.Get(), kConfiguration, first.state);
    ASSERT_EQ(second.hr, Platform::S_OK);
    EXPECT_EQ(second.status, CCSS_ES_COMPLETE);
    // With no event read, the batch begins and ends at the position it was given.
    EXPECT_EQ(second.start, second.end);
    EXPECT_EQ(second.end, first.end);
    EXPECT_EQ(second.values, u"<values version=\"1\"></values>");
    EXPECT_EQ(second.dictionaries, u"<dictionaries version=\"2\"></dictionaries>");
    EXPECT_EQ(second.state, first.state);
    // Still one task, because after a batch the task is found under the state it returned.
    EXPECT_EQ(evaluator->TaskCount(), 1u);

    // Another evaluator rebuilds the counters from the document and goes on after event 6.
    {
        Platform::Db::Connection c(connectString_);
        // Agent 1 again, so the rebuilt Agents counter should go from 1 to 2 while the others keep
        // their counts.
        c.Execute("INSERT INTO ACD_Events (EventID, EventTime, State, AgentNumber) VALUES (7, ?, ?, 1)",
                  {kDay + 7 / 24.0, 0x20000001});
    }
    // A new evaluator holds no task, so its counters can know the earlier events only from the
    // state document. A count restarted from zero would show 1 for Agents in the state below.
    const Outcome rebuilt = Run(MakeEvaluator().Get(), kConfiguration, first.state);
    ASSERT_EQ(rebuilt.hr, Platform::S_OK);
    EXPECT_EQ(rebuilt.start, first.end);
    EXPECT_EQ(rebuilt.values, u"<values version=\"1\"><counter id=\"Agents\">" + Value(1, 0, 0, 0, 7, 1) +
                                  u"</counter></values>");
    EXPECT_EQ(rebuilt.state, State(7, kDay + 7 / 24.0, 2, 1, 4));
}

TEST_P(SlaEvaluatorTest, TheServiceAgentFilterSetting)
{
    LoadHistory();
    // A missing setting behaves like 1; only an explicit 0 lets the service agent through.
    const struct {
        std::optional<std::uint32_t> setting;
        bool filtered;
    } cases[] = {{std::nullopt, true}, {0, false}, {1, true}};
    for (const auto& c : cases) {
        SetFilter(c.setting);
        // A fresh evaluator is made after the setting is written, so no task from the previous row
        // can influence this one.
        const Outcome o = Run(MakeEvaluator().Get(), kConfiguration, u"");
        ASSERT_EQ(o.hr, Platform::S_OK);
        // Only event 5 carries agent 2. The closing quote in the pattern keeps numbers that merely
        // begin with 2 from matching.
        const bool serviceValue = o.values.find(u"agent_id=\"2\"") != std::u16string::npos;
        const bool serviceAgent = o.dictionaries.find(u"<agent object_id=\"2\"") != std::u16string::npos;
        // 99 merely labels the row without a setting in a failure message.
        EXPECT_EQ(serviceValue, !c.filtered) << (c.setting ? *c.setting : 99);
        EXPECT_EQ(serviceAgent, !c.filtered) << (c.setting ? *c.setting : 99);
    }
}

TEST_P(SlaEvaluatorTest, ABatchHoldsAtMost4096Events)
{
    // Exactly the limit, which is the edge case: nothing is left afterwards, but the evaluator
    // cannot know that from a full batch.
    LoadEvents(4096);
    ComPtr<CCSSEvaluator> evaluator = MakeEvaluator();
    const std::u16string agentsOnly = u"<counters>" + Counter(u"Agents", u"<event_source object=\"agent\" filter=\"\"/>") + u"</counters>";
    const Outcome first = Run(evaluator.Get(), agentsOnly, u"");
    ASSERT_EQ(first.hr, Platform::S_OK);
    // A full batch reports CONTINUE even though no event remains. A client therefore calls again
    // until it gets COMPLETE, and the last call may be empty, as the second one is here.
    EXPECT_EQ(first.status, CCSS_ES_CONTINUE);
    EXPECT_EQ(first.end, kDay + 4096 / 86400.0);
    // Every change, in counting order.
    std::size_t values = 0;
    // The space in the pattern keeps the enclosing values tag from being counted.
    for (std::size_t at = first.values.find(u"<value "); at != std::u16string::npos; at = first.values.find(u"<value ", at + 1))
        ++values;
    EXPECT_EQ(values, 4096u);
    std::size_t agents = 0;
    // Here the space keeps agent_session elements out. 4096 agents also show that the lookup puts
    // together the answers of several statements.
    for (std::size_t at = first.dictionaries.find(u"<agent "); at != std::u16string::npos;
         at = first.dictionaries.find(u"<agent ", at + 1))
        ++agents;
    EXPECT_EQ(agents, 4096u);
    // The highest agent number belongs to the end of the lookup, where an incomplete last portion
    // would show.
    EXPECT_NE(first.dictionaries.find(u"<agent object_id=\"4096\" presistent_id=\"a4096\""), std::u16string::npos);
    const Outcome second = Run(evaluator.Get(), agentsOnly, first.state);
    ASSERT_EQ(second.hr, Platform::S_OK);
    EXPECT_EQ(second.status, CCSS_ES_COMPLETE);
    EXPECT_EQ(second.start, second.end);
    EXPECT_EQ(second.values, u"<values version=\"1\"></values>");
    EXPECT_EQ(second.dictionaries, u"<dictionaries version=\"2\"></dictionaries>");
}

TEST_P(SlaEvaluatorTest, TheTaskCacheKeysOnBothTextsAndDropsTheOldestIdleTask)
{
    LoadHistory();
    ComPtr<CCSSEvaluator> evaluator = MakeEvaluator();
    const Outcome first = Run(evaluator.Get(), kConfiguration, u"");
    ASSERT_EQ(first.hr, Platform::S_OK);
    // One character off: a second task, which counts from its own document's position.
    std::u16string edited = first.state;
    // The replaced text is 12 characters long on both sides. The position moves back from 6 to 2
    // while the saved counts stay, and the altered text is a key the cache does not hold.
    edited.replace(edited.find(u"event_id=\"6\""), 12, u"event_id=\"2\"");
    const Outcome other = Run(evaluator.Get(), kConfiguration, edited);
    ASSERT_EQ(other.hr, Platform::S_OK);
    EXPECT_EQ(evaluator->TaskCount(), 2u);
    // Going on after event 2 reads events 3 to 6. Those of queue 3 give values, while event 1, the
    // only one for Agents, lies behind the position and gives none.
    EXPECT_NE(other.values.find(u"queue_id=\"3\""), std::u16string::npos);
    EXPECT_EQ(other.values.find(u"<counter id=\"Agents\">"), std::u16string::npos);

    // Sixteen distinct keys fill the cache; a seventeenth drops the one used longest ago.
    for (int i = 0; i < 14; ++i) {
        std::u16string key = edited;
        // Positions 100 to 113 lie past the last event, so these runs count nothing. They serve to
        // add fourteen tasks to the two already held, which makes sixteen.
        key.replace(key.find(u"event_id=\"2\""), 12, u"event_id=\"" + Platform::Utf8ToUtf16(std::to_string(100 + i)) + u"\"");
        ASSERT_EQ(Run(evaluator.Get(), kConfiguration, key).hr, Platform::S_OK);
    }
    EXPECT_EQ(evaluator->TaskCount(), 16u);
    // The first task's continuation is used again, so the edited one is now the oldest.
    ASSERT_EQ(Run(evaluator.Get(), kConfiguration, first.state).hr, Platform::S_OK);
    // The first task is found under first.state since its batch, so the empty state is once more
    // an unknown key. This makes the seventeenth task, and one has to go.
    ASSERT_EQ(Run(evaluator.Get(), kConfiguration, u"").hr, Platform::S_OK);
    EXPECT_EQ(evaluator->TaskCount(), 16u);
    // The first task is still there (no rebuild: its counters remember), the edited one went.
    const Outcome again = Run(evaluator.Get(), kConfiguration, first.state);
    // A task with no event left to read gives its state back unchanged.
    EXPECT_EQ(again.state, first.state);
    EXPECT_EQ(evaluator->TaskCount(), 16u);
}

TEST_P(SlaEvaluatorTest, CancelStopsTheRunningBatchAndTheNextCountsEachEventOnce)
{
    LoadHistory();
    ComPtr<CCSSEvaluator> evaluator = MakeEvaluator();
    // Nothing runs: nothing changes.
    EXPECT_EQ(evaluator->Cancel(), Platform::S_OK);

    // counting opens when the batch is inside a counter, and release keeps it there until Cancel
    // has returned. Cancel thus falls into a running batch without relying on timing.
    Testing::Gate counting, release;
    // Runs on the batch's thread and captures the gates by reference, so it may be removed only
    // after the join and before the gates go out of scope.
    g_onCount = [&] {
        counting.Open();
        EXPECT_TRUE(release.Wait());
    };
    Outcome cancelled;
    std::string description;
    std::thread batch([&] {
        cancelled = Run(evaluator.Get(), kConfiguration, u"");
        // Read on the batch's own thread, because COM keeps error information per thread and the
        // main thread would not see it.
        description = Testing::ErrorDescription();
    });
    ASSERT_TRUE(counting.Wait());
    EXPECT_EQ(evaluator->Cancel(), Platform::S_OK);
    release.Open();
    batch.join();
    g_onCount = nullptr;
    EXPECT_EQ(cancelled.hr, kBatchCancelled);
    EXPECT_EQ(description, "Assertion failed - IsWorking()");
    // The interrupted task is not kept. Its counters had already taken an event, so going on with
    // them could count that event twice.
    EXPECT_EQ(evaluator->TaskCount(), 0u);

    const Outcome next = Run(evaluator.Get(), kConfiguration, u"");
    ASSERT_EQ(next.hr, Platform::S_OK);
    // The same state as an undisturbed first batch: 1, 1 and 4. Anything higher would mean that
    // counts of the cancelled batch had survived.
    EXPECT_EQ(next.state, State(6, kDay + 6 / 24.0, 1, 1, 4));
}

TEST_P(SlaEvaluatorTest, FailuresOfABuildOrABatchAddNoTask)
{
    LoadHistory();
    ComPtr<CCSSEvaluator> evaluator = MakeEvaluator();
    // One row per stage: a state document of another version, a definition without its type
    // attribute, and markup that does not parse. The descriptions are compared letter for letter,
    // so their spelling is part of what clients see.
    const struct {
        std::u16string configuration, state;
        HRESULT hr;
        std::string description;
    } cases[] = {
        {kConfiguration, u"<counters version=\"2\" event_id=\"0\" event_date0=\"0\" event_date1=\"0\"/>",
         static_cast<HRESULT>(0x80080503), "Assertion failed - lVersion==TRANSFORMATION_SERVICE_VERSION"},
        {u"<counters><counter name=\"a\"/></counters>", u"", static_cast<HRESULT>(0x8005090A), "Cannot find atribute type"},
        {u"<counters", u"", Platform::E_FAIL, "Assertion failed - bLoaded"},
    };
    for (const auto& c : cases) {
        const Outcome o = Run(evaluator.Get(), c.configuration, c.state);
        EXPECT_EQ(o.hr, c.hr) << c.description;
        EXPECT_EQ(Testing::ErrorDescription(), c.description);
        // The rows share one evaluator, so a task left by any of them would show here.
        EXPECT_EQ(evaluator->TaskCount(), 0u);
    }
    ComPtr<ICCSSEvaluatorResult> result;
    EXPECT_EQ(evaluator->Evaluate(Bstr(kConfiguration), Bstr(), nullptr), Platform::E_INVALIDARG);

    // A database without the history's table cannot open the batch's query.
    Look().Execute("DROP TABLE ACD_Events");
    // This time the build succeeds and the batch fails. The task must not be kept in that case
    // either.
    EXPECT_EQ(Run(evaluator.Get(), kConfiguration, u"").hr, static_cast<HRESULT>(0x80080503));
    EXPECT_EQ(evaluator->TaskCount(), 0u);
}

TEST_P(SlaEvaluatorTest, ConstructionNeedsTheConnectStringAndTheDatabase)
{
    void* object = nullptr;
    {
        namespace Reg = Platform::Registry;
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(KELvo::Acd::kAcdSettingsKeyPath, key), 0);
        key.DeleteValue("ConnectString");
    }
    // The missing value comes back as the Win32 file-not-found code in HRESULT form.
    EXPECT_EQ(CCSSEvaluator::CreateInstance(nullptr, Platform::IID_IUnknown, &object), static_cast<HRESULT>(0x80070002));
    SetConnectString("nowhere:at-all");
    // Here the string is present but names no usable database. Only failure is required, not a
    // particular code, and the out pointer must still be null.
    EXPECT_TRUE(Platform::FAILED(CCSSEvaluator::CreateInstance(nullptr, Platform::IID_IUnknown, &object)));
    EXPECT_EQ(object, nullptr);
}

// A stored time beyond the year 9999 is no date: the record refuses it and the batch's end
// stays at the last valid time, while the position moves past the event.
TEST_P(SlaEvaluatorTest, AnInvalidEventTimeLeavesTheEndDate)
{
    {
        Platform::Db::Connection c(connectString_);
        // Event 1 has a valid time and event 2 lies ten million days out, past the last day an OLE
        // date can hold, 2958465.
        c.Execute("INSERT INTO ACD_Events (EventID, EventTime, State, AgentNumber) VALUES (1, ?, ?, 1), (2, ?, ?, 1)",
                  {kDay, 0x20000001, 1.0e7, 0x20000001});
    }
    const Outcome o = Run(MakeEvaluator().Get(), kConfiguration, u"");
    ASSERT_EQ(o.hr, Platform::S_OK);
    EXPECT_EQ(o.end, kDay);
    // A result of 0 means the document begins with this text. event_id is 2 while event_date is
    // still that of event 1, so the bad event is passed over and not read again.
    EXPECT_EQ(o.state.find(u"<counters version=\"1\" event_id=\"2\"" + Halves(u"event_date", kDay) + u">"), 0u);
    auto record = CEventRecord::Make();
    EventRow row;
    // The record keeps a pointer to the caller's row, it does not own one. A default row has no
    // valid time, so it shows the same refusal directly.
    record->SetRow(&row);
    Platform::DATE time = 1;
    EXPECT_EQ(record->get_EventTime(&time), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - OleDateFromTimeStamp(m_EventTime,pEventTime)");
    CS::ICallStatsAgentInfo* info = nullptr;
    EXPECT_EQ(record->get_AgentInfo(&info), Platform::E_NOTIMPL);
    // row is declared after record and so destroyed before it; clearing the pointer keeps the
    // record from referring to a row that is gone.
    record->SetRow(nullptr);
}

// The statistics module's own counters over the synthetic history of two agents with one call
// each (per agent: ready, the call waiting, talking, wrap-up, ready, log-off): two XML counters
// of other aggregations with event-source filters, a trigger counter, a simple counter and a
// service-level counter. The documents are written out here from what each counter tells and
// saves; the trigger and service-level counters keep no saved state, so they stay out of the
// state document and live on in the task.
TEST_P(SlaEvaluatorTest, TheStatisticsCountersGiveTheGoldenDocuments)
{
    std::vector<Platform::DWORD> cookies;
    for (const auto& [info, create] : std::initializer_list<std::pair<const Platform::CoClassInfo*, Platform::CreatorFn>>{
             {&CS::kClassXMLCounters, &CS::CXmlCountersFactory::Create},
             {&CS::kClassTriggerCounters, &CS::CTriggerCountersFactory::Create},
             {&CS::kClassServiceLevelCounters, &CS::CServiceLevelCountersFactory::Create},
             {&CS::kClassSimpleCounterFactory, &CS::CSimpleCounterFactory::Create}}) {
        // The slot is added first so that the registration can write its cookie there. The address
        // is used only during this call, because a later push_back may move the elements.
        cookies.push_back(0);
        ASSERT_EQ(Platform::CoRegisterClassObject(info->clsid, Platform::MakeClassFactory(create, Platform::FactoryKind::Normal).Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookies.back()),
                  Platform::S_OK);
        // Same path as for the echo counters: the definitions below name these factories by
        // ProgID.
        Platform::GetRegistrationStore()->SetValue(Platform::Utf16ToUtf8(info->progId) + "\\CLSID", "",
                                                   Platform::GuidToString(info->clsid));
    }
    // The history's event ids are the ones the distributor gives the counters' names.
    auto id = [&](const char16_t* name, KELvo::Acd::ACDObjectsType type) {
        std::int32_t v = 0;
        connection_->RegisterCustomState(Bstr(name), type, Bstr(), &v);
        return v;
    };
    // Two agents with one call each and six events per call make the twelve events asserted below.
    Testing::HistoryShape shape;
    shape.agents = 2;
    shape.callsPerDay = 1;
    shape.queues = 2;
    shape.ready = id(u"Ready", KELvo::Acd::ACDObjectsType_Agent);
    shape.logoff = id(u"Logoff", KELvo::Acd::ACDObjectsType_Agent);
    shape.wrapUp = id(u"WrapUp", KELvo::Acd::ACDObjectsType_Agent);
    shape.talking = id(u"Talking", KELvo::Acd::ACDObjectsType_AgentSession);
    shape.queued = id(u"Waiting", KELvo::Acd::ACDObjectsType_CustomerSession);
    {
        Platform::Db::Connection c(connectString_);
        Testing::WriteAcdHistory(c, shape);
    }
    // t[k][a]: the time of agent a's k-th event (the events come k by k, agent 1 before agent 2).
    std::vector<Testing::HistoryEvent> events;
    // Walks the same shape again to collect the event times, so the expected dates are taken from
    // the history and not calculated a second time.
    Testing::ForEachHistoryEvent(shape, [&](const Testing::HistoryEvent& e) { events.push_back(e); });
    ASSERT_EQ(events.size(), 12u);
    // k counts from 0, agents from 1. t(3, 2), agent 2's wrap-up, is element 3 * 2 + 2 - 1 = 7.
    auto t = [&](int k, int agent) { return events[static_cast<std::size_t>(k * 2 + agent - 1)].time; };
    // Agent 1's call waits in queue 2, a queue of e-mail requests; agent 2's in queue 1, of voice calls.
    // Agent 1's session is a voice session, agent 2's a chat session.

    auto counter = [](const std::u16string& name, const std::u16string& progid, const std::u16string& sources,
                      const std::u16string& data) {
        return u"<counter name=\"" + name + u"\" type=\"number\" aggregation=\"sum\" progid=\"" + progid +
               u"\"><display_name locale=\"1033\" short_name=\"" + name + u"\"/><scope object=\"global\">" + sources +
               u"</scope><data>" + data + u"</data></counter>";
    };
    auto source = [](const std::u16string& object, const std::u16string& filter) {
        return u"<event_source object=\"" + object + u"\" filter=\"" + filter + u"\"/>";
    };
    // Chosen so that the filters matter: voice lets through only agent 2's request for Calls and
    // only agent 1's session for Longest. The definitions inside data use single quotes, which
    // spares escaping in the C++ strings.
    const std::u16string configuration =
        u"<counters>" +
        // Each waiting voice call counts one.
        counter(u"Calls", u"KELvo.ACD.XMLCounters.1", source(u"customer session", u"voice"),
                u"<counter name='Calls' type='number'><event id='Waiting' kind='customer session'/></counter>") +
        counter(u"Level", u"KELvo.ACD.ServiceLevelCounters.1", source(u"customer session", u""),
                u"<data depth='600' global='no'><thresholds connected='10' consider_abandoned='no' "
                u"abandoned_numerator='0' abandoned_denominator='0'/></data>") +
        // The longest talk from the talking of a voice session to the agent's wrap-up.
        counter(u"Longest", u"KELvo.ACD.XMLCounters.1", source(u"agent session", u"voice") + source(u"agent", u""),
                u"<counter name='Longest' type='duration' function='max'><event id='Talking' kind='agent session'>"
                u"<state id='talk'><event id='WrapUp' kind='agent'/></state></event></counter>") +
        counter(u"Simple", u"KELvo.ACD.SimpleCounters.1", source(u"agent", u""), u"<simple/>") +
        counter(u"Talking", u"KELvo.ACD.TriggerCounters.1", source(u"agent session", u"") + source(u"agent", u""),
                u"<trigger type='number' g_agent=''><event id='Talking' kind='agent session'><state id='talk' "
                u"alertable='true'><event id='WrapUp' kind='agent'/></state></event></trigger>") +
        // The time spent in wrap-up, under a definition name of its own.
        counter(u"Wrap", u"KELvo.ACD.XMLCounters.1", source(u"agent", u""),
                u"<counter name='WrapTime' type='duration' function='sum'><event id='WrapUp' kind='agent' count='begin'>"
                u"<state id='wrapping'><event id='Ready' kind='agent'/></state></event></counter>") +
        u"</counters>";

    auto n = [](std::int32_t v) { return Platform::Utf8ToUtf16(std::to_string(v)); };
    // A value of agent a's call: the call's and the session's numbers are the agent's, its queue the other one.
    auto value = [&](int agent, double date, const std::u16string& typed) {
        // 3 - agent gives the other number: agent 1's call is in queue 2, agent 2's in queue 1.
        return u"<value agent_id=\"" + n(agent) + u"\" agent_session_id=\"" + n(agent) + u"\" customer_session_id=\"" +
               n(agent) + u"\" queue_id=\"" + n(3 - agent) + u"\"" + Halves(u"date", date) + typed + u"/>";
    };
    auto number = [&](std::int32_t v) { return u" value_type=\"3\" value_data0=\"" + n(v) + u"\""; };
    // Type 7 is the date variant, used here for a length of time in days. It is a double and so
    // needs two halves, where the integer of type 3 needs one.
    auto duration = [&](double d) { return u" value_type=\"7\"" + Halves(u"value_data", d); };
    const std::u16string empty = u" value_type=\"0\"";
    // Calculated with the same subtractions as the counters make, from talking to wrap-up and from
    // wrap-up to ready. The documents are compared bit for bit, so a rounded constant would not
    // do.
    const double talk1 = t(3, 1) - t(2, 1), wrap1 = t(4, 1) - t(3, 1), wrap2 = t(4, 2) - t(3, 2);

    ComPtr<CCSSEvaluator> evaluator = MakeEvaluator();
    const Outcome o = Run(evaluator.Get(), configuration, u"");
    ASSERT_EQ(o.hr, Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(o.status, CCSS_ES_COMPLETE);
    EXPECT_EQ(o.start, 0.0);
    // The last event is agent 2's log-off. No counter reports it, but the batch still ends at its
    // time.
    EXPECT_EQ(o.end, t(5, 2));
    // The simple counter ignores events, so it has no element; the service level tells each
    // waiting call without an argument; the trigger tells each entering and leaving of the talk.
    EXPECT_EQ(o.values, u"<values version=\"1\">"
                        u"<counter id=\"Calls\">" + value(2, t(1, 2), number(1)) + u"</counter>"
                        u"<counter id=\"Level\">" + value(1, t(1, 1), empty) + value(2, t(1, 2), empty) + u"</counter>"
                        u"<counter id=\"Longest\">" + value(1, t(3, 1), duration(talk1)) + u"</counter>"
                        u"<counter id=\"Talking\">" + value(1, t(2, 1), number(1)) + value(2, t(2, 2), number(1)) +
                        value(1, t(3, 1), number(0)) + value(2, t(3, 2), number(0)) + u"</counter>"
                        u"<counter id=\"Wrap\">" + value(1, t(4, 1), duration(wrap1)) + value(2, t(4, 2), duration(wrap2)) +
                        u"</counter></values>");
    // Both agents, queues, requests and sessions; the history leaves identities, addresses,
    // ends, agent types and properties empty.
    auto guid = [](int q) { return u"{00000000-0000-0000-0000-00000000000" + Platform::Utf8ToUtf16(std::to_string(q)) + u"}"; };
    // The part that requests and agent sessions have in common. presistent_id is the spelling the
    // documents use and has to be matched as it stands.
    auto session = [&](const std::u16string& type, double start) {
        return u" presistent_id=\"\" address=\"\" type=\"" + type + u"\"" + Halves(u"start_date", start) +
               Halves(u"end_date", 0.0) + u"><![CDATA[]]>";
    };
    std::u16string dictionaries = u"<dictionaries version=\"2\">";
    for (int a = 1; a <= 2; ++a)
        dictionaries += u"<agent object_id=\"" + n(a) + u"\" presistent_id=\"agent" + n(a) + u"\" display_name=\"Agent " + n(a) +
                        u"\" agent_type=\"0\"><![CDATA[]]></agent>";
    for (int q = 1; q <= 2; ++q)
        dictionaries += u"<acd_queue object_id=\"" + n(q) + u"\" presistent_id=\"" + guid(q) + u"\" display_name=\"Queue " + n(q) +
                        u"\"><![CDATA[]]></acd_queue>";
    // A request takes its type from its queue, so agent 1's call in queue 2 is e-mail and agent
    // 2's in queue 1 is voice.
    for (int a = 1; a <= 2; ++a)
        dictionaries += u"<request object_id=\"" + n(a) + u"\" customer_id=\"customer" + n(a) + u"\"" +
                        session(a == 1 ? u"email" : u"voice", t(1, a)) + u"</request>";
    // Both sessions start eight hours into the first day, before the calls.
    for (int a = 1; a <= 2; ++a)
        dictionaries += u"<agent_session object_id=\"" + n(a) + u"\"" + session(a == 1 ? u"voice" : u"chat", shape.firstDay + 8.0 / 24) +
                        u"</agent_session>";
    dictionaries += u"</dictionaries>";
    EXPECT_EQ(o.dictionaries, dictionaries);
    // The XML counters' saved states (no object is left inside) and the simple counter's
    // nothing, each as escaped text.
    auto escaped = [](const std::u16string& text) {
        std::u16string out;
        for (char16_t c : text) {
            switch (c) {
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            case u'"': out += u"&quot;"; break;
            default: out += c;
            }
        }
        return out;
    };
    // The inner id is the name in the counter's own definition. For Wrap that is WrapTime, so the
    // outer and inner names differ there.
    auto saved = [&](const std::u16string& id, const std::u16string& aggregator) {
        return escaped(u"<counter version=\"1\" id=\"" + id + u"\"" + aggregator + u"></counter>");
    };
    // Longest holds one talk, so its maximum and its last value are equal. Wrap adds wrap1 and
    // then wrap2 onto 0.0, in the order of the events, because another order could round the last
    // bit differently. Level and Talking save nothing and have no element, while Simple has an
    // empty one.
    const std::u16string state =
        u"<counters version=\"1\" event_id=\"12\"" + Halves(u"event_date", t(5, 2)) + u">" +
        u"<counter id=\"Calls\">" + saved(u"Calls", u" value=\"1\"") + u"</counter>" +
        u"<counter id=\"Longest\">" + saved(u"Longest", Halves(u"date_val", talk1) + Halves(u"last_date_val", talk1)) + u"</counter>" +
        u"<counter id=\"Simple\"></counter>" +
        u"<counter id=\"Wrap\">" + saved(u"WrapTime", Halves(u"date_val", 0.0 + wrap1 + wrap2) + Halves(u"last_date_val", wrap2)) +
        u"</counter></counters>";
    EXPECT_EQ(o.state, state);

    // Rebuilt from the document on another evaluator, the same configuration goes on from there.
    const Outcome rebuilt = Run(MakeEvaluator().Get(), configuration, o.state);
    // The position is already at event 12, so nothing is read. The equal state below shows that
    // loading and saving the counters loses nothing.
    ASSERT_EQ(rebuilt.hr, Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(rebuilt.values, u"<values version=\"1\"></values>");
    EXPECT_EQ(rebuilt.state, o.state);
    // These classes were registered by this test alone, so TearDown does not know their cookies.
    for (Platform::DWORD c : cookies) Platform::CoRevokeClassObject(c);
}

// Instantiates the parameterised tests above, so a change to a query or to the loaded rows has to
// work on both databases.
KELVO_ACD_ON_BOTH_BACKENDS(SlaEvaluatorTest);

} // namespace
