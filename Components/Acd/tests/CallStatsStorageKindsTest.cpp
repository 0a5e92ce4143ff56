// The object kinds of the statistics kept on disk, called as the vertical-storage counter
// calls them: the dictionaries they keep (learning from records, lookups, the queue blob and
// their saved bytes against files written by hand), the agent kind's state history on event
// time, and the request kinds' ordering and purge.
#include "Components/Acd/CallStats/Factories.h"
#include "Components/Acd/CallStats/InfoObjects.h"
#include "Components/Acd/CallStats/ProjectionCounter.h"
#include "Components/Acd/CallStats/StatisticsConnection.h"
#include "Components/Acd/CallStats/VSDictionaries.h"
#include "Components/Acd/CallStats/VerticalStorage/VerticalStorage.h"
#include "Platform/Com/DateTime.h"
#include "Testing/ErrorText.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StatsRecordSource.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace KELvo::CallStats {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// The high bits of an id carry its kind: 0x2....... is an agent event, 0x1....... an agent-session
// event, 0x4....... a customer-session event. Ready, Busy and Logoff are therefore agent events,
// while Login belongs to the agent's session, and several tests below depend on that difference.
constexpr std::int32_t kReady = 0x20000001, kBusy = 0x20000002, kLogoff = 0x20000003, kLogin = 0x10000001;
constexpr std::int32_t kQueued = 0x40000001, kDone = 0x40000003;
// Times are COM dates: whole days, with the time of day as the fraction. This is midnight, so
// adding 1 gives the end of the day the views are asked for.
const double kAug9 = *Platform::DateFromCalendar({2010, 8, 9});
// At(10, 14) is kAug9 + 36840 / 86400. Most such fractions are not exact in binary, so a reader
// has to round to whole seconds to get the time back.
double At(int h, int m, int s = 0) { return kAug9 + (h * 3600 + m * 60 + s) / 86400.0; }

// The bytes a golden file describes: hexadecimal pairs, '#' starting a comment to the line's end.
std::vector<std::uint8_t> Golden(const std::string& name)
{
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // An unreadable file reports its name and yields no bytes, so the comparison in the caller
    // fails as well.
    std::ifstream in(std::string(KELVO_ACD_TEST_DATA) + "/storage/" + name);
    EXPECT_TRUE(in) << name;
    std::vector<std::uint8_t> bytes;
    for (std::string line; std::getline(in, line);) {
        // On a line without '#', find gives npos and substr keeps the whole line.
        std::istringstream words(line.substr(0, line.find('#')));
        // Each word is one byte, "0c" giving 12. A word that does not start as a hexadecimal
        // number makes stoul throw, which fails the test.
        for (std::string word; words >> word;)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path)
{
    // Binary mode and istreambuf_iterator keep every byte as stored; formatted extraction would
    // skip bytes that happen to be white space.
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ComPtr<CStatsAgentInfo> AgentInfo(std::int32_t number, const char16_t* login, const char16_t* name, std::int32_t type = 0)
{
    auto info = CStatsAgentInfo::Make();
    info->number = number;
    info->loginName = Bstr(login);
    info->displayName = Bstr(name);
    info->agentType = type;
    return info;
}

ComPtr<CStatsQueueInfo> QueueInfo(std::int32_t number, const char16_t* id, const char16_t* name, bool personal)
{
    auto info = CStatsQueueInfo::Make();
    info->number = number;
    info->queueId = Bstr(id);
    info->displayName = Bstr(name);
    info->personal = personal;
    return info;
}

// A kind loaded from its "data" element, as the counter loads it.
template <class Kind>
std::unique_ptr<Kind> LoadKind(const std::u16string& xml)
{
    // The reader and the attributes live only until this function returns, so the kind can use
    // them during LoadDefinition alone.
    auto kind = std::make_unique<Kind>();
    CXmlReader reader(xml);
    CXmlAttributes data;
    // The start tag has to be consumed first: it fills the attributes and leaves the reader where
    // the child elements, such as initial_event, follow.
    EXPECT_TRUE(reader.ReadStartTag(data));
    kind->LoadDefinition(reader, data);
    return kind;
}

// GoogleTest builds a new fixture for each test, so no test sees another's files or record.
class CallStatsStorageKindsTest : public ::testing::Test {
protected:
    // Declared before root, which is initialised from its path; members are initialised in the
    // order of their declaration.
    Testing::TempDirectory dir{"kelvo-callstats-kinds"};
    std::u16string root = Platform::Utf8ToUtf16(dir.Path().string());
    // One record is reused for all events of a test. What is set on it (name, agentInfo,
    // queueInfo, numbersFail) stays until it is overwritten, so the tests assign only what changes
    // between two events.
    ComPtr<Testing::StatsRecord> record = Testing::StatsRecord::Make();
};

// --- the dictionaries --------------------------------------------------------------------

TEST_F(CallStatsStorageKindsTest, TheEventDictionaryLearnsFromRecordsByKind)
{
    // RegisterFromRecord answers whether the id was unknown, not whether it was stored. 0x20000009
    // shows the difference: the call returns true, yet the entry is refused because "READY" equals
    // "Ready" when case is ignored.
    CEventDictionary events;
    record->name = Bstr(u"Ready");
    EXPECT_TRUE(events.RegisterFromRecord(kReady, record.Get()));
    EXPECT_FALSE(events.RegisterFromRecord(kReady, record.Get())) << "known now";
    record->name = Bstr(u"READY");
    EXPECT_TRUE(events.RegisterFromRecord(0x20000009, record.Get()));
    EXPECT_FALSE(events.Contains(0x20000009)) << "the name is the first id's within its kind";
    record->name = Bstr(u"Ready");
    EXPECT_TRUE(events.RegisterFromRecord(0x10000009, record.Get())) << "another kind has its own names";
    record->name = Bstr(u"Plain");
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(events.RegisterFromRecord(0x00000005, record.Get())) << "an id without kind bits is always new";
    EXPECT_FALSE(events.Contains(5));

    const struct {
        std::int32_t kind;
        const char16_t* name;
        std::int32_t id;
    } lookups[] = {
        {CallStatsKind_Agent, u"rEADY", kReady},
        {CallStatsKind_AgentSession, u"ready", 0x10000009},
        {CallStatsKind_CustomerSession, u"Ready", 0},
        {CallStatsKind_Queue, u"Ready", 0},
        {0, u"Ready", 0},
        {CallStatsKind_Agent, u"Plain", 0},
    };
    // A lookup ignores case, stays within the kind asked for and gives 0 when nothing matches.
    // Kind 0 matches no event, even for a name that two other kinds know.
    for (const auto& l : lookups)
        EXPECT_EQ(events.FindId(l.kind, Bstr(l.name)), l.id) << std::hex << l.kind << " " << Bstr(l.name).Utf8();
    // An id with two kind bits is named within the first of them and listed under both.
    record->name = Bstr(u"Joined");
    // 0x60000001 is 0x40000000 | 0x20000000, a customer-session and an agent event at once. The
    // next two lookups show that the customer-session kind owns the name.
    events.RegisterFromRecord(0x60000001, record.Get());
    EXPECT_EQ(events.FindId(CallStatsKind_CustomerSession, Bstr(u"joined")), 0x60000001);
    EXPECT_EQ(events.FindId(CallStatsKind_Agent, Bstr(u"joined")), 0);
    const auto agentEvents = events.GetEvents(CallStatsKind_Agent);
    // The list is flat, three values for each event with the id first and the name second. Two
    // events have the agent bit, 0x20000001 and 0x60000001, hence 6 values, with the second event
    // starting at index 3. ASSERT, as the lines below index into it.
    ASSERT_EQ(agentEvents.size(), 6u);
    EXPECT_EQ(agentEvents[0], Variant(kReady));
    EXPECT_EQ(agentEvents[1], Variant(Bstr(u"Ready")));
    EXPECT_EQ(agentEvents[3], Variant(std::int32_t{0x60000001}));
}

TEST_F(CallStatsStorageKindsTest, TheQueueDirectoryLearnsQueuesByNumberAndFindsThemByGuid)
{
    CQueueDirectory queues;
    record->queueInfo = QueueInfo(12, u"{Q-1}", u"Sales", false);
    EXPECT_FALSE(queues.RegisterFromRecord(0, record.Get())) << "queue 0 is no queue";
    EXPECT_FALSE(queues.Contains(0));
    EXPECT_TRUE(queues.RegisterFromRecord(12, record.Get()));
    EXPECT_FALSE(queues.RegisterFromRecord(12, record.Get()));
    // Without queue info the number is still reported as new but not stored, so a later record can
    // deliver the info.
    record->queueInfo = nullptr;
    EXPECT_TRUE(queues.RegisterFromRecord(13, record.Get())) << "new, though its info cannot be read";
    EXPECT_FALSE(queues.Contains(13));
    // Registered after 12 although its number is smaller, so that the listing at the end of the
    // test can show the order by number.
    record->queueInfo = QueueInfo(3, u"{Q-0}", u"Zoë", true);
    queues.RegisterFromRecord(3, record.Get());

    std::int32_t number = 0;
    EXPECT_TRUE(queues.FindByGuid(u"{q-1}", number));
    EXPECT_EQ(number, 12);
    EXPECT_FALSE(queues.FindByGuid(u"{Q-2}", number));

    // Number 12, "{Q-1}" and "Sales" (10 bytes each) and the flag: 13 + 20 bytes.
    const std::vector<std::uint8_t> blob = {0x0c, 0, 0, 0, 10, 0, 0, 0, '{', 0, 'Q', 0, '-', 0, '1', 0, '}', 0,
                                            10,   0, 0, 0, 'S', 0, 'a', 0, 'l', 0, 'e', 0, 's', 0, 0};
    // The queue is found by the braced part of the text, whatever stands before it and in either
    // case; without braces nothing is found. Part 1 and a null text give 0 too. The 33 bytes are
    // number (4), length (4), GUID (10), length (4), name (10) and flag (1); the lengths count
    // bytes, so the five UTF-16 characters of "Sales" give 10.
    const struct {
        std::size_t part;
        const char16_t* text;
        std::size_t size;
    } cases[] = {
        {0, u"corp_ann_{Q-1}", 33}, {0, u"{q-1}", 33}, {0, u"corp_ann_Q-1", 0},
        {0, u"x{Q-2}", 0},          {1, u"{Q-1}", 0},  {0, nullptr, 0},
    };
    for (const auto& c : cases) {
        // The filler 0xee differs from every byte of the blob, so a byte left unwritten would show
        // up in the comparison.
        std::vector<std::uint8_t> buffer(40, 0xee);
        EXPECT_EQ(queues.GetQueueBlob(c.part, c.text, buffer.size(), buffer.data()), c.size)
            << c.part << " " << (c.text ? Bstr(c.text).Utf8() : "(null)");
        if (c.size != 0)
            EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 33), blob);
    }
    // One byte less than needed. The result is the size required, not the size written, so a
    // caller must compare it with its buffer before using the contents.
    std::vector<std::uint8_t> small(32, 0xee);
    EXPECT_EQ(queues.GetQueueBlob(0, u"{Q-1}", small.size(), small.data()), 33u);
    EXPECT_EQ(small, std::vector<std::uint8_t>(32, 0xee)) << "a buffer too small is left alone";
    // Size 0 with a null buffer just asks for the size, which allows a first call to measure and a
    // second one to fill.
    EXPECT_EQ(queues.GetQueueBlob(0, u"{Q-1}", 0, nullptr), 33u);

    // Two entries, since 13 was never stored; they come in ascending number, 3 before 12.
    const auto infos = queues.GetQueues();
    ASSERT_EQ(infos.size(), 2u);
    std::vector<std::string> seen;
    for (const Variant& v : infos) {
        ComPtr<ICallStatsQueueInfo> info;
        ASSERT_EQ(v.Type(), Platform::VT_DISPATCH);
        // The variant holds an IDispatch, so the queue interface has to be queried from it; the
        // ComPtr releases the reference at the end of each turn.
        ASSERT_EQ(v.Dispatch()->QueryInterface(Platform::IidOf<ICallStatsQueueInfo>(), info.PutVoid()), Platform::S_OK);
        std::int32_t n = 0;
        Bstr id, name;
        Platform::VARIANT_BOOL personal = Platform::VARIANT_FALSE;
        info->get_QueueNumber(&n);
        info->get_QueueGUID(&id);
        info->get_QueueName(&name);
        info->IsPersonalQueue(&personal);
        seen.push_back(std::to_string(n) + " " + id.Utf8() + " " + name.Utf8() + (personal ? " personal" : ""));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"3 {Q-0} Zoë personal", "12 {Q-1} Sales"}));
}

// The three saved dictionaries are the bytes the files written by hand describe, and load
// back; a file cut inside its last entry keeps the entries before it.
TEST_F(CallStatsStorageKindsTest, SavedDictionariesAreTheGoldenBytesAndLoadBack)
{
    CEventDictionary events;
    events.Add(kQueued, Bstr(u"Queued"), Bstr());
    events.Add(kReady, Bstr(u"Ready"), Bstr(u"Agent ready"));
    CQueueDirectory queues;
    // Added with the larger number first, but saved in ascending order: 12 ends up last in the
    // file, which the cut further down relies on.
    queues.Add(12, {Bstr(u"{Q-1}"), Bstr(u"Sales"), false});
    queues.Add(3, {Bstr(u"{Q-0}"), Bstr(u"Zoë"), true});
    CAgentDirectory agents;
    // The agent type of the record's info becomes the kind of the directory entry, as the check
    // after loading shows.
    record->agentInfo = AgentInfo(7, u"corp\\ann", u"Ann", CallStatsAgentKind_Supervisor);
    agents.RegisterFromRecord(7, record.Get());
    ASSERT_TRUE(events.Save(root));
    ASSERT_TRUE(queues.Save(root));
    ASSERT_TRUE(agents.Save(root));
    EXPECT_EQ(FileBytes(dir.Path() / "events.ved"), Golden("events.ved.hex"));
    EXPECT_EQ(FileBytes(dir.Path() / "queue.ved"), Golden("queue.ved.hex"));
    EXPECT_EQ(FileBytes(dir.Path() / "agent.ved"), Golden("agent.ved.hex"));

    // Fresh objects, so that what they find can come only from the files.
    CEventDictionary events2;
    CQueueDirectory queues2;
    CAgentDirectory agents2;
    ASSERT_TRUE(events2.Load(root));
    ASSERT_TRUE(queues2.Load(root));
    ASSERT_TRUE(agents2.Load(root));
    EXPECT_EQ(events2.FindId(CallStatsKind_CustomerSession, Bstr(u"QUEUED")), kQueued);
    Bstr description;
    EXPECT_TRUE(events2.EventDescription(kReady, description));
    EXPECT_EQ(description.Utf8(), "Agent ready");
    EXPECT_EQ(queues2.Entries().at(3).name.Utf8(), "Zoë");
    EXPECT_TRUE(queues2.Entries().at(3).personal);
    EXPECT_EQ(agents2.Entries().at(7).loginName.Utf8(), "corp\\ann");
    EXPECT_EQ(agents2.Entries().at(7).kind, CallStatsAgentKind_Supervisor);

    // Removing one byte damages just the last entry. For the queues that is number 12, while the
    // agent file holds a single entry and so loses all it had.
    for (const char* name : {"queue.ved", "agent.ved"}) {
        const auto path = dir.Path() / name;
        std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
    }
    // Load succeeds on a cut file. It also replaces what the object held: queues2 knew number 12
    // from the first load and no longer does.
    ASSERT_TRUE(queues2.Load(root));
    EXPECT_TRUE(queues2.Contains(3));
    EXPECT_FALSE(queues2.Contains(12)) << "its flag byte is cut";
    ASSERT_TRUE(agents2.Load(root));
    EXPECT_FALSE(agents2.Contains(7));
}

// --- the agent kind ----------------------------------------------------------------------

struct AgentEvent {
    // The agent's number; the login behind it comes from the record's agentInfo, not from here.
    std::int32_t agent;
    std::int32_t id;
    double at;
};

// The agent-state records of the folder's day through the storage connection's views, as
// "login aN event session h:m:s".
std::vector<std::string> AgentRecords(const std::u16string& root, const char16_t* names = u"*")
{
    // The range is one day, from midnight to the next midnight, so a record written under another
    // date would not appear in the result.
    ComPtr<IACDVSStatisticsConnection> vs;
    EXPECT_EQ(CCallStatsConnection::Make()->GetVSStatisticsConnection(Bstr(root), kAug9, kAug9 + 1, vs.Put()), Platform::S_OK);
    ComPtr<ICallStatsRecordset> rs;
    EXPECT_EQ(vs->GetAgentStatisticsByAgent(Bstr(names), rs.Put()), Platform::S_OK);
    std::vector<std::string> out;
    // The loop also ends when get_EOF fails, so a broken recordset gives a short list instead of
    // running forever.
    for (Platform::VARIANT_BOOL eof = 0; rs->get_EOF(&eof) == Platform::S_OK && !eof; rs->MoveNext()) {
        double t = 0;
        // customer starts at -1, so that a getter which leaves it untouched cannot pass the check
        // for 0 below.
        std::int32_t id = 0, session = 0, agent = 0, customer = -1;
        CallStatsKind kind{};
        rs->get_EventTime(&t);
        rs->get_EventID(&id);
        rs->get_EventKind(&kind);
        // The mask keeps bits 27 to 30: 0x20000001 gives 0x20000000, the agent kind.
        EXPECT_EQ(kind, id & 0x78000000);
        rs->get_AgentSessionNumber(&session);
        rs->get_CustomerSessionNumber(&customer);
        EXPECT_EQ(customer, 0);
        ComPtr<ICallStatsAgentInfo> info;
        Bstr login;
        EXPECT_EQ(rs->get_AgentInfo(info.Put()), Platform::S_OK);
        info->get_AgentLoginName(&login);
        info->get_AgentNumber(&agent);
        // Rounded, not truncated: the difference of two dates may come out just below the whole
        // second, and 10:14:00 would then read as 10:13:59.
        const long seconds = std::lround((t - kAug9) * 86400);
        std::ostringstream line;
        // Only the event id is in hexadecimal. The parts of the time are not padded, so 36300
        // seconds become "10:5:0", and expected lines must be written the same way.
        line << login.Utf8() << " a" << agent << " " << std::hex << id << std::dec << " " << session << " " << seconds / 3600 << ":"
             << seconds / 60 % 60 << ":" << seconds % 60;
        out.push_back(line.str());
    }
    return out;
}

TEST_F(CallStatsStorageKindsTest, TheAgentKindWritesStatesAndRepeatsThemOnEventTime)
{
    // Repeats are not driven by a clock: when the agent's next event arrives, the kind first
    // writes the current state at each period boundary passed since. From 10:02:30 to 10:14 with 5
    // minutes these are 10:05 and 10:10. A repeat has session 0, while real events carry the 31
    // set below. After the last event of a case nothing more is repeated.
    const struct {
        const char* what;
        int repeatMinutes;
        std::vector<AgentEvent> events;
        // In the order written, not sorted by time: in the last case 10:12 comes before 10:03.
        std::vector<std::string> records;
    } cases[] = {
        {"an agent-session event first writes nothing", 5, {{7, kLogin, At(10, 0)}}, {}},
        {"state since 10:02:30, event at 10:14",
         5,
         {{7, kReady, At(10, 2, 30)}, {7, kBusy, At(10, 14)}},
         {"corp\\ann a7 20000001 31 10:2:30", "corp\\ann a7 20000001 0 10:5:0", "corp\\ann a7 20000001 0 10:10:0",
          "corp\\ann a7 20000002 31 10:14:0"}},
        {"a state time on a boundary repeats at the next one",
         5,
         {{7, kReady, At(10, 5)}, {7, kBusy, At(10, 11)}},
         {"corp\\ann a7 20000001 31 10:5:0", "corp\\ann a7 20000001 0 10:10:0", "corp\\ann a7 20000002 31 10:11:0"}},
        {"a period of 0 keeps 300 seconds",
         0,
         {{7, kReady, At(10, 2, 30)}, {7, kBusy, At(10, 6)}},
         {"corp\\ann a7 20000001 31 10:2:30", "corp\\ann a7 20000001 0 10:5:0", "corp\\ann a7 20000002 31 10:6:0"}},
        {"an agent-session event is written but is no state",
         5,
         {{7, kReady, At(10, 0)}, {7, kLogin, At(10, 4)}, {7, kBusy, At(10, 6)}},
         {"corp\\ann a7 20000001 31 10:0:0", "corp\\ann a7 10000001 31 10:4:0", "corp\\ann a7 20000001 0 10:5:0",
          "corp\\ann a7 20000002 31 10:6:0"}},
        {"Logoff first writes nothing", 5, {{7, kLogoff, At(10, 0)}}, {}},
        {"a known agent's Logoff is written and forgets the agent",
         5,
         {{7, kReady, At(10, 0)}, {7, kLogoff, At(10, 1)}, {7, kBusy, At(10, 20)}},
         {"corp\\ann a7 20000001 31 10:0:0", "corp\\ann a7 20000003 31 10:1:0", "corp\\ann a7 20000002 31 10:20:0"}},
        {"an event older than the state writes no repeats",
         5,
         {{7, kReady, At(10, 12)}, {7, kBusy, At(10, 3)}},
         {"corp\\ann a7 20000001 31 10:12:0", "corp\\ann a7 20000002 31 10:3:0"}},
    };
    // Looked up with at(), which throws for an id not listed, so a case that uses a new event
    // needs an entry here.
    static const std::map<std::int32_t, const char16_t*> kNames = {
        {kReady, u"Ready"}, {kBusy, u"Busy"}, {kLogoff, u"Logoff"}, {kLogin, u"Login"}};
    // A folder for each case, or the records of earlier cases would be read back with those of the
    // current one.
    int folder = 0;
    for (const auto& c : cases) {
        const std::u16string path = root + u"/" + Platform::Utf8ToUtf16(std::to_string(++folder));
        {
            auto kind = LoadKind<CAgentStorageKind>(u"<data projection=\"agent\" storage_path=\"" + path +
                                                    u"\" agent_state_repeat_duration=\"" +
                                                    Platform::Utf8ToUtf16(std::to_string(c.repeatMinutes)) + u"\"/>");
            record->agentInfo = AgentInfo(7, u"corp\\ann", u"Ann");
            for (const AgentEvent& e : c.events) {
                record->Set(e.id, e.at, e.agent, 31);
                record->name = Bstr(kNames.at(e.id));
                kind->ProcessEvent(record.Get());
            }
            // Count is the number of records written, repeats included: the case with events at
            // 10:02:30 and 10:14 feeds two events and counts four.
            EXPECT_EQ(kind->Count(), static_cast<std::int32_t>(c.records.size())) << c.what;
            kind->Save();
        }
        // The kind has been saved and destroyed by now, so the views work from what is on disk.
        EXPECT_EQ(AgentRecords(path), c.records) << c.what;
    }
}

// Login names that differ only in case are one entry of the record map, and a login in
// capitals still finds its header.
TEST_F(CallStatsStorageKindsTest, LoginNamesDifferingInCaseShareOneRecord)
{
    // Agents 7 and 8 differ in number but share a login apart from case. The lookup uses a third
    // spelling and finds both records, each still with the login as its own event gave it.
    auto kind = LoadKind<CAgentStorageKind>(u"<data projection=\"agent\" storage_path=\"" + root +
                                            u"\" agent_state_repeat_duration=\"5\"/>");
    record->name = Bstr(u"Ready");
    record->agentInfo = AgentInfo(7, u"Corp\\Ann", u"Ann");
    record->Set(kReady, At(10, 0), 7, 31);
    kind->ProcessEvent(record.Get());
    record->agentInfo = AgentInfo(8, u"corp\\ANN", u"Ann again");
    record->Set(kReady, At(10, 1), 8, 32);
    kind->ProcessEvent(record.Get());
    EXPECT_EQ(kind->RecordMapSize(), 1u);
    kind->Save();
    EXPECT_EQ(AgentRecords(root, u"corp\\ann"),
              (std::vector<std::string>{"Corp\\Ann a7 20000001 31 10:0:0", "corp\\ANN a8 20000001 32 10:1:0"}));
}

// One agent's day file is the bytes the file written by hand describes: the header with the
// serialised agent, then the records.
TEST_F(CallStatsStorageKindsTest, AnAgentsDayFileIsTheGoldenBytes)
{
    {
        // The times 0.125 (3:00) and 0.5625 (13:30) are exact in binary, so the stored doubles
        // have no rounding that could differ from the golden bytes. With 360 minutes the multiples
        // 6:00 and 12:00 lie between them, and 0.25 and 0.5 are exact as well.
        auto kind = LoadKind<CAgentStorageKind>(u"<data projection=\"agent\" storage_path=\"" + root +
                                                u"\" agent_state_repeat_duration=\"360\"/>");
        record->agentInfo = AgentInfo(7, u"corp\\ann", u"Ann", CallStatsAgentKind_Supervisor);
        record->name = Bstr(u"Ready");
        kind->ProcessEvent(&record->Set(kReady, kAug9 + 0.125, 7, 31));
        record->name = Bstr(u"Busy");
        kind->ProcessEvent(&record->Set(kBusy, kAug9 + 0.5625, 7, 31));
        kind->Save();
    }
    // The day names the folder, and the login names the file with its backslash turned into an
    // underscore.
    EXPECT_EQ(FileBytes(dir.Path() / "20100809" / "corp_ann.ves"), Golden("agent-day.ves.hex"));
}

// Every event whose record cannot be read fails the agent kind with the record's error and
// writes nothing; a new agent that cannot be described as well.
TEST_F(CallStatsStorageKindsTest, TheAgentKindFailsWithTheRecordsError)
{
    auto kind = LoadKind<CAgentStorageKind>(u"<data projection=\"agent\" storage_path=\"" + root +
                                            u"\" agent_state_repeat_duration=\"5\"/>");
    record->Set(kReady, At(10, 0), 7, 31);
    record->numbersFail = Platform::E_UNEXPECTED;
    // Turns the exception into its HRESULT, with S_OK standing for no exception. Anything other
    // than a ComError passes through and fails the test.
    auto raised = [&] {
        try {
            kind->ProcessEvent(record.Get());
        } catch (const Platform::ComError& e) {
            return e.Error();
        }
        return Platform::S_OK;
    };
    // agentInfo has not been set either, so this result also shows that the numbers are read
    // before the agent is described.
    EXPECT_EQ(raised(), Platform::E_UNEXPECTED);
    record->numbersFail = Platform::S_OK;
    EXPECT_EQ(raised(), Platform::E_NOTIMPL) << "no agent info";
    EXPECT_EQ(kind->Count(), 0);
}

// What the storage cannot write reaches the counter as its error: a login that would name
// the day folder's parent, and a storage path that is a file.
TEST_F(CallStatsStorageKindsTest, AWriteTheStorageRefusesFailsTheCountingStep)
{
    // The temporary stream is closed at the end of the statement, so the file exists before the
    // first case runs. No day folder can be created below a plain file.
    std::ofstream(dir.Path() / "plain-file") << "x";
    const struct {
        std::u16string path;
        const char16_t* login;
    } cases[] = {{root, u".."}, {root, u""}, {root + u"/plain-file", u"ann"}};
    for (const auto& c : cases) {
        ComPtr<ICallStatsCounter> counter;
        // Goes through the factory and the counter instead of a bare kind, because here the
        // exception must arrive as an HRESULT with an error description.
        ASSERT_EQ(CVerticalStorageCountersFactory::Make()->CreateCounter(
                      Testing::StandInAcdConnection::Make().Get(),
                      Bstr(u"<data projection='agent' storage_path='" + c.path + u"' agent_state_repeat_duration='5'/>"),
                      counter.Put()),
                  Platform::S_OK);
        ComPtr<ICallStatsCounter2> counter2;
        ASSERT_EQ(counter.As(&counter2), Platform::S_OK);
        record->agentInfo = AgentInfo(7, c.login, u"Ann");
        record->name = Bstr(u"Ready");
        EXPECT_EQ(counter2->CountEx(&record->Set(kReady, At(10, 0), 7, 31)), Platform::E_FAIL) << Bstr(c.login).Utf8();
        EXPECT_EQ(Testing::ErrorDescription(), "The agent's state history could not be written to the statistics storage.");
        // Read through the first interface of the same counter: the refused event must not have
        // been counted.
        Variant count;
        counter->get_Value(&count);
        EXPECT_EQ(count, Variant(std::int32_t{0}));
    }
    // The day folder itself may have been created before the key was refused, so an empty one is
    // accepted.
    const auto day = dir.Path() / DayFolderName(kAug9);
    EXPECT_TRUE(!std::filesystem::exists(day) || std::filesystem::is_empty(day)) << "no file named after the refused keys";
}

// --- the request kinds -------------------------------------------------------------------

// A request's part 0 as its entries: customer session and time of each.
std::vector<std::uint8_t> Entries(const std::vector<std::pair<std::uint32_t, double>>& entries)
{
    // Zero-filled, so the bytes between the session and the time have a fixed value. The session
    // starts at offset 0 and the 8-byte time at 16, which ends the entry at 24; these literals
    // hold only while kEntrySize is 24.
    std::vector<std::uint8_t> bytes(entries.size() * CRequestStoreFormat::kEntrySize, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        StoreNumber(&bytes[i * 24], entries[i].first);
        std::memcpy(&bytes[i * 24 + 16], &entries[i].second, 8);
    }
    return bytes;
}

TEST(CallStatsRequestOrderTest, RecordsGoByLastTimeThenFirstTimeThenSession)
{
    const CRequestStoreFormat format(u"");
    // Each case gives the lower-ranking fields the opposite order, so that only the intended one
    // can decide. In the first, b has the earlier start (8:00) and the smaller session, yet a goes
    // first because it ends at 9:05 and b at 9:06. As a signed number 0x80000000 would be negative
    // and sort before 1. With a single entry, first and last are the same.
    const struct {
        const char* what;
        std::vector<std::pair<std::uint32_t, double>> a, b;
        bool less;
    } cases[] = {
        {"an earlier last entry first", {{9, At(9, 0)}, {9, At(9, 5)}}, {{1, At(8, 0)}, {1, At(9, 6)}}, true},
        {"the same last time: the earlier first entry", {{9, At(9, 1)}, {9, At(9, 5)}}, {{1, At(9, 2)}, {1, At(9, 5)}}, true},
        {"the same times: the smaller session", {{1, At(9, 1)}, {1, At(9, 5)}}, {{9, At(9, 1)}, {9, At(9, 5)}}, true},
        {"sessions compare unsigned", {{0x80000000u, At(9, 1)}}, {{1, At(9, 1)}}, false},
        {"equal records", {{1, At(9, 1)}}, {{1, At(9, 1)}}, false},
    };
    for (const auto& c : cases) {
        const auto a = Entries(c.a), b = Entries(c.b);
        EXPECT_EQ(format.Less(a.data(), a.size(), b.data(), b.size()), c.less) << c.what;
        // A strict order must not hold both ways, or sorted containers and searches built on it
        // would break.
        if (c.less)
            EXPECT_FALSE(format.Less(b.data(), b.size(), a.data(), a.size())) << c.what;
    }
}

// With a maximum duration, each periodic save walks the open requests in key order and
// stops at the first one younger than the cut-off: by agent and request an older request
// with a larger key (agent 8 after agent 7) stays, by request alone (session 41 before 50)
// it goes.
TEST_F(CallStatsStorageKindsTest, APurgeStopsAtTheFirstYoungerRequestInKeyOrder)
{
    // The record carries no queueInfo in this test, so the saved directory is what links number 12
    // to "{Q-1}" for the view by queue at the end.
    CQueueDirectory queues;
    queues.Add(12, {Bstr(u"{Q-1}"), Bstr(u"Sales"), false});
    ASSERT_TRUE(queues.Save(root));
    // Starts with the quote that closes the projection attribute, since each kind puts its own
    // projection name in front. The duration is in minutes, and the events are given by name, so
    // feed must set the matching names.
    const std::u16string definition = u"\" storage_path=\"" + root +
                                      u"\" max_duration=\"30\"><initial_event id=\"Queued\"/><final_event id=\"Done\"/></data>";
    auto run = [&](CVerticalStorageKind& kind) {
        auto feed = [&](std::int32_t id, double at, std::int32_t session, std::int32_t agent) {
            record->Set(id, at, agent, 0, session, 12);
            record->name = Bstr(id == kQueued ? u"Queued" : id == kDone ? u"Done" : u"Taken");
            kind.ProcessEvent(record.Get());
        };
        // At 8:31 the cut-off is 8:01. By agent the walk meets agent 7 first, whose request began
        // at 8:20, and stops, so session 41 survives and both Done events complete a request: 2.
        // By request it meets session 41 from 8:00 first and drops it; the Done at 8:32 then finds
        // nothing open, which leaves 1.
        feed(kQueued, At(8, 0), 41, 8);
        feed(kQueued, At(8, 20), 50, 7);
        feed(0x40000002, At(8, 31), 50, 7); // the save at 8:31 purges up to 8:01
        feed(kDone, At(8, 32), 41, 8);
        feed(kDone, At(8, 33), 50, 7);
        return kind.Count();
    };
    record->agentInfo = AgentInfo(8, u"corp\\bob", u"Bob");
    {
        auto byAgent = LoadKind<CAgentRequestStorageKind>(u"<data projection=\"agent_request" + definition);
        EXPECT_EQ(run(*byAgent), 2) << "the older request of agent 8 came after agent 7's in key order";
    }
    auto byRequest = LoadKind<CRequestStorageKind>(u"<data projection=\"request" + definition);
    EXPECT_EQ(run(*byRequest), 1) << "session 41 came first and was purged";
    // Session 50 was finished and 41 purged, so neither remains open.
    EXPECT_EQ(byRequest->OpenRequests(), 0u);
    byRequest->Save();

    // The definition names no property: its records have the events' part alone, and the
    // views of what they lack fail.
    ComPtr<IACDVSStatisticsConnection> vs;
    ASSERT_EQ(CCallStatsConnection::Make()->GetVSStatisticsConnection(Bstr(root), kAug9, kAug9 + 1, vs.Put()), Platform::S_OK);
    ComPtr<ICallStatsRecordset> rs;
    ASSERT_EQ(vs->GetRequestStatisticsByQueue(Bstr(u"{Q-1}"), rs.Put()), Platform::S_OK);
    Platform::VARIANT_BOOL eof = Platform::VARIANT_TRUE;
    ASSERT_EQ(rs->get_EOF(&eof), Platform::S_OK);
    ASSERT_FALSE(eof);
    std::int32_t session = 0;
    EXPECT_EQ(rs->get_CustomerSessionNumber(&session), Platform::S_OK);
    // The request that was completed, not the purged 41.
    EXPECT_EQ(session, 50);
    ComPtr<ICallStatsCustomerSessionInfo> customer;
    // The info object itself is handed out even though the record has no properties; the failure
    // comes from its getters.
    ASSERT_EQ(rs->get_CustomerSessionInfo(customer.Put()), Platform::S_OK);
    Bstr text;
    for (auto getter : {&ICallStatsSessionInfo::get_SessionAddress, &ICallStatsSessionInfo::get_SessionGUID}) {
        EXPECT_EQ((customer.Get()->*getter)(&text), Platform::E_FAIL);
        EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - data");
    }
    double start = 0;
    EXPECT_EQ(customer->get_SessionStartTime(&start), Platform::E_FAIL);
    // The null pointer is rejected before the data is looked at, otherwise this call would give
    // E_FAIL like the ones above.
    EXPECT_EQ(customer->get_SessionAddress(nullptr), Platform::E_INVALIDARG);
}

} // namespace
} // namespace KELvo::CallStats
