// The toolkit's collections over a store on SQLite: the four layouts loading, storing,
// inserting and removing; unique names; what Item accepts as an index; and the snapshot
// enumerators with their Next, Skip, Reset and Clone.
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkGenericClasses.h"
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::S_FALSE;
using Platform::S_OK;
using Platform::ULONG;

// The numbered-texts layout has no class of its own among the generic containers.
using CtkTexts = CtkContainer<CtkLayout::NumberedTexts>;
// The array cases below use the same object class name for numbered objects. A test that wants
// numbered texts therefore passes this class to NewCollection itself.
const CCtkClass g_textsClass(u"Array", u"KELvo.ORB.Value.Array", &CreateCtkInstance<CtkTexts>,
                             CCtkClass::Registration::Unregistered);

// A typed enumerator over plain toolkit objects, as the collection classes declare theirs.
struct IEnumTestObject : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{45EC8966-B157-41FF-9A30-C7579DE8E908}");
    // The elements handed out carry a reference that the caller must release. The fetched pointer
    // may be null only when a single element is asked for.
    virtual HRESULT Next(ULONG count, ICtkObject** elements, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumTestObject** out) = 0;
};

// Reads the text of the last reported error, so it has to be called right after the call that
// failed.
std::string Description()
{
    return ErrorDescription().Utf8();
}

// Each test works on toolkit collections through their core classes and checks the result in the
// configuration objects underneath. The references that Collection and NewCollection return are
// kept alive by held_, not by the caller.
class ToolkitCollectionsTest : public SettingsStoreTest {
protected:
    void SetUp() override
    {
        // The base class has to set up the store first, because the connection below opens on it.
        SettingsStoreTest::SetUp();
        ASSERT_EQ(CSettingsKit::Make()->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()), S_OK);
        // The core is the class behind the interface. The cast is unchecked and takes no
        // reference, so core_ is usable only as long as connection_ holds the connection.
        core_ = static_cast<CtkConnection*>(CtkCoreOf(connection_.Get()));
    }

    // A configuration object of the class below the root, in the toolkit's own session.
    ComPtr<IConfigObject> Make(const char16_t* name, const char16_t* objectClass, IConfigObject* parent = nullptr)
    {
        // Without a parent the object is created below the connection's own configuration object,
        // which the tests treat as the root.
        ComPtr<IConfigObject> made;
        EXPECT_EQ((parent ? parent : core_->Config())->CreateObject(Bstr(name), Bstr(objectClass), Bstr(), made.Put()),
                  S_OK);
        return made;
    }
    static void Put(IConfigObject* object, const char16_t* name, const Variant& value)
    {
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(object->put_Property(Bstr(name), value), S_OK);
    }
    static Variant Ref(IConfigObject* object) { return Variant(static_cast<Platform::IDispatch*>(object)); }
    // The collection on a property of the root, of its class or the one given.
    CCtkCollectionBase& Collection(const char16_t* name, const CCtkClass* cls = nullptr)
    {
        // The call returns a counted interface and also fills the core pointer. Storing the first
        // in held_ keeps the second valid after the return. If loading raises, nothing is stored
        // and the exception reaches the caller. The cast below is unchecked, so the property must
        // hold a collection.
        CCtkObjectBase* core = nullptr;
        held_.push_back(core_->GetCtkObjectFromProperty(core_->Config(), name, cls, &core));
        return static_cast<CCtkCollectionBase&>(*core);
    }
    // A new collection of the class on a property of the root.
    CCtkCollectionBase& NewCollection(const char16_t* name, const CCtkClass& cls)
    {
        // Works as Collection does, but creates the object, so the class has to be given.
        CCtkObjectBase* core = nullptr;
        held_.push_back(core_->CreateCtkObject(core_->Config(), name, cls, &core));
        return static_cast<CCtkCollectionBase&>(*core);
    }
    // A new element for a named or numbered layout.
    ComPtr<ICtkObject> Pending() { return core_->NewCtkObject(g_ctkKVPairClass); }
    static std::vector<std::u16string> Names(CCtkCollectionBase& c)
    {
        std::vector<std::u16string> names;
        // The tests pass false to GetEntry when the entry's name, text or configuration object is
        // enough, and true when they use its toolkit object.
        for (std::int32_t i = 0; i < c.Count(); ++i) names.push_back(c.GetEntry(i, false)->name);
        return names;
    }
    static std::u16string Id(IConfigObject* object)
    {
        Bstr id;
        EXPECT_EQ(object->get_ID(&id), S_OK);
        return id.Str();
    }
    // The identity of the object a property holds; empty when it holds none.
    static std::u16string HeldId(IConfigObject* owner, const char16_t* name)
    {
        ComPtr<IConfigObject> held;
        return GetConfigPropertyObject(owner, name, held.Put()) == S_OK ? Id(held.Get()) : std::u16string();
    }
    // Collection methods report errors by raising; this gives a test the HRESULT to compare.
    static HRESULT Raised(const std::function<void()>& call) { return Platform::ComBoundary(call); }

    ComPtr<ICtkConnection> connection_;
    CtkConnection* core_ = nullptr;
    // Members are destroyed in reverse order, so these objects are released before the connection
    // declared above them.
    std::vector<ComPtr<ICtkObject>> held_;
};
// These tests run on the one SQLite backend.
INSTANTIATE_TEST_SUITE_P(Sqlite, ToolkitCollectionsTest, ::testing::Values(Backend::Sqlite), BackendName);

TEST_P(ToolkitCollectionsTest, AnEnumerationLoadsObjectPropertiesAndDropsDeletedElements)
{
    ComPtr<IConfigObject> bag = Make(u"Bag", u"Enumeration");
    // Make creates only the bare object, so the ProgID of the collection class is added by hand.
    Put(bag.Get(), u"__ProgID", Variant(u"KELvo.ORB.Value.Enum"));
    Put(bag.Get(), u"Note", Variant(u"not an object"));
    Make(u"A", u"KVPair", bag.Get());
    ComPtr<IConfigObject> gone = Make(u"B", u"KVPair", bag.Get());
    // This property is the mark that a deleted object carries. The bag still refers to B, as it
    // would if the object had been deleted through some other holder.
    Put(gone.Get(), u"__DELETED__", Variant(std::int32_t{1}));
    Make(u"C", u"KVPair", bag.Get());

    CCtkCollectionBase& c = Collection(u"Bag");
    // Asking for the names loads the bag: Note is passed over because it is no object, and B
    // because of its mark.
    EXPECT_EQ(Names(c), (std::vector<std::u16string>{u"A", u"C"}));
    // Loading also writes: the reference to the deleted element is taken out of the store, while
    // the text property stays.
    EXPECT_EQ(Get(bag.Get(), u"B"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND)) << "the deleted element left for good";
    EXPECT_EQ(Get(bag.Get(), u"Note"), Variant(u"not an object"));
}

// The fill function writes the raw properties of one stored collection, so that cases can be built
// which the toolkit itself would not write. The count has a meaning only when the result is S_OK.
struct LoadCase {
    const char* name;
    const char16_t* objectClass;
    std::function<void(IConfigObject* owner, const std::vector<ComPtr<IConfigObject>>& items)> fill;
    HRESULT result;
    std::int32_t count;
};

TEST_P(ToolkitCollectionsTest, OrderedLayoutsLoadWhatTheirKeysName)
{
    using Items = std::vector<ComPtr<IConfigObject>>;
    // The key property decides what must be there, and one missing element fails the whole load.
    // "X," names X and then an empty name, which is not found. A Count of 2 with only "1" present
    // fails at "0". An empty List is a valid empty collection, but a missing Count is not read as
    // zero.
    const LoadCase cases[] = {
        {"list in its order", u"List",
         [](IConfigObject* o, const Items& i) {
             Put(o, u"List", Variant(u"Y,X"));
             Put(o, u"X", Ref(i[0].Get()));
             Put(o, u"Y", Ref(i[1].Get()));
         },
         S_OK, 2},
        {"empty list", u"List", [](IConfigObject* o, const Items&) { Put(o, u"List", Variant(u"")); }, S_OK, 0},
        {"list with a trailing comma", u"List",
         [](IConfigObject* o, const Items& i) {
             Put(o, u"List", Variant(u"X,"));
             Put(o, u"X", Ref(i[0].Get()));
         },
         E_CFG_PROPERTY_NOT_FOUND, 0},
        {"list naming a text", u"List",
         [](IConfigObject* o, const Items&) {
             Put(o, u"List", Variant(u"X"));
             Put(o, u"X", Variant(u"text"));
         },
         Platform::DISP_E_TYPEMISMATCH, 0},
        {"array", u"Array",
         [](IConfigObject* o, const Items& i) {
             Put(o, u"Count", Variant(std::int32_t{2}));
             Put(o, u"0", Ref(i[0].Get()));
             Put(o, u"1", Ref(i[1].Get()));
         },
         S_OK, 2},
        {"array without Count", u"Array", [](IConfigObject* o, const Items& i) { Put(o, u"0", Ref(i[0].Get())); },
         E_CFG_PROPERTY_NOT_FOUND, 0},
        {"array with a hole", u"Array",
         [](IConfigObject* o, const Items& i) {
             Put(o, u"Count", Variant(std::int32_t{2}));
             Put(o, u"1", Ref(i[1].Get()));
         },
         E_CFG_PROPERTY_NOT_FOUND, 0},
    };
    // The elements live below an object of their own, and the owners only refer to them, so all
    // cases can share the same two.
    ComPtr<IConfigObject> store = Make(u"Items", u"KVPair");
    const std::vector<ComPtr<IConfigObject>> items = {Make(u"First", u"KVPair", store.Get()),
                                                      Make(u"Second", u"KVPair", store.Get())};
    int n = 0;
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string name = u"Case" + Platform::Utf8ToUtf16(std::to_string(n++));
        ComPtr<IConfigObject> owner = Make(name.c_str(), c.objectClass);
        c.fill(owner.Get(), items);
        const HRESULT hr = Raised([&] { Collection(name.c_str()); });
        // For the text in place of an object, the test asks only that loading fails, not for one
        // exact code. The count below must still fail with the same code as the load did.
        if (c.result == Platform::DISP_E_TYPEMISMATCH) {
            EXPECT_TRUE(Platform::FAILED(hr)) << std::hex << hr;
        } else {
            EXPECT_EQ(hr, c.result);
        }
        // The object stays registered; a failed load is tried again on its next use.
        CCtkCollectionBase& collection = Collection(name.c_str());
        EXPECT_EQ(collection.IsValid(), c.result == S_OK);
        // The -1 stays when Count raises, so it cannot be taken for an empty collection.
        std::int32_t count = -1;
        EXPECT_EQ(Raised([&] { count = collection.Count(); }), hr);
        if (c.result == S_OK) EXPECT_EQ(count, c.count);
    }
}

TEST_P(ToolkitCollectionsTest, AListKeepsItsOrderInItsListText)
{
    CCtkCollectionBase& c = NewCollection(u"Lines", g_ctkListClass);
    IConfigObject* owner = c.Config();
    // -1 appends, 0 puts the element first, and 7 lies past the end and appends too. The text
    // therefore grows from "B" to "A,B" to "A,B,C".
    c.InsertEntry(-1, MakeNamedEntry(u"B", Pending()));
    c.InsertEntry(0, MakeNamedEntry(u"A", Pending()));
    c.InsertEntry(7, MakeNamedEntry(u"C", Pending()));
    EXPECT_EQ(Get(owner, u"List"), Variant(u"A,B,C"));
    EXPECT_EQ(Get(c.GetEntry(0, false)->config.Get(), u"__ProgID"), Variant(u"KELvo.ORB.Value.KVPair"));

    // Both traces of B must go, its name in the text and the property of that name. A name left in
    // the text alone would make the next load fail.
    c.RemoveAt(1, false);
    EXPECT_EQ(Get(owner, u"List"), Variant(u"A,C"));
    EXPECT_EQ(Get(owner, u"B"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND));
    // The emptied list keeps its List property with an empty text, which loads as a valid
    // collection of none.
    c.RemoveAll(false);
    EXPECT_EQ(Get(owner, u"List"), Variant(u""));
    EXPECT_EQ(c.Count(), 0);
}

TEST_P(ToolkitCollectionsTest, NamedLayoutsNeverHoldTwoElementsOfOneName)
{
    for (const CCtkClass* cls : {&g_ctkEnumerationClass, &g_ctkListClass}) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(cls->Name()));
        CCtkCollectionBase& c = NewCollection(cls == &g_ctkListClass ? u"L" : u"E", *cls);
        c.InsertEntry(-1, MakeNamedEntry(u"Item", Pending()));
        const std::u16string first = HeldId(c.Config(), u"Item");

        // Names are compared without regard to case, so "ITEM" collides with "Item".
        EXPECT_EQ(Raised([&] { c.InsertEntry(-1, MakeNamedEntry(u"ITEM", Pending())); }), E_CTK_OBJECT_EXISTS);
        EXPECT_EQ(Description(), "Configuration object already exists.");
        EXPECT_EQ(c.Count(), 1);
        EXPECT_EQ(HeldId(c.Config(), u"Item"), first) << "the first element is kept";

        // The last argument allows replacing. The count stays at one while the identity changes,
        // so the new element took the place of the old one instead of joining it.
        c.InsertEntry(-1, MakeNamedEntry(u"Item", Pending()), true);
        EXPECT_EQ(c.Count(), 1);
        EXPECT_NE(HeldId(c.Config(), u"Item"), first) << "replaced when asked";
    }
}

TEST_P(ToolkitCollectionsTest, AnArrayRenumbersItsElements)
{
    CCtkCollectionBase& c = NewCollection(u"Ranges", g_ctkArrayClass);
    IConfigObject* owner = c.Config();
    // The zero is written as soon as the array is created; an array without Count could not be
    // loaded again.
    EXPECT_EQ(Get(owner, u"Count"), Variant(std::int32_t{0}));
    for (int i = 0; i < 3; ++i) c.InsertEntry(-1, MakeNumberedEntry(Pending()));
    std::vector<std::u16string> ids;
    // The identities are noted because the index names get reassigned below; only an identity
    // tells which element a number holds.
    for (const char16_t* index : {u"0", u"1", u"2"}) ids.push_back(HeldId(owner, index));
    EXPECT_EQ(Get(owner, u"Count"), Variant(std::int32_t{3}));

    // Elements 1 and 2 move down to 0 and 1. The old "2" has to be deleted, or the last element
    // would be stored under two numbers.
    c.RemoveAt(0, false);
    EXPECT_EQ(HeldId(owner, u"0"), ids[1]);
    EXPECT_EQ(HeldId(owner, u"1"), ids[2]);
    EXPECT_EQ(Get(owner, u"2"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND));
    EXPECT_EQ(Get(owner, u"Count"), Variant(std::int32_t{2}));

    // Inserting at 1 pushes the element there up to 2 and leaves 0 alone.
    c.InsertEntry(1, MakeNumberedEntry(Pending()));
    EXPECT_EQ(HeldId(owner, u"0"), ids[1]);
    EXPECT_EQ(HeldId(owner, u"2"), ids[2]);
    EXPECT_EQ(Get(owner, u"Count"), Variant(std::int32_t{3}));

    // This discards what is loaded, so the count and the position below come from the store and
    // prove that the renumbering was written.
    core_->InvalidateAll();
    EXPECT_EQ(c.Count(), 3) << "reloaded from the store";
    EXPECT_EQ(c.IndexOfIdentity(ids[2]), 2);
}

TEST_P(ToolkitCollectionsTest, NumberedTexts)
{
    CCtkCollectionBase& c = NewCollection(u"Names", g_textsClass);
    IConfigObject* owner = c.Config();
    c.InsertEntry(-1, MakeTextEntry(Bstr(u"a")));
    c.InsertEntry(-1, MakeTextEntry(Bstr(u"b")));
    // Inserting in front moves both texts up by one, so the stored order becomes x, a, b.
    c.InsertEntry(0, MakeTextEntry(Bstr(u"x")));
    EXPECT_EQ(Get(owner, u"0"), Variant(u"x"));
    EXPECT_EQ(Get(owner, u"1"), Variant(u"a"));
    EXPECT_EQ(Get(owner, u"2"), Variant(u"b"));
    EXPECT_EQ(c.IndexOfText(u"a"), 1);
    EXPECT_EQ(c.IndexOfText(u"A"), -1) << "texts compare exactly";
    core_->InvalidateAll();
    EXPECT_EQ(c.Count(), 3) << "reloaded from the store";
    EXPECT_EQ(c.GetEntry(2, false)->text, Bstr(u"b"));

    // The texts close up to a, b, and the property "2" left over at the end is deleted.
    c.RemoveAt(0, false);
    EXPECT_EQ(Get(owner, u"0"), Variant(u"a"));
    EXPECT_EQ(Get(owner, u"2"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND));
    EXPECT_EQ(Get(owner, u"Count"), Variant(std::int32_t{2}));
    // The numbered properties go, but Count stays with the value 0, so the array can still be
    // loaded.
    c.RemoveAll(false);
    EXPECT_EQ(Get(owner, u"0"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND));
    EXPECT_EQ(Get(owner, u"Count"), Variant(std::int32_t{0}));
}

TEST_P(ToolkitCollectionsTest, RemovingOutsideTheListIsAnAssertion)
{
    CCtkCollectionBase& c = NewCollection(u"Bag", g_ctkEnumerationClass);
    c.InsertEntry(-1, MakeNamedEntry(u"Only", Pending()));
    // With one element, 1 is the first index past the end. The check converts the index to
    // unsigned, which turns -1 into 4294967295, so a single comparison catches both.
    for (std::int32_t index : {1, -1}) {
        EXPECT_EQ(Raised([&] { c.RemoveAt(index, true); }), Platform::E_FAIL);
        EXPECT_EQ(Description(), "Assertion failed - (unsigned int)idx < m_Array.size()");
    }
    EXPECT_EQ(c.Count(), 1);
}

TEST_P(ToolkitCollectionsTest, ADeletedElementIsGoneEverywhere)
{
    CCtkCollectionBase& first = NewCollection(u"First", g_ctkEnumerationClass);
    CCtkCollectionBase& second = NewCollection(u"Second", g_ctkEnumerationClass);
    first.InsertEntry(-1, MakeNamedEntry(u"Shared", Pending()));
    // The test keeps this entry itself, so that the object can still be asked after both
    // collections have dropped it.
    CtkEntryPtr shared = first.GetEntry(0, true);
    // The object already exists in the store here, unlike a pending one, so the second collection
    // refers to the same object under another name.
    second.InsertEntry(-1, MakeNamedEntry(u"AlsoHere", shared->object));
    ASSERT_EQ(second.Count(), 1);

    // Removing with true deletes the element itself, not just its place in this collection: its
    // object fails at once and its configuration object carries the mark.
    first.RemoveAt(0, true);
    Bstr id;
    EXPECT_EQ(shared->object->get_Identity(&id), E_CTK_OBJECT_NOT_FOUND);
    EXPECT_EQ(Get(shared->config.Get(), u"__DELETED__"), Variant(std::int32_t{1}));
    // The second collection was loaded before the deletion. Only a fresh load meets the mark and
    // drops the reference.
    core_->InvalidateAll();
    EXPECT_EQ(second.Count(), 0) << "the other collection drops it when it loads";
    EXPECT_EQ(Get(second.Config(), u"AlsoHere"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND));
}

TEST_P(ToolkitCollectionsTest, UniqueNames)
{
    const struct {
        std::vector<const char16_t*> names;
        const char16_t* expected;
    } cases[] = {
        {{}, u"Computer0"},
        {{u"Computer0", u"computer2", u"ComputerX"}, u"Computer1"},
        {{u"Computer0", u"Computer01", u"Computer"}, u"Computer2"},
        {{u"Computer1", u"Computer99999999999"}, u"Computer0"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        CCtkCollectionBase& bag = NewCollection((u"Bag" + Platform::Utf8ToUtf16(std::to_string(n++))).c_str(),
                                                g_ctkEnumerationClass);
        for (const char16_t* name : c.names) bag.InsertEntry(-1, MakeNamedEntry(name, Pending()));
        EXPECT_EQ(bag.MakeUniqueName(u"Computer"), Bstr(c.expected));
    }
}

TEST_P(ToolkitCollectionsTest, ItemIndexes)
{
    CCtkCollectionBase& c = NewCollection(u"Bag", g_ctkEnumerationClass);
    for (const char16_t* name : {u"A", u"B", u"C"}) c.InsertEntry(-1, MakeNamedEntry(name, Pending()));
    const struct {
        const char* name;
        Variant index;
        HRESULT result;
        std::int32_t position;
    } cases[] = {
        {"0", Variant(std::int32_t{0}), S_OK, 0},
        {"Count", Variant(std::int32_t{3}), Platform::DISP_E_BADINDEX, -1},
        {"-1", Variant(std::int32_t{-1}), Platform::DISP_E_BADINDEX, -1},
        {"the text 2", Variant(u"2"), S_OK, 2},
        {"a text that is no number", Variant(u"B"), Platform::DISP_E_BADINDEX, -1},
        {"empty", Variant(), S_OK, 0},
        {"true", Variant(true), Platform::DISP_E_BADINDEX, -1},
        {"a double", Variant(1.0), S_OK, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ComPtr<ICtkObject> item;
        EXPECT_EQ(CtkCollectionItem(c, k.index, item.Put()), k.result);
        // The failing rows have no position to look up.
        if (k.result != S_OK) continue;
        EXPECT_EQ(item, c.GetEntry(k.position, true)->object) << "the same object every time";
    }
    // The interface type is spelled out because it cannot be deduced from nullptr.
    EXPECT_EQ(CtkCollectionItem<ICtkObject>(c, Variant(std::int32_t{0}), nullptr), Platform::E_INVALIDARG);
}

// Here the string "2" stays a key, whereas CtkCollectionItem reads it as position 2. Variants that
// are not strings become an integer position as before, and one that converts to neither is a bad
// index.
TEST(ToolkitItemKeys, CollectionsWithTextKeysTakeStringsAsKeys)
{
    const struct {
        const char* name;
        Variant index;
        CtkItemKey key;
    } cases[] = {
        {"a string that reads as a number", Variant(u"2"), Bstr(u"2")},
        {"an integer", Variant(std::int32_t{2}), std::int32_t{2}},
        {"a double", Variant(1.0), std::int32_t{1}},
        {"empty", Variant(), std::int32_t{0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CtkItemKey key;
        ASSERT_EQ(Platform::ComBoundary([&] { key = CtkItemIndexOrKey(c.index); }), S_OK);
        EXPECT_EQ(key, c.key);
    }
    EXPECT_EQ(Platform::ComBoundary([] { CtkItemIndexOrKey(Variant(static_cast<Platform::IDispatch*>(nullptr))); }),
              Platform::DISP_E_BADINDEX);
}

// What an enumerator yields from here on, by identity.
std::vector<std::u16string> Rest(IEnumTestObject* e)
{
    // Reading moves the enumerator to its end, so a second call without a Reset yields nothing.
    std::vector<std::u16string> ids;
    ComPtr<ICtkObject> item;
    while (e->Next(1, item.Put(), nullptr) == S_OK) {
        Bstr id;
        item->get_Identity(&id);
        ids.push_back(id.Str());
    }
    return ids;
}

TEST_P(ToolkitCollectionsTest, EnumeratorsWalkASnapshot)
{
    CCtkCollectionBase& c = NewCollection(u"Bag", g_ctkEnumerationClass);
    for (const char16_t* name : {u"A", u"B", u"C"}) c.InsertEntry(-1, MakeNamedEntry(name, Pending()));
    std::vector<std::u16string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(Id(c.GetEntry(i, false)->config.Get()));

    ComPtr<IEnumTestObject> e;
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // between the template arguments.
    ASSERT_EQ((CtkCollectionEnumerate<IEnumTestObject, ICtkObject>(c, e.Put())), S_OK);
    ICtkObject* slots[5] = {};
    // The 7 makes it visible that a call asking for no elements still writes 0.
    ULONG fetched = 7;
    // Without a count the caller could not tell how many of the two slots were filled.
    EXPECT_EQ(e->Next(2, slots, nullptr), Platform::E_POINTER) << "two need a count";
    EXPECT_EQ(e->Next(0, slots, &fetched), S_OK);
    EXPECT_EQ(fetched, 0u);
    // S_FALSE means fewer than asked for, not none: three slots are filled, and their references
    // have to be released.
    EXPECT_EQ(e->Next(5, slots, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i) slots[i]->Release();
    EXPECT_EQ(e->Next(5, slots, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(3), S_OK) << "landing on the end";
    EXPECT_EQ(e->Skip(1), S_FALSE);
    ASSERT_EQ(e->Reset(), S_OK);
    // Skipping too far still moves to the end, so nothing is left to read afterwards.
    EXPECT_EQ(e->Skip(4), S_FALSE);
    EXPECT_EQ(Rest(e.Get()), std::vector<std::u16string>{});
    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);
    ComPtr<IEnumTestObject> clone;
    // The clone starts at the position reached, not at the beginning, so both still have the third
    // element ahead of them.
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    EXPECT_EQ(Rest(clone.Get()), std::vector<std::u16string>{ids[2]});
    EXPECT_EQ(Rest(e.Get()), std::vector<std::u16string>{ids[2]}) << "the clone moved on alone";
    EXPECT_EQ(e->Clone(nullptr), Platform::E_POINTER);

    // Later elements never reach it; the snapshot outlives the collection and its connection.
    c.InsertEntry(-1, MakeNamedEntry(u"D", Pending()));
    // The reference c and core_ point into objects released here and on the next line, so neither
    // may be used from here on.
    held_.clear();
    connection_ = nullptr;
    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(Rest(e.Get()), ids);
}

TEST_P(ToolkitCollectionsTest, NewEnumHandsOutDispatchVariants)
{
    CCtkCollectionBase& c = NewCollection(u"Bag", g_ctkEnumerationClass);
    ComPtr<Platform::IUnknown> unknown;
    // An empty collection still gives a working enumerator, and its first Next reports the end.
    ASSERT_EQ(CtkCollectionNewEnum(c, unknown.Put()), S_OK);
    ComPtr<Platform::IEnumVARIANT> empty;
    ASSERT_EQ(unknown.As(&empty), S_OK);
    Variant item;
    ULONG fetched = 1;
    EXPECT_EQ(empty->Next(1, &item, &fetched), S_FALSE) << "an empty collection yields nothing";
    EXPECT_EQ(fetched, 0u);

    c.InsertEntry(-1, MakeNamedEntry(u"A", Pending()));
    // A new enumerator is needed, because the first one holds the snapshot taken while the bag was
    // empty.
    ASSERT_EQ(CtkCollectionNewEnum(c, unknown.Put()), S_OK);
    ComPtr<Platform::IEnumVARIANT> e;
    ASSERT_EQ(unknown.As(&e), S_OK);
    ASSERT_EQ(e->Next(1, &item, nullptr), S_OK);
    ASSERT_EQ(item.Type(), Platform::VT_DISPATCH);
    ComPtr<Platform::IDispatch> expected;
    // One COM object may have a different address for each of its interfaces, so the expected
    // pointer is also obtained by asking for IDispatch before the two are compared.
    ASSERT_EQ(c.GetEntry(0, true)->object->QueryInterface(Platform::IID_IDispatch, expected.PutVoid()), S_OK);
    EXPECT_EQ(item.Dispatch(), expected.Get());
}

TEST_P(ToolkitCollectionsTest, ACollectionWhoseObjectWasDeletedFailsItsFirstLoad)
{
    CCtkCollectionBase& c = NewCollection(u"Bag", g_ctkEnumerationClass);
    // The mark goes on the collection's own configuration object, not on an element.
    Put(c.Config(), u"__DELETED__", Variant(std::int32_t{1}));
    // Discarding the loaded state makes the next Count load again, which is where the mark is
    // noticed.
    core_->InvalidateAll();
    std::int32_t count = -1;
    // This function returns the failure as an HRESULT, whereas Count itself raises it.
    EXPECT_EQ(CtkCollectionCount(c, &count), E_CTK_OBJECT_NOT_FOUND);
    EXPECT_EQ(Description(), "Configuration object not found or has been deleted.");
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
