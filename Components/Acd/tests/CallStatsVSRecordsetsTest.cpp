// The statistics on disk read back through the vertical-storage connection: agent-state and
// request series written to a temporary folder, the range the record sets show, what their
// records and info interfaces answer from the series headers and the folder's dictionaries,
// and the storage names the connection hands the readers.
#include "Components/Acd/CallStats/StatisticsConnection.h"
#include "Components/Acd/CallStats/VSStatisticsConnection.h"
#include "Components/Acd/CallStats/VerticalStorage/StorageWriter.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/ErrorText.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <tuple>

namespace KELvo::CallStats {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// Needs a real calendar date, since the result of the conversion is dereferenced directly.
double Day(int y, int m, int d) { return *Platform::DateFromCalendar({y, m, d}); }
const double kAug9 = Day(2010, 8, 9);
// At(kAug9, 9, 30) is the day plus 570/1440. The tests build their expected times with the same
// arithmetic as the written ones, so dates read back from disk can be compared exactly, without a
// tolerance.
double At(double day, int h, int m) { return day + (h * 60 + m) / 1440.0; }

// The high bits of an id give its kind: 0x20000000 marks agent events and 0x40000000 customer
// session events. Ids such as 0x30000005 and 0x60000003 in the tests below carry two kind bits at
// once.
constexpr std::int32_t kReady = 0x20000001, kBusy = 0x20000002, kQueued = 0x40000001, kTaken = 0x40000002;

// One agent-state record of 16 bytes: session at 0, event id at 4, time at 8. There is a single
// stream, so the stream index is ignored. The buffer is refilled for every record, so its content
// counts only during the append it was filled for.
struct AgentSource final : IRecordSource {
    std::uint8_t record[16] = {};
    std::uint32_t GetSize(std::size_t) const override { return 16; }
    const void* GetData(std::size_t) const override { return record; }
};

// The cast keeps the bit pattern, so a negative number is stored as its two's complement form.
void Put32(std::uint8_t* at, std::int32_t v) { StoreNumber(at, static_cast<std::uint32_t>(v)); }
// Copied byte by byte, because a position inside a byte buffer need not be aligned for a double.
void PutDate(std::uint8_t* at, double d) { std::memcpy(at, &d, 8); }

// The text's bytes in the machine's own order, two for each UTF-16 unit, with neither a length nor
// a terminator. An empty text gives an empty vector.
std::vector<std::uint8_t> Utf16(std::u16string_view s)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    return std::vector<std::uint8_t>(bytes, bytes + s.size() * 2);
}

// A VT_BSTR in its serialised form.
std::vector<std::uint8_t> SerializedText(std::u16string_view s)
{
    // Two bytes of type, four bytes of length counted in bytes and not in characters, then the
    // text. "Caller One" has 10 characters, so its length field holds 20 and the whole value takes
    // 26 bytes.
    std::vector<std::uint8_t> b{Platform::VT_BSTR, 0, 0, 0, 0, 0};
    Put32(b.data() + 2, static_cast<std::int32_t>(s.size() * 2));
    const auto text = Utf16(s);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// One customer session: its entries and its values, stream by stream.
struct RequestSource final : IRecordSource {
    struct Entry {
        std::int32_t session, event, agent;
        double at;
    };
    // The index is the stream number, and the order has to agree with the streams of
    // CRequestStoreFormat. A value put under another index would be read back as a different
    // property.
    std::vector<std::uint8_t> values[CRequestStoreFormat::kStreams];

    // Fills stream 0 with one 24-byte entry per event and the other streams with one value each
    // for the whole session. That is why all the records read from one session later show the same
    // address, start time and caller.
    void Set(const std::vector<Entry>& entries, std::u16string_view address, double start)
    {
        auto& main = values[0];
        // Each entry has its session at 0, event at 4, agent at 8 and time at 16. Bytes 12 to 15
        // are never set below, so the zero fill gives them a fixed content.
        main.assign(entries.size() * 24, 0);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Put32(&main[i * 24], entries[i].session);
            Put32(&main[i * 24 + 4], entries[i].event);
            Put32(&main[i * 24 + 8], entries[i].agent);
            PutDate(&main[i * 24 + 16], entries[i].at);
        }
        values[1] = Utf16(address);
        values[2] = Utf16(u"{S-1}");
        // The session type is left empty on purpose: the reading test expects an empty stream
        // value to come back as a null text, not as a failure.
        values[3] = Utf16(u"");
        values[4].assign(8, 0);
        PutDate(values[4].data(), start);
        // The display name and the phone number are stored as serialised variants, unlike the
        // plain texts around them, because they are read back through GetSessionProperty, which
        // returns a Variant.
        values[5] = SerializedText(u"Caller One");
        values[6] = SerializedText(u"+15550100");
        values[7] = Utf16(u"C-7");
    }
    std::uint32_t GetSize(std::size_t stream) const override { return static_cast<std::uint32_t>(values[stream].size()); }
    const void* GetData(std::size_t stream) const override { return values[stream].data(); }
};

class CallStatsVSRecordsetsTest : public ::testing::Test {
protected:
    Testing::TempDirectory dir{"kelvo-callstats-vsrs"};
    // Built from dir, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    std::u16string root = Platform::Utf8ToUtf16(dir.Path().string());

    // Writes one series of agent states. With a null agent nothing is entered in the format's map,
    // and the series is stored without agent information.
    void WriteAgentStates(const std::u16string& series, const CAgentStateFormat::HeaderAgent* agent,
                          const std::vector<std::tuple<std::int32_t, std::int32_t, double>>& records)
    {
        CAgentStateFormat format(root);
        if (agent)
            format.agents[series] = *agent;
        CStorageWriter writer;
        AgentSource source;
        for (const auto& [session, event, at] : records) {
            Put32(source.record, session);
            Put32(source.record + 4, event);
            PutDate(source.record + 8, at);
            // The time is given twice, inside the record's bytes and to the writer, and the two
            // must agree. A failing ASSERT ends this helper only, so the calling test goes on and
            // fails at its reads.
            ASSERT_TRUE(writer.AppendRecord(format, source, series, at));
        }
    }

    // Each inner vector is one customer session and becomes one stored record, dated by its first
    // entry. It must not be empty, because front() is used to find that time.
    void WriteRequests(const std::u16string& series, const std::vector<std::vector<RequestSource::Entry>>& sessions)
    {
        CRequestStoreFormat format(root);
        CQueueDirectory queues;
        queues.Add(12, {Bstr(u"{Q-1}"), Bstr(u"Sales"), true});
        // The header callback decides the queue from the series name: "Sales{Q-1}" is read back
        // with queue 12, while "plain" and "a1_q1" are read back with queue 0. It holds a
        // reference to the local directory, so the format must not be used after this function.
        format.header = [&queues](std::size_t part, const std::u16string& name, std::size_t size, std::uint8_t* buffer) {
            return queues.GetQueueBlob(part, name.c_str(), size, buffer);
        };
        CStorageWriter writer;
        RequestSource source;
        for (const auto& entries : sessions) {
            source.Set(entries, u"sip:caller@example.net", entries.front().at);
            ASSERT_TRUE(writer.AppendRecord(format, source, series, entries.front().at));
        }
    }

    // Writes the three dictionary files into the root folder; the tests call it before they
    // connect. kTaken is left out of the events, and agent 7 has kind 1, which is read back as a
    // supervisor.
    void WriteDictionaries()
    {
        CEventDictionary events;
        events.Add(kReady, Bstr(u"Ready"), Bstr(u"Agent ready"));
        events.Add(kBusy, Bstr(u"Busy"), Bstr(u"Agent busy"));
        events.Add(kQueued, Bstr(u"Queued"), Bstr(u"Request queued"));
        ASSERT_TRUE(events.Save(root));
        CAgentDirectory agents;
        agents.Add(7, {Bstr(u"corp_ann"), Bstr(u"Ann"), 1});
        ASSERT_TRUE(agents.Save(root));
        CQueueDirectory queues;
        queues.Add(12, {Bstr(u"{Q-1}"), Bstr(u"Sales"), true});
        ASSERT_TRUE(queues.Save(root));
    }

    // Opens the folder for a range that includes its start but not its end: with an end of 10:00,
    // a record of exactly 10:00 is not shown.
    ComPtr<IACDVSStatisticsConnection> Connect(double start, double end)
    {
        auto connection = CCallStatsConnection::Make();
        ComPtr<IACDVSStatisticsConnection> vs;
        EXPECT_EQ(connection->GetVSStatisticsConnection(Bstr(root), start, end, vs.Put()), Platform::S_OK)
            << Testing::ErrorDescription();
        return vs;
    }
};

// Calls a getter through a member pointer, so a getter named from a base interface, such as
// ICallStatsRecord, also works on a record set. If the call fails, the test is marked as failed
// and the zero or null starting value is returned.
template <class T, class Itf, class Getter>
T Get(Itf* itf, Getter getter)
{
    T value{};
    EXPECT_EQ((itf->*getter)(&value), Platform::S_OK) << Testing::ErrorDescription();
    return value;
}

// Tells a null text from an empty one, which several checks below depend on.
std::string Text(const Bstr& b) { return b.IsNull() ? "(null)" : b.Utf8(); }

// Every record left as "event session agent queue", with its time in minutes of the day.
std::vector<std::string> Walk(ICallStatsRecordset* rs)
{
    std::vector<std::string> out;
    Platform::VARIANT_BOOL eof = Platform::VARIANT_FALSE;
    // The result of each MoveNext is checked at the start of the next turn. The move that reaches
    // the end is therefore not checked, as the loop has ended by then. The walk starts at the
    // present record and leaves the set at its end, so a new query is needed to read again.
    for (HRESULT hr = Platform::S_OK; rs->get_EOF(&eof) == Platform::S_OK && !eof; hr = rs->MoveNext()) {
        EXPECT_EQ(hr, Platform::S_OK);
        const double t = Get<double>(rs, &ICallStatsRecord::get_EventTime);
        // The fraction of a day times 1440 can land just under a whole number. 9:30 might come out
        // as 569.9999 and be cut to 9:29, so the minutes are rounded.
        const int minutes = static_cast<int>(std::lround((t - std::floor(t)) * 1440));
        std::ostringstream line;
        // The stream stays in hexadecimal until told otherwise, so it is switched back right after
        // the id. Minutes are not padded: nine o'clock appears as "9:0".
        line << std::hex << Get<std::int32_t>(rs, &ICallStatsRecord::get_EventID) << std::dec << " "
             << Get<std::int32_t>(rs, &ICallStatsRecord::get_AgentSessionNumber) << "/"
             << Get<std::int32_t>(rs, &ICallStatsRecord::get_CustomerSessionNumber) << " a"
             << Get<std::int32_t>(rs, &ICallStatsRecord::get_AgentNumber) << " q"
             << Get<std::int32_t>(rs, &ICallStatsRecord::get_QueueNumber) << " " << minutes / 60 << ":" << minutes % 60;
        out.push_back(line.str());
    }
    return out;
}

// A range that ends at 10:00 hides the day's later records although the day file holds
// them; the header gives the agent, the record its session, and an id with two kind bits
// keeps both.
TEST_F(CallStatsVSRecordsetsTest, AgentStatesShowTheirRangeWithTheHeaderAgentAndTheDictionaryNames)
{
    WriteDictionaries();
    const CAgentStateFormat::HeaderAgent ann{7, Bstr(u"Ann"), Bstr(u"corp_ann"), 1};
    WriteAgentStates(u"corp_ann", &ann,
                     {{0, kReady, At(kAug9 - 1, 23, 0)},
                      {31, kReady, At(kAug9, 9, 0)},
                      {31, 0x30000005, At(kAug9, 9, 30)},
                      {31, kBusy, At(kAug9, 10, 0)},
                      {31, kReady, At(kAug9, 11, 0)}});
    // Of the five records the first lies on the day before, the fourth falls exactly on the end of
    // the range and the fifth comes after it. Only those of 9:00 and 9:30 remain.
    auto vs = Connect(kAug9, At(kAug9, 10, 0));
    ComPtr<ICallStatsRecordset> rs;
    ASSERT_EQ(vs->GetAgentStatisticsByAgent(Bstr(u"corp\\ann"), rs.Put()), Platform::S_OK) << "the backslash reads as '_'";

    EXPECT_EQ(Get<CallStatsKind>(rs.Get(), &ICallStatsRecord::get_EventKind), CallStatsKind_Agent);
    EXPECT_EQ(Text(Get<Bstr>(rs.Get(), &ICallStatsRecord::get_EventName)), "Ready");
    EXPECT_EQ(Text(Get<Bstr>(rs.Get(), &ICallStatsRecord::get_EventDescription)), "Agent ready");
    EXPECT_EQ(Get<double>(rs.Get(), &ICallStatsRecordset::get_TupleDate), At(kAug9, 9, 0));

    ComPtr<ICallStatsAgentInfo> agent;
    ASSERT_EQ(rs->get_AgentInfo(agent.Put()), Platform::S_OK);
    EXPECT_EQ(Text(Get<Bstr>(agent.Get(), &ICallStatsAgentInfo::get_AgentLoginName)), "corp_ann");
    // For agents the GUID getter gives the login name as well.
    EXPECT_EQ(Text(Get<Bstr>(agent.Get(), &ICallStatsAgentInfo::get_AgentGUID)), "corp_ann");
    EXPECT_EQ(Text(Get<Bstr>(agent.Get(), &ICallStatsAgentInfo::get_AgentName)), "Ann");
    EXPECT_EQ(Get<std::int32_t>(agent.Get(), &ICallStatsAgentInfo::get_AgentNumber), 7);
    EXPECT_EQ(Get<CallStatsAgentKind>(agent.Get(), &ICallStatsAgentInfo::get_AgentKind), CallStatsAgentKind_Supervisor);

    ComPtr<ICallStatsAgentSessionInfo> session;
    EXPECT_EQ(rs->get_AgentSessionInfo(session.Put()), Platform::E_NOTIMPL);
    ComPtr<ICallStatsCustomerSessionInfo> customer;
    EXPECT_EQ(rs->get_CustomerSessionInfo(customer.Put()), Platform::E_NOTIMPL);
    ComPtr<ICallStatsQueueInfo> queue;
    EXPECT_EQ(rs->get_QueueInfo(queue.Put()), Platform::E_NOTIMPL);
    // Asking the set for its queue info is not implemented for agent states, yet the interface
    // itself can be queried from the set. It then answers with queue 0, and the lookup of that
    // queue's texts fails.
    ASSERT_EQ(rs.As(&queue), Platform::S_OK) << "the record set is its own queue info";
    EXPECT_EQ(Get<std::int32_t>(queue.Get(), &ICallStatsQueueInfo::get_QueueNumber), 0);
    Bstr text;
    EXPECT_EQ(queue->get_QueueGUID(&text), Platform::E_FAIL) << "queue 0 is in no directory";
    EXPECT_EQ(rs.As(&customer), Platform::E_NOINTERFACE);

    EXPECT_EQ(Walk(rs.Get()), (std::vector<std::string>{"20000001 31/0 a7 q0 9:0", "30000005 31/0 a7 q0 9:30"}));
    EXPECT_EQ(rs->MoveNext(), Platform::S_FALSE);
    // The set is already at its end here, so this result shows that the null pointer is checked
    // before the missing record.
    EXPECT_EQ(rs->get_EventID(nullptr), Platform::E_INVALIDARG);
    std::int32_t id = 0;
    EXPECT_EQ(rs->get_EventID(&id), Platform::E_FAIL) << "no record at the end";
    // The agent object was fetched while the first record was current, but it answers for the
    // record set's present position and so fails once there is no record.
    EXPECT_EQ(agent->get_AgentName(&text), Platform::E_FAIL);
}

// A series written without agent information reads as agent 0 with empty texts.
TEST_F(CallStatsVSRecordsetsTest, AnAgentSeriesWithoutHeaderExtensionIsAgentZero)
{
    // No dictionaries are written in this test either, so event names have nothing to come from
    // and are read as null while the call still succeeds.
    WriteAgentStates(u"bob", nullptr, {{3, kBusy, At(kAug9, 8, 0)}});
    auto vs = Connect(kAug9, kAug9 + 1);
    ComPtr<ICallStatsRecordset> rs;
    ASSERT_EQ(vs->GetAgentStatisticsByDate(Bstr(u"*"), rs.Put()), Platform::S_OK);
    EXPECT_EQ(Walk(rs.Get()), (std::vector<std::string>{"20000002 3/0 a0 q0 8:0"}));

    // An empty name selects the same series as "*" did above: the agent info is that of "bob".
    ASSERT_EQ(vs->GetAgentStatisticsByAgentSession(Bstr(), rs.Put()), Platform::S_OK);
    ComPtr<ICallStatsAgentInfo> agent;
    ASSERT_EQ(rs->get_AgentInfo(agent.Put()), Platform::S_OK);
    EXPECT_EQ(Text(Get<Bstr>(agent.Get(), &ICallStatsAgentInfo::get_AgentLoginName)), "(null)");
    EXPECT_EQ(Text(Get<Bstr>(rs.Get(), &ICallStatsRecord::get_EventName)), "(null)") << "an empty event dictionary";
}

// One session of three entries gives three records with the same session values; entries
// after the first are shown whole, a session that began before the range is not.
TEST_F(CallStatsVSRecordsetsTest, RequestEntriesShareTheirSessionValuesAndTheHeaderQueue)
{
    WriteDictionaries();
    WriteRequests(u"Sales{Q-1}", {{{40, kQueued, 0, At(kAug9, 8, 0)}, {40, kTaken, 7, At(kAug9, 8, 1)}},
                                  {{41, kQueued, 0, At(kAug9, 9, 58)}, {41, kTaken, 7, At(kAug9, 9, 59)},
                                   {41, 0x60000003, 9, At(kAug9, 10, 30)}}});
    // Session 40 starts at 8:00, before the range, and is left out with all its entries. Session
    // 41 starts at 9:58, inside it, so its entry of 10:30 is shown although the range ends at
    // 10:00.
    auto vs = Connect(At(kAug9, 9, 0), At(kAug9, 10, 0));
    ComPtr<ICallStatsRecordset> rs;
    // The pattern is written in lower case and still finds "Sales{Q-1}", so series names are
    // matched without regard to case.
    ASSERT_EQ(vs->GetRequestStatisticsByQueue(Bstr(u"*{q-1}"), rs.Put()), Platform::S_OK);

    ComPtr<ICallStatsCustomerSessionInfo> customer;
    ComPtr<ICallStatsQueueInfo> queue;
    ComPtr<ICallStatsAgentInfo> agent;
    std::vector<std::string> values;
    for (Platform::VARIANT_BOOL eof = 0; rs->get_EOF(&eof) == Platform::S_OK && !eof; rs->MoveNext()) {
        ASSERT_EQ(rs->get_CustomerSessionInfo(customer.Put()), Platform::S_OK);
        Variant display, phone;
        ASSERT_EQ(customer->GetSessionProperty(Bstr(u"DisplayName"), &display), Platform::S_OK) << Testing::ErrorDescription();
        ASSERT_EQ(customer->GetSessionProperty(Bstr(u"PhoneNumber"), &phone), Platform::S_OK);
        values.push_back(std::to_string(Get<std::int32_t>(customer.Get(), &ICallStatsSessionInfo::get_SessionNumber)) + " " +
                         Text(Get<Bstr>(customer.Get(), &ICallStatsSessionInfo::get_SessionAddress)) + " " +
                         Text(Get<Bstr>(customer.Get(), &ICallStatsSessionInfo::get_SessionGUID)) + " " +
                         Text(Get<Bstr>(customer.Get(), &ICallStatsSessionInfo::get_SessionType)) + " " +
                         Text(Get<Bstr>(customer.Get(), &ICallStatsCustomerSessionInfo::get_RequestCustomerID)) + " " +
                         Text(Get<Bstr>(customer.Get(), &ICallStatsCustomerSessionInfo::get_LastQueueID)) + " " +
                         Text(display.Str()) + " " + Text(phone.Str()));
        // This is the start of the session, the same for all three entries, and not the time of
        // the entry the set stands on.
        EXPECT_EQ(Get<double>(customer.Get(), &ICallStatsSessionInfo::get_SessionStartTime), At(kAug9, 9, 58));
    }
    // Three equal lines, one for each entry of session 41. The type is null because its stream was
    // empty, and {Q-1} comes from the series header, as the session's own streams hold no queue.
    EXPECT_EQ(values, std::vector<std::string>(3, "41 sip:caller@example.net {S-1} (null) C-7 {Q-1} Caller One +15550100"));

    ASSERT_EQ(vs->GetRequestStatisticsByDate(Bstr(u"Sales{Q-1}"), rs.Put()), Platform::S_OK);
    // Event, agent and time differ from entry to entry, while the session number and queue 12 stay
    // the same. Agent 9 is shown by number although the dictionary does not know it.
    EXPECT_EQ(Walk(rs.Get()), (std::vector<std::string>{"40000001 0/41 a0 q12 9:58", "40000002 0/41 a7 q12 9:59",
                                                         "60000003 0/41 a9 q12 10:30"}));

    ASSERT_EQ(vs->GetRequestStatisticsByCall(Bstr(u"Sales{Q-1}"), rs.Put()), Platform::S_OK);
    ASSERT_EQ(rs->get_QueueInfo(queue.Put()), Platform::S_OK);
    EXPECT_EQ(Get<std::int32_t>(queue.Get(), &ICallStatsQueueInfo::get_QueueNumber), 12);
    EXPECT_EQ(Text(Get<Bstr>(queue.Get(), &ICallStatsQueueInfo::get_QueueName)), "Sales");
    EXPECT_EQ(Get<Platform::VARIANT_BOOL>(queue.Get(), &ICallStatsQueueInfo::IsPersonalQueue), Platform::VARIANT_TRUE);
    EXPECT_EQ(Text(Get<Bstr>(rs.Get(), &ICallStatsRecord::get_EventName)), "Queued");
    ASSERT_EQ(rs->get_AgentInfo(agent.Put()), Platform::S_OK);
    Bstr text;
    EXPECT_EQ(agent->get_AgentName(&text), Platform::E_FAIL) << "agent 0 is in no directory";
    // Moves from the queued entry with agent 0 to the taken one with agent 7. The agent object
    // fetched before the move now answers with the directory's data for agent 7, without being
    // asked for again.
    ASSERT_EQ(rs->MoveNext(), Platform::S_OK);
    EXPECT_EQ(Text(Get<Bstr>(agent.Get(), &ICallStatsAgentInfo::get_AgentLoginName)), "corp_ann");
    EXPECT_EQ(Text(Get<Bstr>(agent.Get(), &ICallStatsAgentInfo::get_AgentGUID)), "corp_ann");
    EXPECT_EQ(Text(Get<Bstr>(agent.Get(), &ICallStatsAgentInfo::get_AgentName)), "Ann");
    EXPECT_EQ(Get<CallStatsAgentKind>(agent.Get(), &ICallStatsAgentInfo::get_AgentKind), CallStatsAgentKind_Supervisor);

    ASSERT_EQ(rs->get_CustomerSessionInfo(customer.Put()), Platform::S_OK);
    Variant value;
    // "CallerName" is not one of the two properties stored above, so the lookup fails and leaves
    // the storage's text as the error. An empty name or a null result pointer is refused as an
    // invalid argument instead.
    EXPECT_EQ(customer->GetSessionProperty(Bstr(u"CallerName"), &value), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - data");
    EXPECT_EQ(customer->GetSessionProperty(Bstr(), &value), Platform::E_INVALIDARG);
    EXPECT_EQ(customer->GetSessionProperty(Bstr(u"DisplayName"), nullptr), Platform::E_INVALIDARG);
    double end = 0;
    EXPECT_EQ(customer->get_SessionEndTime(&end), Platform::E_NOTIMPL);
    ComPtr<ICallStatsAgentSessionInfo> session;
    EXPECT_EQ(rs->get_AgentSessionInfo(session.Put()), Platform::E_NOTIMPL);
}

// A value its stream does not hold fails with the storage's text; a series without "{" in
// its name has no queue in its header.
TEST_F(CallStatsVSRecordsetsTest, MissingSessionValuesAndSeriesWithoutQueue)
{
    WriteRequests(u"plain", {{{50, kQueued, 0, At(kAug9, 8, 0)}}});
    // Takes away the one stream that holds the customer id and leaves the others of that day in
    // place. It has to happen after the writing and before the connection reads the folder.
    std::filesystem::remove_all(dir.Path() / DayFolderName(kAug9) / "CustomerID");
    auto vs = Connect(kAug9, kAug9 + 1);
    ComPtr<ICallStatsRecordset> rs;
    ASSERT_EQ(vs->GetRequestStatisticsByDate(Bstr(), rs.Put()), Platform::S_OK);
    ComPtr<ICallStatsQueueInfo> queue;
    ASSERT_EQ(rs->get_QueueInfo(queue.Put()), Platform::S_OK);
    EXPECT_EQ(Get<std::int32_t>(queue.Get(), &ICallStatsQueueInfo::get_QueueNumber), 0);
    // Queue 0 answers with a null GUID and success here, because the request series' header is
    // asked. For agent states the same getter fails, as the queue is looked up in the directory.
    EXPECT_EQ(Text(Get<Bstr>(queue.Get(), &ICallStatsQueueInfo::get_QueueGUID)), "(null)");
    ComPtr<ICallStatsCustomerSessionInfo> customer;
    ASSERT_EQ(rs->get_CustomerSessionInfo(customer.Put()), Platform::S_OK);
    Bstr text;
    EXPECT_EQ(customer->get_RequestCustomerID(&text), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - data");
    // The values are read stream by stream, so the missing customer id does not affect the session
    // GUID.
    EXPECT_EQ(Text(Get<Bstr>(customer.Get(), &ICallStatsSessionInfo::get_SessionGUID)), "{S-1}");
}

TEST(CallStatsQueueAgentNamesTest, EveryPairAgentsOuterQueuesInner)
{
    // An empty list stands for "*". The lists are split at the comma and nothing is trimmed, so
    // "q1, q2" gives a second name with the blank still in it, "*_ q2".
    const struct {
        std::u16string queues, agents, names;
    } cases[] = {
        {u"", u"", u"*_*"},
        {u"q1,q2", u"a1", u"a1_q1,a1_q2"},
        {u"q1", u"a1,a2", u"a1_q1,a2_q1"},
        {u"q1, q2", u"", u"*_q1,*_ q2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QueueAgentNames(c.queues, c.agents), c.names) << Platform::Utf16ToUtf8(c.queues);
}

// The queue-and-agent series are read one after the other, all of a1_q1 first.
TEST_F(CallStatsVSRecordsetsTest, AgentQueueStatisticsReadEachPairInTurn)
{
    // The sessions of the two queues alternate minute by minute, and a1_q2 is written first.
    // Neither the time nor the order of writing could give the sequence expected below.
    WriteRequests(u"a1_q2", {{{60, kQueued, 0, At(kAug9, 8, 0)}}, {{62, kQueued, 0, At(kAug9, 8, 2)}}});
    WriteRequests(u"a1_q1", {{{61, kQueued, 0, At(kAug9, 8, 1)}}, {{63, kQueued, 0, At(kAug9, 8, 3)}}});
    WriteRequests(u"a2_q1", {{{64, kQueued, 0, At(kAug9, 8, 4)}}});
    auto vs = Connect(kAug9, kAug9 + 1);
    ComPtr<ICallStatsRecordset> rs;
    ASSERT_EQ(vs->GetAgentQueueStatistics(Bstr(u"q1,q2"), Bstr(u"a1"), rs.Put()), Platform::S_OK);
    // The names become a1_q1 and a1_q2, so sessions 61 and 63 come before 60 and 62 although those
    // are earlier. Session 64 belongs to a2 and is not read. The queue is 0 because these series
    // names have no "{".
    EXPECT_EQ(Walk(rs.Get()), (std::vector<std::string>{"40000001 0/61 a0 q0 8:1", "40000001 0/63 a0 q0 8:3",
                                                         "40000001 0/60 a0 q0 8:0", "40000001 0/62 a0 q0 8:2"}));
    ASSERT_EQ(vs->GetAgentQueueStatistics(Bstr(), Bstr(u""), rs.Put()), Platform::S_OK);
    // Two sessions in each of the a1 series and one in a2_q1 make five. A null text and an empty
    // one both count as an empty list.
    EXPECT_EQ(Walk(rs.Get()).size(), 5u) << "*_* reads every pair";
}

TEST_F(CallStatsVSRecordsetsTest, ConnectionDictionariesAndPeriod)
{
    auto connection = CCallStatsConnection::Make();
    ComPtr<IACDVSStatisticsConnection> vs;
    // A range that ends before it starts is refused and no connection is handed out. An equal
    // start and end is accepted, as the connections made below show.
    EXPECT_EQ(connection->GetVSStatisticsConnection(Bstr(root), kAug9 + 1, kAug9, vs.Put()), Platform::E_INVALIDARG);
    EXPECT_FALSE(vs);
    ComPtr<ICallStats> table;
    EXPECT_EQ(connection->GetStatisticsByQueue(0, table.Put()), Platform::E_NOTIMPL);

    // No files: every dictionary is empty.
    vs = Connect(kAug9, kAug9);
    Variant list;
    ASSERT_EQ(vs->get_Agents(&list), Platform::S_OK);
    ASSERT_TRUE(list.IsArray());
    EXPECT_EQ(list.Array()->Bounds()[0].cElements, 0u);
    ASSERT_EQ(vs->get_Queues(&list), Platform::S_OK);
    EXPECT_EQ(list.Array()->Bounds()[0].cElements, 0u);
    // The 5 is there to be seen afterwards: with no events of the kind the call succeeds without
    // writing to the variant, so a caller must not expect an empty array here as it gets for
    // agents and queues.
    Variant events(std::int32_t{5});
    EXPECT_EQ(vs->GetEvents(CallStatsKind_Agent, &events), Platform::S_OK);
    EXPECT_EQ(events, Variant(std::int32_t{5})) << "no events of the kind: the value is left as it was";

    WriteDictionaries();
    vs = Connect(kAug9, kAug9);
    // The result is one flat array with three elements per event: id, name, description. The two
    // agent events make six, and the customer session event kQueued is left out by its kind.
    ASSERT_EQ(vs->GetEvents(CallStatsKind_Agent, &events), Platform::S_OK);
    std::vector<std::string> seen;
    for (Platform::LONG i = 0; i < 6; ++i) {
        Variant v;
        ASSERT_EQ(events.Array()->Get({i}, &v), Platform::S_OK);
        seen.push_back(v.Type() == Platform::VT_I4 ? std::to_string(v.I4()) : Text(v.Str()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(kReady), "Ready", "Agent ready", std::to_string(kBusy), "Busy",
                                              "Agent busy"}));
    EXPECT_EQ(events.Array()->Bounds()[0].cElements, 6u);
    std::int32_t id = 0;
    // Names are compared without regard to case, but only within the kind asked for. "Busy" as a
    // customer session event is no error: the call succeeds and the id is 0.
    ASSERT_EQ(vs->GetEventIdByName(CallStatsKind_Agent, Bstr(u"bUSY"), &id), Platform::S_OK);
    EXPECT_EQ(id, kBusy);
    ASSERT_EQ(vs->GetEventIdByName(CallStatsKind_CustomerSession, Bstr(u"Busy"), &id), Platform::S_OK);
    EXPECT_EQ(id, 0);
    ComPtr<ICallStatsEventResolver> resolver;
    // The same lookup can also be reached through the resolver interface, which is queried from
    // the connection.
    ASSERT_EQ(vs.As(&resolver), Platform::S_OK);
    ASSERT_EQ(resolver->GetEventIdByName(CallStatsKind_CustomerSession, Bstr(u"queued"), &id), Platform::S_OK);
    EXPECT_EQ(id, kQueued);

    ASSERT_EQ(vs->get_Agents(&list), Platform::S_OK);
    Variant item;
    ASSERT_EQ(list.Array()->Get({0}, &item), Platform::S_OK);
    ComPtr<ICallStatsAgentInfo> agent;
    // The list holds its items as dispatch pointers, so the info interface has to be queried from
    // each item.
    ASSERT_EQ(item.Dispatch()->QueryInterface(Platform::IidOf<ICallStatsAgentInfo>(), agent.PutVoid()), Platform::S_OK);
    EXPECT_EQ(Text(Get<Bstr>(agent.Get(), &ICallStatsAgentInfo::get_AgentLoginName)), "corp_ann");
    EXPECT_EQ(Get<std::int32_t>(agent.Get(), &ICallStatsAgentInfo::get_AgentNumber), 7);
    ASSERT_EQ(vs->get_Queues(&list), Platform::S_OK);
    ASSERT_EQ(list.Array()->Get({0}, &item), Platform::S_OK);
    ComPtr<ICallStatsQueueInfo> queue;
    ASSERT_EQ(item.Dispatch()->QueryInterface(Platform::IidOf<ICallStatsQueueInfo>(), queue.PutVoid()), Platform::S_OK);
    EXPECT_EQ(Text(Get<Bstr>(queue.Get(), &ICallStatsQueueInfo::get_QueueGUID)), "{Q-1}");
    EXPECT_EQ(vs->get_Agents(nullptr), Platform::E_INVALIDARG);
    ComPtr<ICallStatsRecordset> rs;
    EXPECT_EQ(vs->GetAgentStatisticsByAgent(Bstr(u"x"), nullptr), Platform::E_INVALIDARG);
}

// Names that differ only in case are one name of their kind; an id without kind bits is
// never stored; a file cut inside its last entry keeps the entries before it.
TEST_F(CallStatsVSRecordsetsTest, EventDictionaryNamesAndACutFile)
{
    CEventDictionary events;
    events.Add(kReady, Bstr(u"Ready"), Bstr(u"first"));
    // The first entry of a name wins. This one has a different id but the same name in the same
    // kind, so it is dropped whole and its id stays unknown.
    events.Add(0x20000009, Bstr(u"READY"), Bstr(u"second"));
    events.Add(0x00000001, Bstr(u"NoKind"), Bstr());
    events.Add(kQueued, Bstr(u"Queued"), Bstr());
    EXPECT_EQ(events.FindId(CallStatsKind_Agent, Bstr(u"rEaDy")), kReady);
    EXPECT_FALSE(events.Contains(0x20000009));
    EXPECT_FALSE(events.Contains(1));
    ASSERT_TRUE(events.Save(root));
    const auto path = events.PathIn(root);
    // Cutting a single byte is enough to damage the last entry, kQueued. Loading still succeeds,
    // keeps kReady and leaves out the entry that is no longer complete.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
    CEventDictionary loaded;
    ASSERT_TRUE(loaded.Load(root));
    EXPECT_TRUE(loaded.Contains(kReady));
    EXPECT_FALSE(loaded.Contains(kQueued));
}

} // namespace
} // namespace KELvo::CallStats
