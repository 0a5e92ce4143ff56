// Terminals: the collection under the root's "Terminals" (new terminals, refused addresses
// and display names, look-up by position, identity and address, removal by address, object
// or position), a terminal's texts and address changes, and its PIN hash.
#include "Components/Configuration/SettingsKit/CtkTerminal.h"
#include "Components/Configuration/SettingsKit/CtkTerminals.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::DISP_E_BADINDEX;
using Platform::E_INVALIDARG;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

// Fixture for the terminal list of one connection. The tests compare up to three views of the same
// data: the terminal's getters, the list's look-ups, and the raw properties of the configuration
// object that ConfigOf returns. A value that reached one view but not another shows up as a
// mismatch.
class ToolkitTerminalsTest : public ToolkitDialPlanTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, since connection_ is used on the next line.
        ToolkitDialPlanTest::SetUp();
        ASSERT_EQ(connection_->get_Terminals(terminals_.Put()), S_OK) << ErrorDescription().Utf8();
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. After a failure the
    // result may therefore be null, and a test that cannot go on without it has to check.
    ComPtr<ICtkTerminal> AddNew(const char16_t* address, const char16_t* displayName)
    {
        ComPtr<ICtkTerminal> terminal;
        EXPECT_EQ(terminals_->AddNew(Bstr(u"Phone"), Bstr(address), Bstr(displayName), Bstr(u""), Bstr(u""),
                                     terminal.Put()),
                  S_OK)
            << ErrorDescription().Utf8();
        return terminal;
    }
    std::int32_t Count()
    {
        // Starts at -1 so that a failed call cannot be mistaken for an empty list.
        std::int32_t count = -1;
        EXPECT_EQ(terminals_->get_Count(&count), S_OK);
        return count;
    }
    static Bstr Id(ICtkObject* object)
    {
        Bstr id;
        EXPECT_EQ(object->get_Identity(&id), S_OK);
        return id;
    }
    // Reads the property from the configuration object itself and so goes around whatever text the
    // terminal object holds.
    static Bstr Text(IConfigObject* config, const char16_t* name)
    {
        Bstr value;
        EXPECT_EQ(GetConfigPropertyString(config, name, &value), S_OK) << Platform::Utf16ToUtf8(name);
        return value;
    }
    // The element names of the collection's configuration object, each with the identity it holds.
    std::vector<std::pair<std::u16string, Bstr>> StoredElements()
    {
        // Takes the display name of the terminal at each position and looks up the element of that
        // name in the list's configuration object. This ties the list to the stored elements: a
        // terminal without an element under its display name fails here.
        std::vector<std::pair<std::u16string, Bstr>> elements;
        for (std::int32_t i = 0; i < Count(); ++i) {
            ComPtr<ICtkTerminal> terminal;
            EXPECT_EQ(terminals_->get_Item(Variant(i), terminal.Put()), S_OK);
            Bstr name;
            EXPECT_EQ(terminal->get_DisplayName(&name), S_OK);
            ComPtr<IConfigObject> stored;
            EXPECT_EQ(GetConfigPropertyObject(ConfigOf(terminals_.Get()).Get(), name.Str(), stored.Put()), S_OK)
                << name.Utf8();
            Bstr id;
            // The look-up above does not stop the function when it fails, so stored may be null.
            // The pair then carries an empty identity and the caller's comparison fails too.
            if (stored) stored->get_ID(&id);
            elements.emplace_back(name.Str(), id);
        }
        return elements;
    }

    ComPtr<ICtkTerminals> terminals_;
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitTerminalsTest);

TEST_P(ToolkitTerminalsTest, AddNewStoresTheTextsUnderTheDisplayName)
{
    // The five texts differ from one another, so two arguments stored in each other's place would
    // be noticed. The PIN hash is passed in ready made and is expected back unchanged.
    ComPtr<ICtkTerminal> terminal;
    ASSERT_EQ(terminals_->AddNew(Bstr(u"Console"), Bstr(u"Desk-A"), Bstr(u"Front desk"), Bstr(u"WS1;WS2"),
                                 Bstr(u"0123ABCD"), terminal.Put()),
              S_OK)
        << ErrorDescription().Utf8();
    EXPECT_EQ(Count(), 1);

    ComPtr<IConfigObject> config = ConfigOf(terminal.Get()), element;
    // Fetches the element by name from the list's side, independently of the terminal, so that the
    // identities can be compared.
    ASSERT_EQ(GetConfigPropertyObject(ConfigOf(terminals_.Get()).Get(), u"Front desk", element.Put()), S_OK);
    Bstr elementId, cls;
    EXPECT_EQ(element->get_ID(&elementId), S_OK);
    EXPECT_EQ(elementId, Id(terminal.Get())) << "the element is named by the display name";
    EXPECT_EQ(config->get_Class(&cls), S_OK);
    EXPECT_EQ(cls, Bstr(u"Terminal"));

    // Pairs a stored property name with its getter, which lets the same table check the first
    // connection now and a second one after the commit.
    const struct {
        const char16_t* property;
        const char16_t* value;
        HRESULT (ICtkTerminal::*get)(Bstr*);
    } texts[] = {
        {u"TerminalType", u"Console", &ICtkTerminal::get_Type},
        {u"Address", u"Desk-A", &ICtkTerminal::get_Address},
        {u"DisplayName", u"Front desk", &ICtkTerminal::get_DisplayName},
        {u"WorkstationAliases", u"WS1;WS2", &ICtkTerminal::get_WorkstationAliases},
        {u"TerminalPinHash", u"0123ABCD", &ICtkTerminal::get_PinHash},
    };
    // Checks the raw property and the getter, since a getter alone could answer from memory
    // without anything having been stored.
    for (const auto& t : texts) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(t.property));
        EXPECT_EQ(Text(config.Get(), t.property), Bstr(t.value));
        Bstr read;
        // The inner parentheses are required: a call binds tighter than the member pointer
        // operator.
        EXPECT_EQ((terminal.Get()->*t.get)(&read), S_OK);
        EXPECT_EQ(read, Bstr(t.value));
    }

    // Another connection loads the same texts after the commit.
    ASSERT_EQ(terminal->CommitTransaction(), S_OK);
    // A separate connection has its own terminal objects, so what it reads must come from the
    // committed configuration.
    ComPtr<ICtkConnection> other;
    ASSERT_EQ(kit_->get_Connection(CM_MODE_READONLY, nullptr, other.Put()), S_OK);
    ComPtr<ICtkTerminals> list;
    ASSERT_EQ(other->get_Terminals(list.Put()), S_OK);
    ComPtr<ICtkTerminal> loaded;
    // The key is in lower case while the stored address is Desk-A. The look-up ignores case, yet
    // the getter below must still return the original spelling.
    ASSERT_EQ(list->get_Item(Variant(Bstr(u"desk-a")), loaded.Put()), S_OK) << ErrorDescription().Utf8();
    for (const auto& t : texts) {
        Bstr read;
        EXPECT_EQ((loaded.Get()->*t.get)(&read), S_OK);
        EXPECT_EQ(read, Bstr(t.value)) << Platform::Utf16ToUtf8(t.property);
    }
}

TEST_P(ToolkitTerminalsTest, AddNewRefusesATakenAddressOrDisplayName)
{
    ComPtr<ICtkTerminal> first = AddNew(u"Desk-A", u"Front desk");
    // The loop below dereferences this terminal, so the test stops here if it was not made.
    ASSERT_TRUE(first);
    // A row breaks one rule at a time: the rows with a taken address use a free display name, and
    // the row with the taken display name uses a free address.
    const struct {
        const char* what;
        const char16_t* address;
        const char16_t* displayName;
        HRESULT expected;
    } refused[] = {
        {"the same address", u"Desk-A", u"Other", E_CTK_OBJECT_EXISTS},
        {"the address in other letter case", u"DESK-a", u"Other", E_CTK_OBJECT_EXISTS},
        {"the display name of another terminal", u"Desk-B", u"Front desk", E_CTK_OBJECT_EXISTS},
        {"a null address", nullptr, u"Other", E_INVALIDARG},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        ComPtr<ICtkTerminal> made;
        EXPECT_EQ(terminals_->AddNew(Bstr(u"Phone"), Bstr(r.address), Bstr(r.displayName), Bstr(), Bstr(), made.Put()),
                  r.expected);
        EXPECT_FALSE(made);
        // Comparing the identity as well as the name shows that a refused call did not put a new
        // object in place of the element "Front desk".
        EXPECT_EQ(StoredElements(), (std::vector<std::pair<std::u16string, Bstr>>{{u"Front desk", Id(first.Get())}}));
        Bstr address;
        EXPECT_EQ(first->get_Address(&address), S_OK);
        EXPECT_EQ(address, Bstr(u"Desk-A")) << "the terminal holding the name keeps its texts";
    }
    // The address and the display name are both free here, so the refusal does not come from a
    // collision.
    EXPECT_EQ(terminals_->AddNew(Bstr(), Bstr(u"Desk-C"), Bstr(u"C"), Bstr(), Bstr(), nullptr), E_INVALIDARG);
}

TEST_P(ToolkitTerminalsTest, AnAddressChangeIsRefusedWhenAnyTerminalHasItInAnyCase)
{
    ComPtr<ICtkTerminal> a = AddNew(u"alpha", u"A"), b = AddNew(u"beta", u"B");
    // The steps build on each other. An exact match with the current address is answered first,
    // with S_FALSE. The check for a taken address ignores case and does not exempt the terminal
    // itself, so alpha to ALPHA is refused. Once the address is gamma, alpha is free and can be
    // taken again.
    const struct {
        const char* what;
        const char16_t* address;
        HRESULT expected;
        const char16_t* stored;
    } steps[] = {
        {"its own address", u"alpha", S_FALSE, u"alpha"},
        {"its own address in other case: it finds itself", u"ALPHA", E_CTK_OBJECT_EXISTS, u"alpha"},
        {"another terminal's address in other case", u"Beta", E_CTK_OBJECT_EXISTS, u"alpha"},
        {"a free address", u"gamma", S_OK, u"gamma"},
        {"the old address, free again", u"alpha", S_OK, u"alpha"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(a->put_Address(Bstr(step.address)), step.expected);
        // A refused address change gives the result code alone; callers cannot count on a
        // description to show.
        if (step.expected == E_CTK_OBJECT_EXISTS) EXPECT_TRUE(ErrorDescription().IsNull()) << "no error information";
        // Read from the store after each step, so a refusal that had already written the new text
        // would be caught.
        EXPECT_EQ(Text(ConfigOf(a.Get()).Get(), u"Address"), Bstr(step.stored));
    }
    ComPtr<ICtkTerminal> found;
    // The refused attempt to take Beta must leave that address with its first owner.
    EXPECT_EQ(terminals_->FindTerminalByAddress(Bstr(u"BETA"), found.Put()), S_OK);
    EXPECT_EQ(found.Get(), b.Get());
}

TEST_P(ToolkitTerminalsTest, FindTerminalByAddressIgnoresCaseAndTakesTheLastMatch)
{
    ComPtr<ICtkTerminal> a = AddNew(u"201", u"A"), b = AddNew(u"room-7", u"B");
    // Finding nothing is a normal outcome, S_FALSE with a null pointer, while a null address is an
    // error. The whole address has to match: room does not find room-7.
    const struct {
        const char* what;
        const char16_t* address;
        HRESULT expected;
        ICtkTerminal* found;
    } cases[] = {
        {"an exact address", u"201", S_OK, a.Get()},
        {"an address in other case", u"ROOM-7", S_OK, b.Get()},
        {"an address nobody has", u"202", S_FALSE, nullptr},
        {"a part of an address", u"room", S_FALSE, nullptr},
        {"a null address", nullptr, E_INVALIDARG, nullptr},
    };
    for (const auto& c : cases) {
        ComPtr<ICtkTerminal> found;
        EXPECT_EQ(terminals_->FindTerminalByAddress(Bstr(c.address), found.Put()), c.expected) << c.what;
        EXPECT_EQ(found.Get(), c.found) << c.what;
    }
    EXPECT_EQ(terminals_->FindTerminalByAddress(Bstr(u"201"), nullptr), E_INVALIDARG);

    // A configuration written by another writer may hold one address twice: the last wins.
    ComPtr<ICtkTerminal> last;
    // The two terminals are taken by position, so the check holds whichever of them the list puts
    // last.
    ASSERT_EQ(terminals_->get_Item(Variant(std::int32_t{1}), last.Put()), S_OK);
    ComPtr<ICtkTerminal> firstInList;
    ASSERT_EQ(terminals_->get_Item(Variant(std::int32_t{0}), firstInList.Put()), S_OK);
    Bstr shared;
    ASSERT_EQ(firstInList->get_Address(&shared), S_OK);
    // Written straight to the configuration object, because put_Address refuses an address that
    // another terminal already has.
    ASSERT_EQ(PutConfigPropertyString(ConfigOf(last.Get()).Get(), u"Address", shared), S_OK);
    ComPtr<ICtkTerminal> found;
    EXPECT_EQ(terminals_->FindTerminalByAddress(shared, found.Put()), S_OK);
    EXPECT_EQ(found.Get(), last.Get());
}

// The list keeps the addresses it read between lookups: an address written beside the
// toolkit (through any object of the terminal's identity) is found at the next lookup, in
// the same session, after a commit and after a rollback.
TEST_P(ToolkitTerminalsTest, AnAddressWrittenBesideTheToolkitIsFoundAtTheNextLookup)
{
    ComPtr<ICtkTerminal> a = AddNew(u"201", u"A"), b = AddNew(u"202", u"B");
    // The returned pointer outlives its own reference. That works because a and b keep the
    // terminals alive and the result is just compared. The check inside ties S_OK to a found
    // terminal and S_FALSE to none.
    auto find = [&](const char16_t* address) -> ICtkTerminal* {
        ComPtr<ICtkTerminal> found;
        const HRESULT hr = terminals_->FindTerminalByAddress(Bstr(address), found.Put());
        EXPECT_TRUE(hr == (found ? S_OK : S_FALSE)) << ErrorDescription().Utf8();
        return found.Get();
    };
    EXPECT_EQ(find(u"202"), b.Get());

    ComPtr<IConfigObject> other;
    // Opens the terminal's configuration object by identity through the session, so the write does
    // not pass through the terminal or the list.
    ASSERT_EQ(Core().Session()->get_Object(Id(b.Get()), other.Put()), S_OK);
    ASSERT_EQ(PutConfigPropertyString(other.Get(), u"Address", Bstr(u"303")), S_OK);
    // The old address has to disappear as well. A list that merely added newly read addresses
    // would still find 202.
    EXPECT_EQ(find(u"202"), nullptr);
    EXPECT_EQ(find(u"303"), b.Get());

    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(find(u"303"), b.Get());
    // Now a and b both hold 303, and the change to a is not committed.
    ASSERT_EQ(PutConfigPropertyString(ConfigOf(a.Get()).Get(), u"Address", Bstr(u"303")), S_OK);
    EXPECT_EQ(find(u"303"), b.Get()) << "the last of two wins";
    // Without the property b has no address and drops out of the look-up, which leaves a as the
    // one match.
    ASSERT_EQ(ConfigOf(b.Get())->Delete(Bstr(u"Address")), S_OK);
    EXPECT_EQ(find(u"303"), a.Get());
    EXPECT_EQ(find(u"201"), nullptr);

    // Undoes both uncommitted writes: a returns to 201, and b gets back 303, not 202, because 303
    // was committed.
    ASSERT_EQ(connection_->RollbackTransaction(), S_OK);
    EXPECT_EQ(find(u"303"), b.Get()) << "the committed addresses again";
    EXPECT_EQ(find(u"201"), a.Get());
}

TEST_P(ToolkitTerminalsTest, ItemTakesAPositionAnIdentityOrAnAddressAndNothingElse)
{
    // The address 7 looks like a number but is no valid position in a list of two, so finding b by
    // it shows that text is matched as an address.
    ComPtr<ICtkTerminal> a = AddNew(u"desk-a", u"A"), b = AddNew(u"7", u"B");
    ComPtr<ICtkTerminal> at0, at1;
    // Positions are read from the list first, so the table does not assume that they follow the
    // order of creation.
    ASSERT_EQ(terminals_->get_Item(Variant(std::int32_t{0}), at0.Put()), S_OK);
    ASSERT_EQ(terminals_->get_Item(Variant(std::int32_t{1}), at1.Put()), S_OK);
    EXPECT_NE(at0.Get(), at1.Get());
    std::u16string lowerId(Id(a.Get()).View());
    for (char16_t& ch : lowerId) ch = ToLowerAscii(ch);

    // The type of the key decides how it is read. A 32-bit integer is a position from 0 to Count -
    // 1; a text is an identity or an address, in any letter case. The text 1 is refused although
    // position 1 exists, and 1.0 is refused although converting it would give a valid position.
    const struct {
        const char* what;
        Variant key;
        HRESULT expected;
        ICtkTerminal* found;
    } cases[] = {
        {"position 1", Variant(std::int32_t{1}), S_OK, at1.Get()},
        {"the identity", Variant(Id(b.Get())), S_OK, b.Get()},
        {"the identity in lower case", Variant(Bstr(lowerId)), S_OK, a.Get()},
        {"the address in other case", Variant(Bstr(u"DESK-A")), S_OK, a.Get()},
        {"a number as text is an address", Variant(Bstr(u"7")), S_OK, b.Get()},
        {"a text that is neither", Variant(Bstr(u"1")), DISP_E_BADINDEX, nullptr},
        {"the display name", Variant(Bstr(u"A")), DISP_E_BADINDEX, nullptr},
        {"position Count", Variant(std::int32_t{2}), DISP_E_BADINDEX, nullptr},
        {"position -1", Variant(std::int32_t{-1}), DISP_E_BADINDEX, nullptr},
        {"an empty key is no position", Variant(), DISP_E_BADINDEX, nullptr},
        {"a floating-point position is not converted", Variant(1.0), DISP_E_BADINDEX, nullptr},
        {"a Boolean", Variant(true), DISP_E_BADINDEX, nullptr},
    };
    for (const auto& c : cases) {
        ComPtr<ICtkTerminal> found;
        EXPECT_EQ(terminals_->get_Item(c.key, found.Put()), c.expected) << c.what;
        EXPECT_EQ(found.Get(), c.found) << c.what;
    }
    // Position 0 exists, so the missing result pointer is what gets refused.
    EXPECT_EQ(terminals_->get_Item(Variant(std::int32_t{0}), nullptr), E_INVALIDARG);
}

TEST_P(ToolkitTerminalsTest, SetPinStoresTheHashAtOnceAndRefusesNonDigits)
{
    ComPtr<ICtkTerminal> terminal = AddNew(u"201", u"Desk");
    // MD5 digests written two digits per byte, the low four bits first.
    const struct {
        const char* what;
        const char16_t* pin;
        HRESULT expected;
        const char16_t* stored;
    } steps[] = {
        {"four digits", u"1234", S_OK, u"18CDB9BD250DD42C0063BD8D13E30D55"},
        {"a letter among digits", u"12a4", E_INVALIDARG, u"18CDB9BD250DD42C0063BD8D13E30D55"},
        {"a space", u"12 4", E_INVALIDARG, u"18CDB9BD250DD42C0063BD8D13E30D55"},
        {"the empty PIN", u"", S_OK, u"4DD1C89DF8002B409E089089CE8F24E7"},
        {"four digits again", u"1234", S_OK, u"18CDB9BD250DD42C0063BD8D13E30D55"},
        {"a null PIN counts as empty", nullptr, S_OK, u"4DD1C89DF8002B409E089089CE8F24E7"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(terminal->SetPin(Bstr(step.pin)), step.expected);
        // No commit comes before this read: the hash must be in the configuration object as soon
        // as SetPin returns, and the getter must agree with it.
        EXPECT_EQ(Text(ConfigOf(terminal.Get()).Get(), u"TerminalPinHash"), Bstr(step.stored));
        Bstr hash;
        EXPECT_EQ(terminal->get_PinHash(&hash), S_OK);
        EXPECT_EQ(hash, Bstr(step.stored));
    }
}

TEST_P(ToolkitTerminalsTest, RemoveTakesAnAddressAnObjectOrAPosition)
{
    ComPtr<ICtkTerminal> a = AddNew(u"desk-a", u"A"), b = AddNew(u"desk-b", u"B"), c = AddNew(u"desk-c", u"C"),
                         d = AddNew(u"desk-d", u"D");
    // A live object that supports IDispatch but is not in the list, which tests the object key
    // apart from a null or broken pointer.
    ComPtr<Platform::IDispatch> notATerminal(static_cast<Platform::IDispatch*>(switchboard_.Get()));
    // The result code is the same throughout, but the error description is not: position 4 in a
    // list of four leaves one, while position -1 and a foreign object do not.
    const struct {
        const char* what;
        Variant key;
        HRESULT expected;
        bool withErrorInfo;
    } refused[] = {
        {"a text that is neither an address nor a number", Variant(Bstr(u"desk-x")), DISP_E_BADINDEX, true},
        {"a null text", Variant(Bstr()), DISP_E_BADINDEX, true},
        {"position -1", Variant(std::int32_t{-1}), DISP_E_BADINDEX, false},
        {"position Count", Variant(std::int32_t{4}), DISP_E_BADINDEX, true},
        {"an object that is no terminal of the list", Variant(notATerminal.Get()), DISP_E_BADINDEX, false},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(terminals_->Remove(r.key), r.expected);
        EXPECT_EQ(ErrorDescription().IsNull(), !r.withErrorInfo);
        EXPECT_EQ(Count(), 4) << "a refusal removes nothing";
    }

    // Noted before the removal, because the test does not assume which terminal is at position 1.
    ComPtr<ICtkTerminal> second;
    ASSERT_EQ(terminals_->get_Item(Variant(std::int32_t{1}), second.Put()), S_OK);
    // Keeps the configuration object reachable, since the terminal's own members fail once it has
    // been removed.
    ComPtr<IConfigObject> secondConfig = ConfigOf(second.Get());
    // Here the text 1 counts as a position, unlike in get_Item, which refuses the same text.
    EXPECT_EQ(terminals_->Remove(Variant(Bstr(u"1"))), S_OK) << "a text that is a number is a position";
    EXPECT_EQ(Count(), 3);
    std::int32_t mark = 0;
    // The mark just has to be present on the removed object; its value is not compared.
    EXPECT_EQ(GetConfigPropertyLong(secondConfig.Get(), kCtkDeletedProperty, &mark), S_OK);
    Bstr type;
    EXPECT_EQ(second->get_Type(&type), E_CTK_OBJECT_NOT_FOUND) << "a removed terminal is deleted";

    std::vector<ComPtr<ICtkTerminal>> left;
    // Comparing pointers is enough to leave out the removed terminal, because the list hands out
    // the same object for the same configuration object.
    for (ICtkTerminal* t : {a.Get(), b.Get(), c.Get(), d.Get()})
        if (t != second.Get()) left.emplace_back(t); // one object per configuration object
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(terminals_->Remove(Variant(static_cast<Platform::IDispatch*>(left[0].Get()))), S_OK);
    Bstr address;
    ASSERT_EQ(left[1]->get_Address(&address), S_OK);
    // Turns the address into upper case by shifting the ASCII letters: c becomes c - a + A, which
    // is C, and the hyphen in desk-c stays as it is.
    std::u16string upper(address.View());
    for (char16_t& ch : upper)
        if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
    EXPECT_EQ(terminals_->Remove(Variant(Bstr(upper))), S_OK) << "an address in other case";
    // Four terminals less one by position, one by object and one by address leaves one, and its
    // element must still be stored under its display name.
    EXPECT_EQ(StoredElements().size(), 1u);
    ComPtr<ICtkTerminal> last;
    ASSERT_EQ(terminals_->get_Item(Variant(std::int32_t{0}), last.Put()), S_OK);
    EXPECT_EQ(last.Get(), left[2].Get());
}

TEST_P(ToolkitTerminalsTest, TheConnectionHandsOutOneListAndEnumeratesIt)
{
    ComPtr<ICtkTerminal> a = AddNew(u"201", u"A"), b = AddNew(u"202", u"B");
    ComPtr<ICtkTerminals> again;
    ASSERT_EQ(connection_->get_Terminals(again.Put()), S_OK);
    // The same pointer, not just an equal list, so two callers on one connection see each other's
    // changes.
    EXPECT_EQ(again.Get(), terminals_.Get());
    EXPECT_EQ(connection_->get_Terminals(nullptr), E_INVALIDARG);
    EXPECT_EQ(connection_->EnumerateTerminals(nullptr), E_INVALIDARG);

    ComPtr<IEnumCtkTerminal> walk;
    ASSERT_EQ(connection_->EnumerateTerminals(walk.Put()), S_OK);
    // Added after the enumerator was made but before it is read, so it is in the list and must not
    // be in the walk.
    AddNew(u"203", u"Later");
    ICtkTerminal* fetched[3] = {};
    Platform::ULONG n = 0;
    // Asking for three and getting two gives S_FALSE, the usual COM answer for fewer elements than
    // requested.
    EXPECT_EQ(walk->Next(3, fetched, &n), S_FALSE) << "a snapshot of the list at the call";
    ASSERT_EQ(n, 2u);
    for (std::int32_t i = 0; i < 2; ++i) {
        ComPtr<ICtkTerminal> item;
        ASSERT_EQ(terminals_->get_Item(Variant(i), item.Put()), S_OK);
        // The walk has to follow the order of the positions.
        EXPECT_EQ(fetched[i], item.Get());
    }
    // Next hands over a reference with each pointer, and these are plain pointers, so they are
    // released by hand. The third slot is still null from its initialisation and is skipped.
    for (ICtkTerminal* t : fetched)
        if (t) t->Release();
    ComPtr<Platform::ISupportErrorInfo> support = terminals_.As<Platform::ISupportErrorInfo>();
    ASSERT_TRUE(support);
    // Error information is announced for the list's own interface, not for the general object
    // interface.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ICtkTerminals), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ICtkObject), S_FALSE);
}

TEST_P(ToolkitTerminalsTest, ARollbackBringsBackWhatWasCommitted)
{
    // Three states meet at the rollback: a committed terminal, uncommitted changes to it, and a
    // terminal that was added but not committed.
    ComPtr<ICtkTerminal> kept = AddNew(u"201", u"Kept");
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    ASSERT_EQ(kept->put_Type(Bstr(u"Console")), S_OK);
    ASSERT_EQ(kept->put_Address(Bstr(u"299")), S_OK);
    ComPtr<ICtkTerminal> dropped = AddNew(u"202", u"Dropped");
    ASSERT_EQ(connection_->RollbackTransaction(), S_OK);

    Bstr type, address;
    EXPECT_EQ(kept->get_Type(&type), S_OK);
    EXPECT_EQ(type, Bstr(u"Phone")) << "the cache is loaded again";
    EXPECT_EQ(kept->get_Address(&address), S_OK);
    EXPECT_EQ(address, Bstr(u"201"));
    // S_FALSE means that the address equals the one the terminal holds. Had it kept 299 in memory
    // after the rollback, this call would not be answered as unchanged.
    EXPECT_EQ(kept->put_Address(Bstr(u"201")), S_FALSE) << "the cached address is the stored one again";
    EXPECT_EQ(Count(), 1);
    ComPtr<ICtkTerminal> found;
    EXPECT_EQ(terminals_->FindTerminalByAddress(Bstr(u"202"), found.Put()), S_FALSE);
    // Any failure will do here. The caller's pointer is still valid, but there is nothing behind
    // it to read.
    EXPECT_TRUE(Platform::FAILED(dropped->get_Type(&type))) << "its configuration object is gone";
}

// Scripting clients reach the members by name: the identifiers are the published ones.
TEST_P(ToolkitTerminalsTest, ScriptsReachTheTerminalsByName)
{
    ComPtr<ICtkTerminal> terminal = AddNew(u"201", u"Desk");
    ComPtr<ICtkTerminalUsers> users;
    ASSERT_EQ(terminal->get_Users(users.Put()), S_OK) << ErrorDescription().Utf8();
    // Identifiers belong to an interface, so Count is 0x60030002 on the terminal list and 3 on the
    // users list. Item is 0 on both, the identifier of the default member, which lets a script
    // leave out the name. Changing a number would break clients that stored it.
    const struct {
        Platform::IDispatch* target;
        const char16_t* name;
        Platform::DISPID id;
    } members[] = {
        {terminals_.Get(), u"AddNew", 0x60030000},
        {terminals_.Get(), u"Remove", 0x60030001},
        {terminals_.Get(), u"Count", 0x60030002},
        {terminals_.Get(), u"Item", 0},
        {terminals_.Get(), u"EnumerateTerminals", 0x60030005},
        {terminals_.Get(), u"FindTerminalByAddress", 0x60030006},
        {terminal.Get(), u"Type", 0x60030000},
        {terminal.Get(), u"Address", 0x60030002},
        {terminal.Get(), u"WorkstationAliases", 0x60030006},
        {terminal.Get(), u"EnumerateUsers", 0x60030009},
        {terminal.Get(), u"Owner", 0x6003000a},
        {terminal.Get(), u"PinHash", 0x6003000b},
        {terminal.Get(), u"SetPin", 0x6003000d},
        {users.Get(), u"Count", 3},
        {users.Get(), u"Item", 0},
    };
    for (const auto& m : members) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(m.name));
        const char16_t* names[] = {m.name};
        Platform::DISPID id = 0;
        ASSERT_EQ(m.target->GetIDsOfNames(Platform::GUID_NULL, names, 1, 0, &id), S_OK);
        EXPECT_EQ(id, m.id);
    }

    // From here on the calls go by name, as a script would make them. The address 201 fetches the
    // terminal as a dispatch object, and SetPin is then called on that object.
    const Variant key(Bstr(u"201"));
    Variant found;
    ASSERT_EQ(Platform::DispatchCall(terminals_.Get(), u"Item", Platform::DISPATCH_PROPERTYGET, &key, 1, &found), S_OK);
    ASSERT_EQ(found.Type(), Platform::VT_DISPATCH);
    const Variant pin(Bstr(u"1234"));
    EXPECT_EQ(Platform::DispatchCall(found.Dispatch(), u"SetPin", Platform::DISPATCH_METHOD, &pin, 1, nullptr), S_OK);
    // Read through the typed pointer from the start of the test, so the hash proves that the
    // script call reached the same terminal.
    Bstr hash;
    EXPECT_EQ(terminal->get_PinHash(&hash), S_OK);
    EXPECT_EQ(hash, Bstr(u"18CDB9BD250DD42C0063BD8D13E30D55"));
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
