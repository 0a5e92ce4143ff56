// The virtual PBX as the active object manager drives it: load, reload and unload, the
// events its subscribers receive, its lookups and its shared services. Virtual lines loaded
// from a stored configuration where a line's own behaviour is what a case needs; test lines
// that record what the engine asks of them where the case is about that order, a line
// that fails to start, or the external lines.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleVersion.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Components/Switchboard/tests/EngineTestCall.h"
#include "Components/Switchboard/tests/EngineTestConfig.h"
#include "Components/Switchboard/tests/EngineTestLine.h"
#include "Components/Switchboard/Model/SwitchboardMessages.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/RunProgram.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/ToolkitFakes/FakePropertyManager.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Testing::CTestLine;
namespace Log = Platform::EventLog;

// Stands in for the resource manager that a reader hands to Load. Both hub calls answer E_NOTIMPL,
// so a PBX loaded with it gets no switch hubs and the cases built on it stay with lines, events
// and lookups. Get and Get2 give the object itself through QueryInterface, as an object pool that
// holds one object would.
class CTestResources final
    : public Platform::ComObject<CTestResources, ISwitchboardResources, Platform::DispatchImpl<IWorkingObjectPool>> {
public:
    HRESULT CreateSwitchHub(ISwitchHub**) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateSwitchHubs(IEnumSwitchHub**) override { return Platform::E_NOTIMPL; }
    HRESULT Get(Platform::IUnknown** ret) override { return QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(ret)); }
    HRESULT Get2(Platform::REFIID iid, void** ret) override { return QueryInterface(iid, ret); }
};

// Records the PBX's events in the order delivered, one list per interface (each interface
// is a subscription of its own, delivered on its own queue).
struct Delivered {
    // The two lists keep no order between them: a test can compare the sequence within one
    // interface, not whether an event of one came before an event of the other.
    std::vector<std::string> first, second;
};

// Events arrive on delivery queues while the test thread waits, so both lists are touched only
// under lock_. Every handler ends in Add, which stores the text and wakes Wait.
class CEventRecorder final : public Platform::ComObject<CEventRecorder, ISwitchboardEventNotification,
                                                        ISwitchboardEventNotification2> {
public:
    HRESULT OnShutdown() override { return Add(events_.first, "OnShutdown"); }
    // The line's name is read when the event is delivered, not when it was fired, so the text
    // holds the name the line has at that moment.
    HRESULT OnLineCreated(ISwitchboardLine* line) override { return Add(events_.first, "OnLineCreated " + Name(line)); }
    HRESULT OnLineDeleted(ISwitchboardLine* line) override { return Add(events_.first, "OnLineDeleted " + Name(line)); }
    HRESULT OnShutdown2() override { return Add(events_.second, "OnShutdown2"); }
    // A batch becomes one entry that holds all its names: the lines First and Failing give
    // "OnLinesCreated First Failing". Waiting for one event here can therefore stand for several
    // lines.
    HRESULT OnLinesCreated(std::uint32_t n, ISwitchboardLine** lines) override
    {
        return Add(events_.second, "OnLinesCreated" + Names(n, lines));
    }
    HRESULT OnLinesDeleted(std::uint32_t n, ISwitchboardLine** lines) override
    {
        return Add(events_.second, "OnLinesDeleted" + Names(n, lines));
    }

    // Waits until n1 and n2 events arrived on the two interfaces and gives them.
    Delivered Wait(std::size_t n1, std::size_t n2)
    {
        std::unique_lock<std::mutex> lk(lock_);
        // The result of the wait is ignored: when kPatience runs out the lists are returned as
        // they are, and the caller's comparison then shows which events are missing. The counts
        // are minimums, so events beyond them that have already arrived are returned too.
        cv_.wait_for(lk, Testing::kPatience, [&] { return events_.first.size() >= n1 && events_.second.size() >= n2; });
        return events_;
    }

private:
    static std::string Name(ISwitchboardLine* line)
    {
        Bstr name;
        line->get_Name(&name);
        return name.Utf8();
    }
    static std::string Names(std::uint32_t n, ISwitchboardLine** lines)
    {
        std::string s;
        for (std::uint32_t i = 0; i < n; ++i) s += " " + Name(lines[i]);
        return s;
    }
    // The text is built before the lock is taken, because Name calls into the line; under the lock
    // there is nothing but the append and the wake-up.
    HRESULT Add(std::vector<std::string>& list, std::string e)
    {
        std::lock_guard<std::mutex> g(lock_);
        list.push_back(std::move(e));
        cv_.notify_all();
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::condition_variable cv_;
    Delivered events_;
};

// The property names under which Reader offers a line for each special role. Leaving one out would
// make the reader lack that property in every test built on Reader.
const char16_t* const kSpecials[] = {u"MusicLine", u"MusicLine2", u"DisconnectionLine", u"ErrorLine", u"RingbackLine",
                                     u"ConferenceInAssistantLine", u"ConferenceOutAssistantLine", u"ParkLine"};

// Gives a fixed GUID per id: 3 becomes {00000003-AAAA-BBBB-CCCC-DDDDDDDDDDDD}. Just the last
// decimal digit counts, so 1 and 11 give the same GUID, and 9 is taken by the special line; the
// lines of one test need different ids from 0 to 8.
std::u16string GuidOf(int i)
{
    char text[64];
    std::snprintf(text, sizeof text, "{0000000%d-AAAA-BBBB-CCCC-DDDDDDDDDDDD}", i % 10);
    return Platform::Utf8ToUtf16(text);
}

// Gives each test a PBX that is made but not loaded. A test builds lines with Line, wraps them
// with Reader and passes them to the PBX, mostly through Load; afterwards it compares the shared
// journal, the event log sink and the fake locator with what it expects.
class VirtualPBXTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        // The sink is in place before the PBX is made, so whatever the PBX writes from its
        // creation on can be found by EventsOf.
        Log::AddSink(sink_);
        pbx_ = CVirtualPBX::Make();
        resources_ = CTestResources::Make();
        special_ = Line(u"Special", 9);
    }
    void TearDown() override
    {
        // The PBX goes first, while the sink and the state root still exist, so that anything its
        // release writes or touches still finds them.
        pbx_ = nullptr;
        Log::RemoveSink(sink_);
        Testing::TempStateRootTest::TearDown();
    }

    // All lines write to the one journal, which is what lets a test compare the order of calls
    // across different lines.
    ComPtr<CTestLine> Line(std::u16string name, int id, SwitchboardLineKind kind = SwitchboardLineKind_Virtual)
    {
        return CTestLine::Make(std::move(name), GuidOf(id), journal_, kind);
    }

    // A reader whose Lines are the given lines plus the special line, which every special
    // property names unless `specialFor` replaces it.
    ComPtr<Testing::CTestReader> Reader(const std::vector<ComPtr<CTestLine>>& lines, bool withSpecial = true,
                               std::map<std::u16string, ComPtr<CTestLine>> specialFor = {})
    {
        // The order of this list matters: the given lines come first and the special line last,
        // and Load attaches in this order. Lines {B, A} give "attach B", "attach A", "attach
        // Special".
        std::vector<ComPtr<Platform::IUnknown>> items;
        for (const auto& l : lines) items.emplace_back(static_cast<IWorkingObjectPool*>(l.Get()));
        if (withSpecial) items.emplace_back(static_cast<IWorkingObjectPool*>(special_.Get()));
        std::map<std::u16string, ComPtr<Platform::IUnknown>> objects;
        // CTestResources has two interface bases and so two ways to IUnknown; the cast picks one
        // of them.
        objects[u"ResourceManager"] = ComPtr<Platform::IUnknown>(static_cast<ISwitchboardResources*>(resources_.Get()));
        // The list that Make returns is a temporary that lives to the end of this statement, long
        // enough for the map's pointer to take it over.
        objects[u"Lines"] = ComPtr<Platform::IUnknown>(
            static_cast<Platform::IUnknown*>(static_cast<IValue*>(Testing::CTestLineList::Make(items).Get())));
        // The special properties are filled even when withSpecial is false. They then name a line
        // that Lines does not hold, which is how a test gets the refusal for MusicLine.
        for (const char16_t* p : kSpecials) {
            auto it = specialFor.find(p);
            CTestLine* line = it != specialFor.end() ? it->second.Get() : special_.Get();
            objects[p] = ComPtr<Platform::IUnknown>(static_cast<IWorkingObjectPool*>(line));
        }
        return Testing::CTestReader::Make(std::move(objects));
    }

    // The flags are checked here whatever the result is, so a test whose load is meant to fail
    // through this helper also expects kVirtualPBXRegisterFlags. The HRESULT is left to the caller
    // to judge.
    HRESULT Load(const std::vector<ComPtr<CTestLine>>& lines)
    {
        std::int32_t flags = 0;
        HRESULT hr = pbx_->Load(Reader(lines).Get(), &flags);
        EXPECT_EQ(flags, kVirtualPBXRegisterFlags);
        return hr;
    }

    // Subscribes one recorder to both event interfaces. Called after Load it hears nothing of the
    // lines that load made, so the first events a test sees come from the reload or unload that
    // follows.
    ComPtr<CEventRecorder> Subscribe()
    {
        ComPtr<CEventRecorder> recorder = CEventRecorder::Make();
        for (const Platform::IID* iid : {&IID_ISwitchboardEventNotification, &IID_ISwitchboardEventNotification2}) {
            ComPtr<Platform::IConnectionPoint> point;
            EXPECT_EQ(pbx_->FindConnectionPoint(*iid, point.Put()), Platform::S_OK);
            // The cookie is dropped, as no test ends a subscription by itself; it stays until the
            // PBX lets go of it.
            Platform::DWORD cookie = 0;
            // Both points get the same interface pointer. Advise takes a plain IUnknown, and the
            // connection point asks it for the interface it delivers on.
            EXPECT_EQ(point->Advise(static_cast<ISwitchboardEventNotification*>(recorder.Get()), &cookie), Platform::S_OK);
        }
        return recorder;
    }

    // Matches the source as well as the id, so an entry of another source with the same number is
    // not counted. The entries are copies and stay valid when the sink is cleared.
    std::vector<Log::EventEntry> EventsOf(std::uint32_t id)
    {
        std::vector<Log::EventEntry> found;
        for (const auto& e : sink_->Entries())
            if (e.id == id && e.source == kEngineEventSource) found.push_back(e);
        return found;
    }

    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
    std::shared_ptr<Testing::LineJournal> journal_ = std::make_shared<Testing::LineJournal>();
    // The locator and the property manager are declared before the PBX, so they are built before
    // it and destroyed after it.
    Testing::FakeLocator locator_;
    Testing::ScopedFakePropertyManager properties_;
    ComPtr<CTestResources> resources_;
    ComPtr<CTestLine> special_;
    ComPtr<CVirtualPBX> pbx_;
};

// Load works in two passes: every line is attached in the order of Lines, then every line is
// started in name order. B is given before A to tell the two orders apart. The filter 0x308 is
// 0x200 + 0x100 + 0x8, the three event values that the journal shows in the log-on and reload
// tests.
TEST_F(VirtualPBXTest, LoadStartsEveryLineInNameOrderAndSubscribesToTheLocator)
{
    auto b = Line(u"B", 1), a = Line(u"A", 2);
    ASSERT_EQ(Load({b, a}), Platform::S_OK);
    EXPECT_EQ(journal_->Entries(), (std::vector<std::string>{"attach B", "attach A", "attach Special", "start A",
                                                              "start B", "start Special"}));
    ASSERT_EQ(locator_.FilterCalls().size(), 1u);
    EXPECT_EQ(locator_.FilterCalls()[0].second, 0x308);
    ASSERT_EQ(EventsOf(MSG_SWITCHBOARD_STARTED).size(), 1u);
    EXPECT_EQ(EventsOf(MSG_SWITCHBOARD_STARTED)[0].category, Log::CategoryStartup);
}

TEST_F(VirtualPBXTest, LoadRefusals)
{
    // One refused configuration: the result Load gives and the single insert of the event it
    // writes. The event's id is the HRESULT itself.
    struct Case {
        const char* what;
        std::vector<std::u16string> names; // lines of Lines besides the special line
        bool withSpecial;
        HRESULT hr;
        std::string insert;
    };
    // In the first case Lines is empty while MusicLine still names the special line. In the second
    // the two lines get the ids 0 and 1, so their GUIDs differ and the name is the sole clash.
    const Case cases[] = {
        {"empty Lines: MusicLine names no line of it", {}, false, static_cast<HRESULT>(0x80040421), "MusicLine"},
        {"two lines of one name", {u"Line1", u"Line1"}, true, static_cast<HRESULT>(0x80040420), "Line1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The sink and the journal are shared by the whole test; without clearing them the count
        // of one event would include the entry of the case before.
        sink_->Clear();
        journal_->Clear();
        // A new PBX per case keeps the outcome of one failed load from reaching the next.
        pbx_ = CVirtualPBX::Make();
        std::vector<ComPtr<CTestLine>> lines;
        int id = 0;
        for (const auto& n : c.names) lines.push_back(Line(n, id++));
        std::int32_t flags = 0;
        // Calls the PBX directly because the Load helper has no way to leave the special line out
        // of Lines.
        EXPECT_EQ(pbx_->Load(Reader(lines, c.withSpecial).Get(), &flags), c.hr);
        EXPECT_TRUE(locator_.Subscribers().empty()) << "a failed load leaves no subscription behind";
        const auto written = EventsOf(static_cast<std::uint32_t>(c.hr));
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].category, Log::CategoryConfiguration);
        EXPECT_EQ(written[0].inserts, std::vector<std::string>{c.insert});
        // Every line attached and never started was told its start will not come.
        for (const auto& e : journal_->Entries()) {
            // A search that may match at position 0 alone is a prefix test. The name begins after
            // the seven characters of "attach ", so "attach Line1" gives "Line1" and the journal
            // must also hold "abandon Line1".
            if (e.rfind("attach ", 0) != 0) continue;
            const std::string name = e.substr(7);
            const auto all = journal_->Entries();
            EXPECT_NE(std::find(all.begin(), all.end(), "abandon " + name), all.end()) << name;
        }
    }
}

// One line stays, one goes and one comes. On both interfaces the deletion is delivered before the
// creation, and neither Keep nor the special line is mentioned, since the reload keeps them.
TEST_F(VirtualPBXTest, ReloadThatAddsAndRemovesFiresInOrder)
{
    auto keep = Line(u"Keep", 1), gone = Line(u"Gone", 2), added = Line(u"Added", 3);
    ASSERT_EQ(Load({keep, gone}), Platform::S_OK);
    auto recorder = Subscribe();
    journal_->Clear();
    // The same reader serves both calls, so Reload works on the very objects that BeforeReload has
    // checked.
    auto reader = Reader({keep, added});
    ASSERT_EQ(pbx_->BeforeReload(reader.Get()), Platform::S_OK);
    ASSERT_EQ(pbx_->Reload(reader.Get()), Platform::S_OK);
    const Delivered d = recorder->Wait(2, 2);
    EXPECT_EQ(d.first, (std::vector<std::string>{"OnLineDeleted Gone", "OnLineCreated Added"}));
    EXPECT_EQ(d.second, (std::vector<std::string>{"OnLinesDeleted Gone", "OnLinesCreated Added"}));
    ComPtr<ISwitchboardLine> found;
    EXPECT_EQ(pbx_->FindLineByName(Bstr(u"Gone"), found.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(pbx_->FindLineByName(Bstr(u"Added"), found.Put()), Platform::S_OK);
    const auto j = journal_->Entries();
    EXPECT_NE(std::find(j.begin(), j.end(), "stop Gone"), j.end());
    EXPECT_NE(std::find(j.begin(), j.end(), "start Added"), j.end());
}

// The line object and its GUID stay the same while its name changes, so the reload has to treat it
// as a kept line and index it anew, not as one line deleted and another created.
TEST_F(VirtualPBXTest, RenameFiresNothingAndIsFoundUnderTheNewName)
{
    auto line = Line(u"Old", 1);
    ASSERT_EQ(Load({line}), Platform::S_OK);
    auto recorder = Subscribe();
    line->Rename(u"New");
    ASSERT_EQ(pbx_->Reload(Reader({line}).Get()), Platform::S_OK);
    ComPtr<ISwitchboardLine> found;
    EXPECT_EQ(pbx_->FindLineByName(Bstr(u"New"), found.Put()), Platform::S_OK);
    EXPECT_EQ(pbx_->FindLineByName(Bstr(u"Old"), found.Put()), Platform::E_INVALIDARG);
    // Unload's events are the first the subscriber gets.
    ASSERT_EQ(pbx_->Unload(), Platform::S_OK);
    // Had the rename fired anything, it would stand at the head of these lists. Unload deletes
    // line by line on the first interface, while the second gets OnShutdown2 and no OnLinesDeleted
    // batch.
    const Delivered d = recorder->Wait(3, 1);
    EXPECT_EQ(d.first, (std::vector<std::string>{"OnLineDeleted New", "OnLineDeleted Special", "OnShutdown"}));
    EXPECT_EQ(d.second, std::vector<std::string>{"OnShutdown2"});
}

// Other is a valid member of Lines, so what is refused is the change of MusicLine against the
// loaded PBX. The result and the insert are the same as when MusicLine names no line at all.
TEST_F(VirtualPBXTest, BeforeReloadRefusesAnotherMusicLine)
{
    auto other = Line(u"Other", 1);
    ASSERT_EQ(Load({other}), Platform::S_OK);
    EXPECT_EQ(pbx_->BeforeReload(Reader({other}, true, {{u"MusicLine", other}}).Get()), static_cast<HRESULT>(0x80040421));
    const auto written = EventsOf(0x80040421);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].inserts, std::vector<std::string>{"MusicLine"});
    // A refused check leaves the PBX able to accept the next one: with MusicLine back on the
    // special line the same set of lines passes.
    EXPECT_EQ(pbx_->BeforeReload(Reader({other}).Get()), Platform::S_OK);
}

TEST_F(VirtualPBXTest, ReloadWhoseAddedLineFailsFinishesAsLoadDoes)
{
    auto keep = Line(u"Keep", 1), gone = Line(u"Gone", 2), first = Line(u"First", 3), failing = Line(u"Failing", 4);
    // Set before the reload, as the error is what the line's start will return; the line is not
    // part of the first load.
    failing->FailStart(Platform::E_ACCESSDENIED);
    ASSERT_EQ(Load({keep, gone}), Platform::S_OK);
    auto recorder = Subscribe();
    journal_->Clear();
    // The error of the failed start is the result of the whole reload, yet the new set of lines is
    // in force, as the lookups below show. A caller must not take the failure to mean that the old
    // lines are still there.
    EXPECT_EQ(pbx_->Reload(Reader({keep, first, failing}).Get()), Platform::E_ACCESSDENIED);
    const auto j = journal_->Entries();
    EXPECT_NE(std::find(j.begin(), j.end(), "abandon Failing"), j.end());
    // The registry was replaced: no stopped line stays, no started line is missing.
    ComPtr<ISwitchboardLine> found;
    EXPECT_EQ(pbx_->FindLineByName(Bstr(u"Gone"), found.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(pbx_->FindLineByName(Bstr(u"First"), found.Put()), Platform::S_OK);
    // The line that failed to start is registered, as at load, and announced with the others.
    const Delivered d = recorder->Wait(3, 2);
    // Created lines are announced in the order the reader lists them: First comes before Failing
    // here, although Failing sorts first by name.
    EXPECT_EQ(d.first, (std::vector<std::string>{"OnLineDeleted Gone", "OnLineCreated First", "OnLineCreated Failing"}));
    EXPECT_EQ(d.second, (std::vector<std::string>{"OnLinesDeleted Gone", "OnLinesCreated First Failing"}));
    EXPECT_EQ(pbx_->FindLineByName(Bstr(u"Failing"), found.Put()), Platform::S_OK);
}

// The search starts after the line taken last and wraps around, passing over lines that cannot
// take a call. C alone is found again and again; after C the wrap reaches A; after A comes B
// though A is free too; after B, C is busy and the wrap gives A.
TEST_F(VirtualPBXTest, ExternalLinesAreTakenRoundRobin)
{
    auto a = Line(u"A", 1, SwitchboardLineKind_External), b = Line(u"B", 2, SwitchboardLineKind_External),
         c = Line(u"C", 3, SwitchboardLineKind_External);
    ASSERT_EQ(Load({a, b, c}), Platform::S_OK);
    auto chosen = [&]() -> std::string {
        auto l = pbx_->NextExternalLine();
        // No external line able to take a call is an ordinary outcome, given as a null pointer and
        // not as an error.
        if (!l) return "none";
        Bstr name;
        l->line->get_Name(&name);
        return name.Utf8();
    };
    // The test lines refuse outgoing calls until told otherwise, so three external lines still
    // give none.
    EXPECT_EQ(chosen(), "none");
    c->SetCanTakeOutgoingCall(true);
    EXPECT_EQ(chosen(), "C");
    EXPECT_EQ(chosen(), "C");
    c->SetCanTakeOutgoingCall(false);
    a->SetCanTakeOutgoingCall(true);
    EXPECT_EQ(chosen(), "A");
    b->SetCanTakeOutgoingCall(true);
    EXPECT_EQ(chosen(), "B");
    EXPECT_EQ(chosen(), "A");
}

// A user added while the server runs: the locator may tell of her phone set before the hot
// restart has made its lines, and an event for a line not in the list is dropped. The lines a
// reload makes hear what a load's lines hear when the filter is set: the stub line that it was
// added and that its user is at her terminal (so that her phone set's calls ring it), a line
// without owner only that it was added; a line the reload keeps hears nothing again.
TEST_F(VirtualPBXTest, LinesOfAReloadHearWhatTheLocatorToldBeforeThey)
{
    auto keep = Line(u"Keep", 1);
    ASSERT_EQ(Load({keep}), Platform::S_OK);
    // The locator knows lines by an id equal to the test line's name. The first letter picks the
    // number: Keep has 201, Stub 202 and Unowned 203.
    for (const char16_t* id : {u"Keep", u"Stub", u"Unowned"}) {
        LmLineInfo line{};
        line.strLineId = Bstr(id);
        line.strDialableNumber = Bstr(std::u16string(u"20") + (id[0] == u'K' ? u"1" : id[0] == u'S' ? u"2" : u"3"));
        locator_.AddLine(line);
    }
    LmTerminalInfo phone{};
    phone.strDialableNumber = Bstr(u"7102");
    locator_.AddTerminal(phone);
    LmUserInfo bob{};
    bob.strUserId = Bstr(u"U2");
    bob.strDialableAddress = Bstr(u"7102");
    // The user's stub number 202 is that of the line Stub, and her terminal 7102 is the phone
    // added above; these two tie her log-on to the line.
    bob.strStub = Bstr(u"202");
    bob.strTerminal = Bstr(u"7102");
    bob.nTerminalType = LM_TERMINAL_DYNAMIC;
    locator_.AddUser(bob);
    locator_.SetOwner(u"Stub", u"U2");
    // Fired while Keep and the special line are the only lines loaded, so there is no Stub line to
    // hand the log-on to.
    locator_.Fire(LME_USER_LOGON, u"U2", u"Stub", u"7102");
    // Cleared after the log-on, so that the locator entries found below come from the reload
    // alone.
    journal_->Clear();

    auto stub = Line(u"Stub", 2), unowned = Line(u"Unowned", 3);
    ASSERT_EQ(pbx_->Reload(Reader({keep, stub, unowned}).Get()), Platform::S_OK);
    std::vector<std::string> told;
    for (const std::string& entry : journal_->Entries())
        if (entry.rfind("locator ", 0) == 0) told.push_back(entry);
    // Stub hears that it was added (0x8) before it hears of the log-on (0x100). Unowned has no
    // owner and gets 0x8 alone, and Keep is absent because it was told at its own load.
    EXPECT_EQ(told, (std::vector<std::string>{"locator Stub 0x8", "locator Stub 0x100", "locator Unowned 0x8"}));
    // The log-on table is asked by terminal and gives the user's id and the number of the line,
    // here U2 and 202.
    auto at = pbx_->UserLoggedOnAt(Bstr(u"7102"));
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->first.Utf8(), "U2");
    EXPECT_EQ(at->second.Utf8(), "202");
}

// The table holds one entry per terminal, and the number in it is that of the line named in the
// event: 201 for L1, not the user's own address 101 or 102.
TEST_F(VirtualPBXTest, LogOnTable)
{
    auto line = Line(u"L1", 1);
    ASSERT_EQ(Load({line}), Platform::S_OK);
    locator_.AddUser(u"U1", u"User One", u"101");
    locator_.AddUser(u"U2", u"User Two", u"102");
    LmLineInfo info{};
    info.strLineId = Platform::Bstr(u"L1");
    info.strDialableNumber = Platform::Bstr(u"201");
    locator_.AddLine(info);
    struct Step {
        LM_EVENT event;
        const char16_t* user;
        const char16_t* terminal;
        const char* expectedUser; // at terminal T1 afterwards; null: none
    };
    // The steps build on each other and must run in this order: the log-out at T2 proves something
    // because U2 is still logged on at T1 from the step before.
    const Step steps[] = {
        {LME_USER_LOGON, u"U1", u"T1", "U1"},
        {LME_USER_LOGON, u"U2", u"T1", "U2"}, // the second log-on replaces the first
        {LME_USER_LOGOUT, u"U2", u"T2", "U2"}, // a terminal without an entry: nothing changes
        {LME_USER_LOGOUT, u"U2", u"T1", nullptr},
    };
    // Drops the attach and start entries of the load, so the final comparison sees the forwarded
    // locator events alone.
    journal_->Clear();
    for (const Step& s : steps) {
        locator_.Fire(s.event, s.user, u"L1", s.terminal);
        auto at = pbx_->UserLoggedOnAt(Bstr(u"T1"));
        if (s.expectedUser) {
            ASSERT_TRUE(at.has_value());
            EXPECT_EQ(at->first.Utf8(), s.expectedUser);
            EXPECT_EQ(at->second.Utf8(), "201");
        } else {
            EXPECT_FALSE(at.has_value());
        }
    }
    // Each event went on to the line it names; events the PBX does not follow do not.
    pbx_->OnLmEvent(LME_USER_ADDED, nullptr, nullptr, Bstr(u"T1"));
    // Two log-ons give 0x100 twice and two log-outs give 0x200 twice. The log-out at T2 is
    // forwarded to the line although it changed nothing in the table, and the added user leaves no
    // entry.
    EXPECT_EQ(journal_->Entries(), (std::vector<std::string>{"locator L1 0x100", "locator L1 0x100", "locator L1 0x200",
                                                              "locator L1 0x200"}));
}

TEST_F(VirtualPBXTest, StartUpMessagePrintsSecondsWithTwoDecimals)
{
    Testing::VirtualClock clock;
    // The module keeps a pointer to this local clock, so it has to be taken back before the
    // function ends.
    SetModuleClock(&clock);
    // The PBX from SetUp was made under the normal clock; it is replaced so that all its time
    // readings come from the virtual one.
    pbx_ = CVirtualPBX::Make();
    auto reader = Reader({});
    // The resource manager takes 1234 ms to read; nothing else takes any time.
    reader->onRead = [&](std::u16string_view name) {
        if (name == u"ResourceManager") clock.advance(std::chrono::milliseconds(1234));
    };
    std::int32_t flags = 0;
    ASSERT_EQ(pbx_->Load(reader.Get(), &flags), Platform::S_OK);
    const auto written = EventsOf(MSG_SWITCHBOARD_STARTED);
    ASSERT_EQ(written.size(), 1u);
    // 1234 ms are 1.234 s and print as 1.23. Two of the four inserts contain the time spent on
    // reading the resource manager; the other two measure steps during which the clock stood
    // still, hence 0.00.
    EXPECT_EQ(written[0].inserts, (std::vector<std::string>{"1.23", "0.00", "1.23", "0.00"}));
    // Order matters: the PBX is unloaded and released while the virtual clock is still installed,
    // and the module clock is reset last.
    pbx_->Unload();
    pbx_ = nullptr;
    SetModuleClock(nullptr);
}

// A failed start does not stop the pass. A is abandoned at once, before B is started, and B and
// the special line are started all the same; the error is returned when the pass is over.
TEST_F(VirtualPBXTest, ALineThatFailsToStartFailsLoadAfterEveryLineWasTried)
{
    auto a = Line(u"A", 1), b = Line(u"B", 2);
    a->FailStart(Platform::E_ACCESSDENIED);
    EXPECT_EQ(Load({a, b}), Platform::E_ACCESSDENIED);
    EXPECT_EQ(journal_->Entries(), (std::vector<std::string>{"attach A", "attach B", "attach Special", "start A",
                                                              "abandon A", "start B", "start Special"}));
}

// Runs on a PBX that was never loaded, so the text must not depend on a configuration. It ends
// with a line break, which belongs to the expected value.
TEST_F(VirtualPBXTest, InfoNamesTheBuild)
{
    Bstr info;
    ASSERT_EQ(pbx_->get_Info(&info), Platform::S_OK);
    const std::string expected = "Kelvo Virtual PBX\nBuild " + std::to_string(KELVO_VERSION_MAJOR) + "." +
                                 std::to_string(KELVO_VERSION_MINOR) + "." + std::to_string(KELVO_VERSION_BUILD) + "." +
                                 std::to_string(KELVO_VERSION_REVISION) + "\n";
    EXPECT_EQ(info.Utf8(), expected);
}

TEST_F(VirtualPBXTest, ParkNumbersAreReusedOnceTheirCallLeftTheParkLine)
{
    ASSERT_EQ(Load({}), Platform::S_OK); // the special line is the park line
    // Parks a call in two steps: the number is allocated for the call's GUID, then the call is put
    // on the park line. The call is returned with the number so that the test can remove it later.
    auto park = [&](int id) {
        auto call = Testing::CTestCall::Make(GuidOf(id));
        const std::uint32_t number = pbx_->AllocateParkNumber(Platform::MakeGuid(Platform::Utf16ToUtf8(GuidOf(id)).c_str()));
        special_->AddCall(ComPtr<ISwitchboardCall>(call.Get()));
        return std::make_pair(number, call);
    };
    auto [n1, c1] = park(1);
    auto [n2, c2] = park(2);
    EXPECT_EQ(n1, 1u);
    EXPECT_EQ(n2, 2u);
    // Removing the call from the line is what frees its number; nothing is told to the PBX. The
    // third call then gets 1, the lowest number free, and the fourth gets 3, since 1 and 2 are in
    // use.
    special_->RemoveCall(c1.Get());
    auto [n3, c3] = park(3);
    EXPECT_EQ(n3, 1u);
    auto [n4, c4] = park(4);
    EXPECT_EQ(n4, 3u);

    EXPECT_EQ(pbx_->FindParkedCall(1).Get(), static_cast<ISwitchboardCall*>(c3.Get()));
    // Numbers start at 1, so 0 is never given out, and 4 lies just past the highest one allocated;
    // both give null.
    for (std::uint32_t none : {0u, 4u}) EXPECT_EQ(pbx_->FindParkedCall(none).Get(), nullptr) << none;
    // Number 2 was given to this call and not reused since, yet the lookup gives null, because it
    // also needs the call to be on the park line.
    special_->RemoveCall(c2.Get());
    EXPECT_EQ(pbx_->FindParkedCall(2).Get(), nullptr) << "its call has left the park line";
}

// The PBX and virtual lines as the server loads them: a configuration in a store, loaded by
// the active object manager with the resource manager over the software provider.
class StoredPBXTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        Log::AddSink(sink_);
        // Made after the state root and the sink are ready, so the scenario's stored configuration
        // and its log entries go to this test's own places.
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
    }
    void TearDown() override
    {
        // The scenario is destroyed in the reverse order of set-up, while the sink and the state
        // root it may still use exist.
        scenario_.reset();
        Log::RemoveSink(sink_);
        Testing::TempStateRootTest::TearDown();
    }

    // Works on the PBX that the scenario owns, so it is called after Load; the lines of the load
    // then give the recorder no events.
    ComPtr<CEventRecorder> Subscribe()
    {
        ComPtr<CEventRecorder> recorder = CEventRecorder::Make();
        for (const Platform::IID* iid : {&IID_ISwitchboardEventNotification, &IID_ISwitchboardEventNotification2}) {
            ComPtr<Platform::IConnectionPoint> point;
            EXPECT_EQ(scenario_->Pbx().FindConnectionPoint(*iid, point.Put()), Platform::S_OK);
            Platform::DWORD cookie = 0;
            EXPECT_EQ(point->Advise(static_cast<ISwitchboardEventNotification*>(recorder.Get()), &cookie), Platform::S_OK);
        }
        return recorder;
    }

    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
};

// The eight special lines every stored configuration has, in name order.
const std::vector<std::string> kSpecialLinesByName = {
    "ConferenceInAssistantLine", "ConferenceOutAssistantLine", "DisconnectionLine", "ErrorLine",
    "MusicLine",                 "MusicLine2",                 "ParkLine",          "RingbackLine"};

TEST_F(StoredPBXTest, LoadAttachesEveryLineAndStartsOnce)
{
    // The line exists as an object as soon as it is added to the scenario, but it has no parent
    // until the PBX is loaded.
    auto a = scenario_->AddLine(u"A", u"301");
    ComPtr<IVirtualPBX> parent;
    EXPECT_EQ(a->get_Parent(parent.Put()), SWITCHBOARD_E_CONFIGURATION_CORRUPTED) << "not attached before the PBX loads";
    scenario_->Load();
    ASSERT_EQ(a->get_Parent(parent.Put()), Platform::S_OK);
    EXPECT_EQ(parent.Get(), static_cast<IVirtualPBX*>(&scenario_->Pbx()));
    // One filter call and one start event for the whole load, however many lines it has: here A
    // and the eight special ones.
    ASSERT_EQ(scenario_->Locator().FilterCalls().size(), 1u);
    EXPECT_EQ(scenario_->Locator().FilterCalls()[0].second, 0x308);
    std::size_t started = 0;
    for (const auto& e : sink_->Entries())
        if (e.id == MSG_SWITCHBOARD_STARTED && e.source == kEngineEventSource) ++started;
    EXPECT_EQ(started, 1u);
}

TEST_F(StoredPBXTest, LookupsAreCaseSensitiveAndNamesDifferingInCaseAreTwoLines)
{
    auto upper = scenario_->AddLine(u"Line1", u"301");
    auto lower = scenario_->AddLine(u"line1", u"302");
    scenario_->Load();
    CVirtualPBX& pbx = scenario_->Pbx();
    ComPtr<ISwitchboardLine> found;
    EXPECT_EQ(pbx.FindLineByName(Bstr(u"Line1"), found.Put()), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(found.Get(), static_cast<ISwitchboardPrivateLine*>(upper.Get())));
    // Both lines differ from LINE1 in case alone, so a lookup that ignored case would find one of
    // them.
    EXPECT_EQ(pbx.FindLineByName(Bstr(u"LINE1"), found.Put()), Platform::E_INVALIDARG);
    // The pointer held Line1 from the lookup before; a failed lookup leaves it null, so a caller
    // cannot go on with the earlier line.
    EXPECT_EQ(found.Get(), nullptr);
    Bstr guid;
    ASSERT_EQ(lower->get_Guid(&guid), Platform::S_OK);
    EXPECT_EQ(pbx.FindLineByGuid(guid, found.Put()), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(found.Get(), static_cast<ISwitchboardPrivateLine*>(lower.Get())));
    std::u16string lowered(guid.View());
    for (auto& c : lowered) c = static_cast<char16_t>(std::tolower(c));
    // Guards the next check: if the GUID had no letters, lowering would change nothing and the
    // lookup would rightly succeed.
    ASSERT_NE(lowered, std::u16string(guid.View()));
    EXPECT_EQ(pbx.FindLineByGuid(Bstr(lowered), found.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(found.Get(), nullptr);

    // Ten lines: the eight special ones and the two of the case.
    ComPtr<IEnumSwitchboardLine> e;
    ASSERT_EQ(pbx.EnumerateLines(e.Put()), Platform::S_OK);
    ISwitchboardLine* two[2] = {};
    std::uint32_t fetched = 0;
    // The count of fetched lines may not be null, even when one line is asked for.
    EXPECT_EQ(e->Next(1, two, nullptr), Platform::E_POINTER);
    EXPECT_EQ(e->Next(2, two, &fetched), Platform::S_OK);
    EXPECT_EQ(fetched, 2u);
    // Next hands out a reference with each pointer, and these are raw pointers, so the caller has
    // to release them.
    for (ISwitchboardLine* l : two) l->Release();
    // Two of the ten lines were taken. Skipping nine of the remaining eight gives S_FALSE and
    // leaves the enumerator at its end, so the Next that follows has nothing to give.
    EXPECT_EQ(e->Skip(9), Platform::S_FALSE) << "eight lines were left";
    EXPECT_EQ(e->Next(1, two, &fetched), Platform::S_FALSE);
    EXPECT_EQ(fetched, 0u);
    // The slot still held the address of the line released above; Next sets it to null when it has
    // no line for it.
    EXPECT_EQ(two[0], nullptr);

    ComPtr<ISwitchboardLines> lines;
    ASSERT_EQ(pbx.get_Lines(lines.Put()), Platform::S_OK);
    std::int32_t count = 0;
    lines->get_Count(&count);
    EXPECT_EQ(count, 10);
    Platform::VARIANT_BOOL exists = Platform::VARIANT_FALSE;
    lines->Exists(Bstr(u"line1"), &exists);
    EXPECT_EQ(exists, Platform::VARIANT_TRUE);
    lines->Exists(Bstr(u"LINE1"), &exists);
    EXPECT_EQ(exists, Platform::VARIANT_FALSE);
    // With ten lines, 10 is the first index out of range when counting starts at zero.
    EXPECT_EQ(lines->get_Item(10, found.Put()), Platform::E_INVALIDARG);
}

TEST_F(StoredPBXTest, UnloadStopsEveryLineAndFiresShutdownLast)
{
    auto a = scenario_->AddLine(u"A", u"301");
    scenario_->AddLine(u"B", u"302");
    scenario_->Load();
    auto service = Testing::CServiceStandIn::Make();
    service->Subscribe(a.Get());
    // Takes in the two events that follow the subscription and then clears them, so the later wait
    // for two events counts those of the unload.
    service->Wait(2);
    service->Clear();
    auto recorder = Subscribe();
    scenario_->Unload();

    // Deletions come in name order, and A and B sort before the special names, the first of which
    // begins with "Conference". That makes ten deletions and then OnShutdown, eleven events on the
    // first interface.
    std::vector<std::string> deleted;
    for (const char* name : {"A", "B"}) deleted.push_back(std::string("OnLineDeleted ") + name);
    for (const auto& name : kSpecialLinesByName) deleted.push_back("OnLineDeleted " + name);
    deleted.push_back("OnShutdown");
    const Delivered d = recorder->Wait(deleted.size(), 1);
    EXPECT_EQ(d.first, deleted);
    EXPECT_EQ(d.second, std::vector<std::string>{"OnShutdown2"});
    // The line was stopped: both of its subscriptions were told.
    auto stopped = service->Wait(2);
    // The line has two subscriptions of the service, and the order in which the two are told is
    // not part of the rule; sorting takes it out of the comparison.
    std::sort(stopped.begin(), stopped.end());
    EXPECT_EQ(stopped, (std::vector<std::string>{"OnShutdown", "public OnShutdown"}));
    service->Unsubscribe();

    ComPtr<ISwitchboardLine> found;
    // The PBX object is still usable after the unload: lookups answer as for an unknown name, and
    // the list of lines is there but empty.
    EXPECT_EQ(scenario_->Pbx().FindLineByName(Bstr(u"A"), found.Put()), Platform::E_INVALIDARG);
    ComPtr<ISwitchboardLines> lines;
    scenario_->Pbx().get_Lines(lines.Put());
    std::int32_t count = -1;
    lines->get_Count(&count);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(scenario_->Locator().Subscribers().empty());
}

// What the engine's counters reader, in a process of its own, prints for a counter.
std::int32_t CounterIn(const std::string& out, EngineCounter counter)
{
    // The reader prints a counter by its byte offset, four bytes per counter, so the counter with
    // index 3 is sought as "counter 12 ". The space at the end keeps 12 from matching 120.
    const std::string key = "counter " + std::to_string(4 * static_cast<std::uint32_t>(counter)) + " ";
    const auto at = out.find(key);
    // A counter that the output lacks counts as 0, which is why the checks also print the whole
    // output when they fail.
    return at == std::string::npos ? 0 : std::stoi(out.substr(at + key.size()));
}

// Whether a stand-in's events hold one that starts with the text.
std::function<bool(const std::vector<std::string>&)> Saw(std::string prefix)
{
    // The prefix is moved into the returned function, which can thus outlive this call. Prefixes
    // that end with a space match a whole value: "0x21 " does not match 0x210.
    return [prefix = std::move(prefix)](const std::vector<std::string>& events) {
        return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    };
}

TEST_F(StoredPBXTest, AWholeCallIsCountedInTheBlocksAnotherProcessReads)
{
    auto a = scenario_->AddLine(u"A", u"301");
    auto b = scenario_->AddLine(u"B", u"302");
    scenario_->Load();
    auto service = Testing::CServiceStandIn::Make();
    service->Subscribe(b.Get());
    // The created counters never go back within this process and may hold calls of earlier tests,
    // so the checks below compare with these values and not with fixed numbers.
    const std::int32_t callsBefore = ReadCounter(EngineCounter::CallsCreated);
    const std::int32_t hubsBefore = ReadCounter(EngineCounter::HubsCreated);

    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(a->PlaceCall(Bstr(u"302"), nullptr, outgoing.Put()), Platform::S_OK);
    // The offer reaches B's service through its event queue; LastCall has the offered call once
    // this event has arrived.
    service->WaitUntil(Saw("OnCallStateChanged 0x21 "));
    ComPtr<ISwitchboardCall> offered = service->LastCall();
    ASSERT_TRUE(offered);
    ASSERT_EQ(offered->Answer(), Platform::S_OK);
    service->WaitUntil(Saw("OnCallStateChanged 0x40 "));
    // The reader runs while the call is connected, since the number of live calls is there to be
    // read just for that time.
    const Testing::ProgramRun read = Testing::RunProgram(KELVO_ENGINE_COUNTER_READER, {});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    const std::string& during = read.out;
    // One call between two lines counts as two call objects, one at each end, joined by one hub:
    // hence 2 live, 2 more created and 1 more hub. The 10 lines are A, B and the eight special
    // ones.
    EXPECT_EQ(CounterIn(during, EngineCounter::LiveCalls), 2) << during;
    EXPECT_EQ(CounterIn(during, EngineCounter::CallsCreated), callsBefore + 2);
    EXPECT_EQ(CounterIn(during, EngineCounter::HubsCreated), hubsBefore + 1);
    EXPECT_EQ(CounterIn(during, EngineCounter::LoadedLines), 10);
    // The line break at the end of the text keeps MusicLine from being satisfied by the entry of
    // MusicLine2.
    for (const char* name : {"A", "B", "MusicLine", "ParkLine"})
        EXPECT_NE(during.find(std::string(" kind=2 name=") + name + "\n"), std::string::npos) << name << "\n" << during;

    ASSERT_EQ(outgoing->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    service->WaitUntil(Saw("OnCallStateChanged 0x100 "));
    // Hanging up at A's end changes the state of B's call but does not end it; B's end needs a
    // Disconnect of its own before its call is deleted.
    ASSERT_EQ(offered->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    // Waits for the deletion as the last event, because live calls can be expected to be 0 when
    // the call objects are gone. The test for an empty list comes first, as back() needs an
    // element.
    service->WaitUntil([](const auto& e) { return !e.empty() && e.back() == "OnCallDeleted 0x200"; });
    const std::string after = Testing::RunProgram(KELVO_ENGINE_COUNTER_READER, {}).out;
    EXPECT_EQ(CounterIn(after, EngineCounter::LiveCalls), 0) << after;
    // The live count falls back while the created count stays where it was, which shows that the
    // two are kept separately.
    EXPECT_EQ(CounterIn(after, EngineCounter::CallsCreated), callsBefore + 2);
    service->Unsubscribe();
}

} // namespace
