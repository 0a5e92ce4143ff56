// The scenario editor's model without stores: the toolkit update guard, the text hash and
// help context, the XML attribute helpers, the action table's engine text and the visual
// data.
#include "Components/ScenarioEditor/FlowStep/DisconnectState.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/Model/ActionTable.h"
#include "Components/ScenarioEditor/Model/EditorSupport.h"
#include "Components/ScenarioEditor/Model/VisualData.h"
#include "Platform/Com/Object.h"
#include "Platform/EventLog/EventLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace KELvo::ScenarioEditor {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::E_FAIL;
using Platform::E_NOTIMPL;
using Platform::HRESULT;
using Platform::S_OK;
using Platform::Variant;

// A toolkit connection that records the guard's calls and fails those it is told to.
class FakeConnection final : public Platform::ComObject<FakeConnection, Platform::DispatchImpl<ICtkConnection>> {
public:
    // Entries stand in call order, so one comparison with an expected list checks the calls, their
    // order and that no other logged call came between. The results start as S_OK, so a test sets
    // just the one it wants to fail, before the guard is made.
    std::vector<std::string> calls;
    HRESULT lockResult = S_OK, refreshResult = S_OK, commitResult = S_OK, rollbackResult = S_OK;

    HRESULT LockUpdate(std::int32_t timeout) override
    {
        // The timeout is part of the entry: "LockUpdate 60000" in the expected lists also pins the
        // value the guard passes.
        calls.push_back("LockUpdate " + std::to_string(timeout));
        return lockResult;
    }
    HRESULT Refresh() override { return Record("Refresh", refreshResult); }
    HRESULT CommitTransaction() override { return Record("Commit", commitResult); }
    HRESULT RollbackTransaction() override { return Record("Rollback", rollbackResult); }

    // The rest of the interface has to be overridden for the class to be instantiable. These calls
    // are not logged; a guard that came to depend on one would get E_NOTIMPL.
    HRESULT get_CtkConnection(ICtkConnection**) override { return E_NOTIMPL; }
    HRESULT get_Identity(Bstr*) override { return E_NOTIMPL; }
    HRESULT get_ConfigObject(Platform::IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_ConfigConnection(Platform::IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Users(ICtkUsers**) override { return E_NOTIMPL; }
    HRESULT EnumerateUsers(IEnumCtkUser**) override { return E_NOTIMPL; }
    HRESULT get_Switchboard(ICtkSwitchboard**) override { return E_NOTIMPL; }
    HRESULT get_NumberingScheme(ICtkNumberingScheme**) override { return E_NOTIMPL; }
    HRESULT put_ConnectionStringProfileStore(const Bstr&) override { return E_NOTIMPL; }
    HRESULT get_ConnectionStringProfileStore(Bstr*) override { return E_NOTIMPL; }
    HRESULT put_ConnectionStringLogger(const Bstr&) override { return E_NOTIMPL; }
    HRESULT get_ConnectionStringLogger(Bstr*) override { return E_NOTIMPL; }
    HRESULT put_ConnectionStringPromptVault(const Bstr&) override { return E_NOTIMPL; }
    HRESULT get_ConnectionStringPromptVault(Bstr*) override { return E_NOTIMPL; }
    HRESULT put_ConnectionStringCallLedger(const Bstr&) override { return E_NOTIMPL; }
    HRESULT get_ConnectionStringCallLedger(Bstr*) override { return E_NOTIMPL; }
    HRESULT get_ProfileStoreConnection(Platform::IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_LoggingOn(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT put_LoggingOn(std::int32_t) override { return E_NOTIMPL; }
    HRESULT get_ServiceTypes(ICtkServiceTypes**) override { return E_NOTIMPL; }
    HRESULT EnumerateServiceTypes(IEnumCtkServiceType**) override { return E_NOTIMPL; }
    HRESULT get_Services(ICtkServices**) override { return E_NOTIMPL; }
    HRESULT EnumerateServices(IEnumCtkService**) override { return E_NOTIMPL; }
    HRESULT get_IsOutOfDate(Platform::VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_Terminals(ICtkTerminals**) override { return E_NOTIMPL; }
    HRESULT EnumerateTerminals(IEnumCtkTerminal**) override { return E_NOTIMPL; }

private:
    // The call is logged before its result is returned, so a call told to fail still shows in the
    // list.
    HRESULT Record(const char* call, HRESULT result)
    {
        calls.emplace_back(call);
        return result;
    }
};

using Calls = std::vector<std::string>;

// A guard left without commit rolls back. A successful commit ends the transaction, so no rollback
// follows. A failed commit leaves the guard uncommitted, and the rollback comes after it: Commit,
// then Rollback.
TEST(ToolkitUpdateTransaction, LocksRefreshesAndRollsBackUnlessCommitted)
{
    struct Case {
        const char* what;
        bool commit;
        HRESULT commitResult;
        Calls expected;
        bool committed;
    };
    const Case cases[] = {
        {"left without commit", false, S_OK, {"LockUpdate 60000", "Refresh", "Rollback"}, false},
        {"committed", true, S_OK, {"LockUpdate 60000", "Refresh", "Commit"}, true},
        {"a failed commit", true, E_FAIL, {"LockUpdate 60000", "Refresh", "Commit", "Rollback"}, false},
    };
    for (const Case& c : cases) {
        auto connection = FakeConnection::Make();
        connection->commitResult = c.commitResult;
        bool committed = false;
        {
            // The guard gets its own scope because the rollback happens in its destructor; the
            // calls can be compared only after that scope has closed. Committed() is copied out
            // first, while the guard still exists.
            ToolkitUpdateTransaction guard(connection.Get());
            if (c.commit) EXPECT_EQ(guard.Commit(), c.commitResult) << c.what;
            committed = guard.Committed();
        }
        EXPECT_EQ(connection->calls, c.expected) << c.what;
        EXPECT_EQ(committed, c.committed) << c.what;
    }
}

// Each of the three calls gets its own connection with one failing result, and the error is
// expected as a ComError, whether it leaves the constructor (lock, refresh) or the destructor
// (rollback).
TEST(ToolkitUpdateTransaction, FailuresOfLockRefreshAndRollbackAreRaised)
{
    auto locked = FakeConnection::Make();
    // The macro puts the Win32 code into the low 16 bits of a failure HRESULT: 1460 is 0x5B4, so
    // the guard has to raise 0x800705B4 unchanged.
    locked->lockResult = Platform::HRESULT_FROM_WIN32(1460); // ERROR_TIMEOUT
    try {
        ToolkitUpdateTransaction guard(locked.Get());
        ADD_FAILURE() << "a guard without the lock";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), locked->lockResult);
    }
    // When a constructor throws, the destructor of that object does not run, so no Rollback entry
    // can come from it here.
    EXPECT_EQ(locked->calls, (Calls{"LockUpdate 60000"})) << "nothing to roll back when no guard was made";

    auto stale = FakeConnection::Make();
    stale->refreshResult = E_FAIL;
    EXPECT_THROW(ToolkitUpdateTransaction{stale.Get()}, Platform::ComError);

    auto stuck = FakeConnection::Make();
    stuck->rollbackResult = Platform::E_UNEXPECTED;
    try {
        // Construction succeeds here; the error comes from the destructor at the closing brace of
        // the try block. That works only while the destructor is declared as allowed to throw,
        // since destructors are noexcept by default and a throw would end the process.
        ToolkitUpdateTransaction guard(stuck.Get());
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_UNEXPECTED);
    }
    EXPECT_EQ(stuck->calls.back(), "Rollback");
}

// The rollback fails while the runtime_error is already unwinding the stack. A second exception
// leaving the destructor at that point would call std::terminate, so the guard has to notice the
// unwinding and write an event instead of throwing.
TEST(ToolkitUpdateTransaction, AFailedRollbackWhileAnotherErrorLeavesIsLoggedAndTheFirstErrorGoesOn)
{
    auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    auto stuck = FakeConnection::Make();
    stuck->rollbackResult = Platform::E_UNEXPECTED;
    try {
        ToolkitUpdateTransaction guard(stuck.Get());
        throw std::runtime_error("first");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    // The sink is taken out before the assertions, because a failing ASSERT returns from the test
    // at once and would leave it registered for the tests that follow. The test's own shared
    // pointer keeps the entries readable.
    Platform::EventLog::RemoveSink(events);
    ASSERT_EQ(events->Entries().size(), 1u);
    EXPECT_EQ(events->Entries()[0].id, 0xC0058001u);
    ASSERT_FALSE(events->Entries()[0].inserts.empty());
    // The first insert is the rollback's HRESULT as hexadecimal text: E_UNEXPECTED is 0x8000FFFF.
    EXPECT_EQ(events->Entries()[0].inserts[0], "0x8000FFFF");
}

TEST(TextHash, IsTheOneAtATimeHashOfTheUtf16Units)
{
    EXPECT_EQ(TextHash(u"abc"), 0xED131F5Bu);
    EXPECT_EQ(TextHash(u""), 0u);
    // Each unit is mixed into the running state, so the same letters in another order give another
    // hash.
    EXPECT_NE(TextHash(u"ab"), TextHash(u"ba"));
}

TEST(HelpContextOf, TakesTheHashOfTheServiceBlockUrlOrZero)
{
    auto player = FlowStep::CAAPlayer::Make();
    Bstr url;
    ASSERT_EQ(player->get_ServiceBlockURL(&url), S_OK);
    // The low 30 bits of the hash are kept and bit 30 is set, which puts the result between
    // 0x40000000 and 0x7FFFFFFF. A hash of 0xED131F5B becomes 0x2D131F5B and then 0x6D131F5B. A
    // block with a URL can therefore not yield 0, which is left for the null block.
    EXPECT_EQ(HelpContextOf(player.Get()), (TextHash(url.View()) & 0x3FFFFFFFu) | 0x40000000u);
    EXPECT_EQ(HelpContextOf(nullptr), 0u);
}

// EXPECT is used because ASSERT can only stand in functions returning void. The document pointer
// is released on return, so the tests rely on the element staying usable without it.
ComPtr<IXMLDOMElement> ElementOf(const char16_t* xml)
{
    auto document = Platform::Xml::CreateDocument();
    Platform::VARIANT_BOOL loaded = 0;
    EXPECT_EQ(document->loadXML(Bstr(xml), &loaded), S_OK);
    ComPtr<IXMLDOMElement> root;
    document->get_documentElement(root.Put());
    return root;
}

// Reading skips leading blanks, takes a sign and digits and stops at the first other character:
// "12x" gives 12 and "x" gives 0. An empty and a missing attribute give 0 as well, so a caller
// can't tell them from a stored 0 by the number.
TEST(XmlElements, NumbersAreReadAsTheCLibraryReadsThem)
{
    const auto element = ElementOf(u"<e a='12x' b='x' c='-7' d=' 42' e=''/>");
    struct Case {
        const char16_t* name;
        std::int32_t value;
    };
    for (const Case& c : {Case{u"a", 12}, Case{u"b", 0}, Case{u"c", -7}, Case{u"d", 42}, Case{u"e", 0}, Case{u"none", 0}})
        EXPECT_EQ(GetAttributeInt(element.Get(), c.name), c.value) << Platform::Utf16ToUtf8(c.name);
    EXPECT_EQ(GetAttributeText(element.Get(), u"a"), u"12x");
    EXPECT_EQ(GetAttributeText(element.Get(), u"none"), u"");

    ComPtr<IXMLDOMNode> text;
    element->get_firstChild(text.Put());
    EXPECT_EQ(GetAttributeInt(nullptr, u"a"), 0) << "no node";
    ASSERT_EQ(SetAttributeInt(element.Get(), u"n", -3), S_OK);
    EXPECT_EQ(GetAttributeText(element.Get(), u"n"), u"-3");
}

// An action with an empty URL is what the table calls void, which the delete test depends on. The
// transitions hold the ids of the actions led to, with -1 where a transition leads to none.
ActionRecord Record(std::u16string url, NumberList transitions = {})
{
    ActionRecord record;
    record.classId = u"{10AC35FD-5A81-4192-A637-6B9B6A3AB8AF}";
    record.serviceBlockUrl = std::move(url);
    record.transitions = std::move(transitions);
    return record;
}

TEST(ActionTable, AnEmptyEngineTextIsATableWithoutActions)
{
    ActionTable table;
    LoadEngineText(table, u"");
    EXPECT_TRUE(table.Records().empty());
    EXPECT_EQ(table.FirstActionId(), -1);
    EXPECT_EQ(table.NextId(), 1);
    EXPECT_EQ(table.CurrentId(), -1);
    // The fields are the length of the scenario name, the name, the first action's id, the next id
    // and the number of actions, each closed by a separator.
    EXPECT_EQ(EngineTextOf(table), u"0||-1|1|0|");
}

// Texts are written behind their length, so a separator inside them does no harm: "Sales|Main" is
// saved as "10|Sales|Main|", and the reader takes ten characters before it looks for the next
// separator.
TEST(ActionTable, RoundTripsTextsWithTheSeparatorAndReadsNumbersBackUnsigned)
{
    ActionTable table;
    table.SetScenarioName(u"Sales|Main");
    ActionRecord record = Record(u"KELvo.ServiceBlock.A|B");
    record.data.emplace_back(u"Prompt", std::u16string_view(u"a|b"));
    record.data.emplace_back(u"Count", std::int32_t{-5});
    AA::CInput odd;
    odd.SetName(u"Odd");
    odd.SetValue(Variant(1.0e12)); // neither text nor a 32-bit number
    record.data.push_back(odd);
    record.transitions = {-1, 2};
    const std::int32_t id = table.Add(record);
    table.SetFirstActionId(id);
    table.Add(Record(u""));

    ActionTable loaded;
    LoadEngineText(loaded, EngineTextOf(table));
    EXPECT_EQ(loaded.ScenarioName(), u"Sales|Main");
    EXPECT_EQ(loaded.FirstActionId(), 1);
    EXPECT_EQ(loaded.CurrentId(), 1);
    EXPECT_EQ(loaded.NextId(), 3);
    ASSERT_EQ(loaded.Records().size(), 2u);
    const ActionRecord& back = loaded.Records().at(1);
    EXPECT_EQ(back.serviceBlockUrl, u"KELvo.ServiceBlock.A|B");
    EXPECT_EQ(back.transitions, (NumberList{-1, 2}));
    ASSERT_EQ(back.data.size(), 3u);
    EXPECT_EQ(back.data[0].Value().Str(), Bstr(u"a|b"));
    ASSERT_EQ(back.data[1].Value().Type(), Platform::VT_UI4);
    // -5 comes back as the unsigned number with the same 32 bits, 4294967296 - 5 = 4294967291.
    // Code that reads loaded values has to expect VT_UI4, even where a signed number was put in.
    EXPECT_EQ(back.data[1].Value().UI4(), 4294967291u);
    EXPECT_EQ(back.data[2].Value().UI4(), 0u) << "a value that is no 32-bit number is saved as 0";
    EXPECT_EQ(EngineTextOf(loaded), EngineTextOf(table)) << "a loaded table saves the text it came from";
}

TEST(ActionTable, HostileTextsLoadAsFarAsTheyGo)
{
    struct Case {
        const char16_t* text;
        std::size_t actions;
        std::int32_t first, next;
    };
    // Traced for the third row: name "x", first id 1, next id 3, count 2; then action 1 with three
    // empty texts and two zero counts, then id 1 again, which adds nothing. In the second and
    // fourth rows a huge count meets the end of the text, and loading stops there instead of
    // running or allocating by the count.
    const Case cases[] = {
        {u"1|x|5|0|", 0, -1, 1},                   // no actions: no first action, next id 0 is 1
        {u"1|x|5|9|999999999|", 1, 5, 9},          // a count far beyond the text
        {u"1|x|1|3|2|1|0||0||0||0|0|1|", 1, 1, 3}, // the same id twice keeps the first
        {u"1|x|1|3|1|1|0||0||0||2147483647|", 1, 1, 3},
    };
    for (const Case& c : cases) {
        ActionTable table;
        LoadEngineText(table, c.text);
        EXPECT_EQ(table.Records().size(), c.actions) << Platform::Utf16ToUtf8(c.text);
        EXPECT_EQ(table.FirstActionId(), c.first) << Platform::Utf16ToUtf8(c.text);
        EXPECT_EQ(table.NextId(), c.next) << Platform::Utf16ToUtf8(c.text);
    }
}

// Ids are given out from 1 in the order of adding, so the first record can name 2, 3 and 4 before
// those actions exist.
TEST(ActionTable, DeleteKeepsReferencedActionsAndErasesOnlyUnsharedVoidTargets)
{
    ActionTable table;
    const auto a = table.Add(Record(u"run", {2, 3, 4}));   // 1
    const auto voidOnly = table.Add(Record(u""));          // 2: void, only a's
    const auto running = table.Add(Record(u"run"));        // 3: not void
    const auto shared = table.Add(Record(u""));            // 4: void, also b's
    const auto b = table.Add(Record(u"run", {shared}));    // 5
    table.SetFirstActionId(a);

    EXPECT_FALSE(table.Delete(shared)) << "b still leads to it";
    EXPECT_EQ(table.Records().count(shared), 1u);
    // Nothing leads to this action, so it goes. Of its targets only 2 follows it: 3 has a URL and
    // is not void, and 4 is still reached from b.
    EXPECT_TRUE(table.Delete(a));
    EXPECT_EQ(table.Records().count(a), 0u);
    EXPECT_EQ(table.Records().count(voidOnly), 0u);
    EXPECT_EQ(table.Records().count(running), 1u);
    EXPECT_EQ(table.Records().count(shared), 1u);
    // An id that is not in the table counts as already deleted, so the call reports success and
    // changes nothing.
    EXPECT_TRUE(table.Delete(-1));
    EXPECT_TRUE(table.Delete(77));
    EXPECT_TRUE(table.IsVoid(77));
    EXPECT_TRUE(table.IsUnreferenced(-1));
    EXPECT_FALSE(table.IsUnreferenced(shared));
    EXPECT_EQ(table.Lookup(-1), nullptr);
    ASSERT_NE(table.Lookup(b), nullptr);
    EXPECT_EQ(table.CurrentId(), b);
    EXPECT_EQ(table.Add(Record(u"")), 6) << "ids are never reused";
}

TEST(ActionTable, ANewActionTakesTheDataItsTypeMakesFromANullText)
{
    auto player = FlowStep::CAAPlayer::Make();
    // The player is given other data first. Were its state merely read out, this prompt would turn
    // up in the list instead of what the type makes from a null text.
    ASSERT_EQ(player->put_Data(Bstr(u"2|6|Prompt|0|2|12|")), S_OK);
    NamedValueList data;
    FillDataFromType(player.Get(), data);
    Bstr fresh;
    ASSERT_EQ(player->get_Data(&fresh), S_OK);
    NamedValueList expected;
    CTextArchive archive(fresh.View());
    expected.Load(archive);
    ASSERT_EQ(data.size(), expected.size());
    CTextArchive a, b;
    data.Save(a);
    expected.Save(b);
    EXPECT_EQ(a.Text(), b.Text());

    auto disconnect = FlowStep::CAADisconnect::Make();
    // The list goes in as the player left it, so this also shows that filling replaces old
    // contents instead of adding to them.
    FillDataFromType(disconnect.Get(), data);
    EXPECT_TRUE(data.empty());
}

TEST(VisualData, TheEmptyScenarioHasThreeEmptySections)
{
    EXPECT_EQ(BuildVisualData({}), u"<visual-data><state-text/><relations/><orphanage/></visual-data>");
}

TEST(VisualData, RoundTripsTheThreeCollections)
{
    // Texts are keyed by action id and transition number, with -1 for the action itself, and hold
    // a name and a description. Relations are keyed by the child and hold the transition and the
    // parent: relations[3] = {1, 2} means that transition 1 of action 2 leads to action 3.
    VisualCollections c;
    c.actionTexts[{1, -1}] = {u"Welcome <&\"'>", u""};
    c.actionTexts[{1, 0}] = {u"", u"to sales"};
    c.relations[2] = {0, 1};
    c.relations[3] = {1, 2};
    c.detached = {7, 5};
    const std::u16string text = BuildVisualData(c);
    EXPECT_EQ(text.substr(0, 60), u"<visual-data><state-text><st id=\"1\" tr=\"-1\" nm=\"Welcome &lt;");

    VisualCollections back;
    ASSERT_TRUE(ReadVisualData(text, back));
    EXPECT_EQ(back.actionTexts, c.actionTexts);
    EXPECT_EQ(back.relations, c.relations);
    EXPECT_EQ(back.detached, c.detached);
    // The flag is not set on the collections that were written; the reader raises it on finding
    // detached entries, so it is checked by itself.
    EXPECT_TRUE(back.hasDetached);
}

TEST(VisualData, ReadersTakeEveryElementOfTheirTagLaterOnesWinning)
{
    struct Case {
        const char* what;
        const char16_t* text;
        VisualCollections expected;
        bool parses;
    };
    VisualCollections laterSt;
    laterSt.actionTexts[{1, 0}] = {u"second", u"d2"};
    VisualCollections noTt;
    noTt.relations[4] = {0, 3};
    VisualCollections nested;
    nested.detached = {9};
    nested.hasDetached = true;
    // An entry without tt gets transition 0, so relations[4] becomes {0, 3}. Elements are found by
    // tag at any depth, and '9x' is read as 9 like other numbers. A text that does not parse
    // returns false and leaves the collections empty.
    const Case cases[] = {
        {"a later st wins", u"<visual-data><state-text><st id='1' tr='0' nm='first' ds='d1'/><st id='1' tr='0' nm='second' ds='d2'/></state-text></visual-data>", laterSt, true},
        {"entry without tt", u"<visual-data><relations><entry pr='3' ch='4'/></relations></visual-data>", noTt, true},
        {"anywhere below", u"<x><y><or oi='9x'/></y></x>", nested, true},
        {"no XML", u"<visual-data><st", {}, false},
    };
    for (const Case& c : cases) {
        VisualCollections read;
        EXPECT_EQ(ReadVisualData(c.text, read), c.parses) << c.what;
        EXPECT_EQ(read.actionTexts, c.expected.actionTexts) << c.what;
        EXPECT_EQ(read.relations, c.expected.relations) << c.what;
        EXPECT_EQ(read.detached, c.expected.detached) << c.what;
        EXPECT_EQ(read.hasDetached, c.expected.hasDetached) << c.what;
    }
}

} // namespace
} // namespace KELvo::ScenarioEditor
