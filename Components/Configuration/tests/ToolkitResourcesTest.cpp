// The resource manager as the toolkit edits it: pools made from the provider's templates,
// the busy rule by type and name, removal and the renumbering of "Pools", the pools'
// properties, their resource names, and the snapshot lists.
#include "Components/Configuration/SettingsKit/CtkResourcePool.h"
#include "Components/Configuration/SettingsKitSupport/ToolkitTreeWalks.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"
#include "Platform/Com/SafeArray.h"

#include <functional>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::DISP_E_BADINDEX;
using Platform::E_INVALIDARG;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

using Names = std::vector<std::string>;

// Packs the texts into an array of variants that each hold a string, in argument order. This is
// how the tests hand several names to AddResource or RemoveResource in one call, and it is the
// same element layout that ResourceNames checks for when it reads names back.
Variant Texts(std::initializer_list<const char16_t*> texts)
{
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(texts.size()));
    Platform::LONG i = 0;
    // The index is taken before it is advanced, so {B2, B3} puts B2 at 0 and B3 at 1. The array
    // was sized from the list, so the last index is always size minus one.
    for (const char16_t* text : texts) array.Put({i++}, Variant(Bstr(text)));
    return Variant::FromArray(std::move(array));
}

// Fixture for the tests of one resource provider and its pools. The helpers come in two kinds:
// some ask the toolkit objects, others read the configuration under them. Most tests compare the
// two, so a pool that answers correctly but is stored wrongly still fails.
class ToolkitResourcesTest : public ToolkitDialPlanTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first because the provider is looked up through the inherited
        // connection_.
        ToolkitDialPlanTest::SetUp();
        // S_OK is demanded rather than mere success: a configuration with no provider answers
        // S_FALSE and leaves the pointer empty. The fatal assertion keeps the test body from
        // running with an empty provider_.
        ASSERT_EQ(GetFirstResourceProvider(connection_.Get(), provider_.Put()), S_OK) << ErrorDescription().Utf8();
        ASSERT_TRUE(provider_);
    }

    // Adds a pool that is expected to succeed. A helper that returns a value cannot use the fatal
    // assertions, so a refusal is recorded as a failure and an empty pointer comes back; a test
    // that goes on to use the pool may check it first.
    ComPtr<ICtkSwitchboardProviderPool> Add(std::int32_t type, const char16_t* name)
    {
        ComPtr<ICtkSwitchboardProviderPool> pool;
        EXPECT_EQ(provider_->AddPool(type, Bstr(name), pool.Put()), S_OK) << ErrorDescription().Utf8();
        return pool;
    }
    ComPtr<IConfigObject> ProviderConfig() { return ConfigOf(provider_.Get()); }
    // The configuration objects under "Pools", by stored index, and the stored "Count".
    std::vector<ComPtr<IConfigObject>> StoredPools(std::int32_t* count)
    {
        ComPtr<IConfigObject> pools;
        EXPECT_EQ(GetConfigPropertyObject(ProviderConfig().Get(), u"Pools", pools.Put()), S_OK);
        // The stored count is handed to the caller and deliberately not used as the loop bound
        // below, so a test can compare it with the number of elements really present.
        EXPECT_EQ(GetConfigPropertyLong(pools.Get(), u"Count", count), S_OK);
        std::vector<ComPtr<IConfigObject>> stored;
        // Walks "0", "1", ... until an element is missing. With three pools of which one was
        // removed, the expected picture is a count of 2 and a walk that stops at "2". An element
        // left behind at "2" would make the returned list longer than the count, and a gap would
        // make it shorter.
        for (std::int32_t i = 0;; ++i) {
            ComPtr<IConfigObject> item;
            if (GetConfigPropertyObject(pools.Get(), Platform::Utf8ToUtf16(std::to_string(i)), item.Put()) != S_OK) break;
            stored.push_back(item);
        }
        return stored;
    }
    // Gives the stored ID, by which the tests recognise a configuration object wherever it now
    // stands in the list. A pool that moves from "1" to "0" keeps its ID.
    static Bstr IdOf(IConfigObject* config)
    {
        Bstr id;
        EXPECT_EQ(config->get_ID(&id), S_OK);
        return id;
    }
    // The names as a client of the pool sees them, in order. StoredNames reads the same list from
    // the configuration, and the two are expected to agree.
    static Names ResourceNames(ICtkSwitchboardProviderPool* pool)
    {
        Variant value;
        EXPECT_EQ(pool->get_ResourceNames(&value), S_OK);
        EXPECT_EQ(value.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
        Names names;
        // The type check above is not fatal, so a value without an array ends here with an empty
        // list instead of being dereferenced.
        if (!value.Array()) return names;
        for (const Variant& element : value.Array()->Elements()) names.push_back(element.Str().Utf8());
        return names;
    }
    // The texts stored under "ResourceNames": "0", "1", ... up to "Count".
    static Names StoredNames(ICtkSwitchboardProviderPool* pool)
    {
        ComPtr<IConfigObject> list;
        EXPECT_EQ(GetConfigPropertyObject(ConfigOf(pool).Get(), u"ResourceNames", list.Put()), S_OK);
        // Starting below zero means a failed read of "Count" leaves the loop with nothing to do,
        // rather than running on an unset number.
        std::int32_t count = -1;
        EXPECT_EQ(GetConfigPropertyLong(list.Get(), u"Count", &count), S_OK);
        Names names;
        for (std::int32_t i = 0; i < count; ++i) {
            Bstr text;
            EXPECT_EQ(GetConfigPropertyString(list.Get(), Platform::Utf8ToUtf16(std::to_string(i)), &text), S_OK);
            names.push_back(text.Utf8());
        }
        // Looks at the element just past the count. After [B1, B2, B3] loses B2 the list is "0" =
        // B1 and "1" = B3, and "2" must be gone; an implementation that only lowered the count
        // would leave the old B3 there and fail here.
        Bstr beyond;
        EXPECT_EQ(GetConfigPropertyString(list.Get(), Platform::Utf8ToUtf16(std::to_string(count)), &beyond), S_FALSE)
            << "nothing is left past the end";
        return names;
    }
    static std::int32_t Long(IConfigObject* config, const char16_t* name)
    {
        // A value that no test here expects, so a failed read cannot pass for a stored 0 or 1 in
        // the comparison that follows.
        std::int32_t value = -99;
        EXPECT_EQ(GetConfigPropertyLong(config, name, &value), S_OK) << Platform::Utf16ToUtf8(name);
        return value;
    }

    // A second toolkit connection over a session in which, before the toolkit looked, the
    // property name of the object at path (under the virtual PBX) was deleted.
    ComPtr<ICtkConnection> ConnectionWhere(const char16_t* path, const char16_t* name)
    {
        // The session is opened first and edited directly. The toolkit connection is built over it
        // only at the end, so nothing of the toolkit has read the property before it is deleted.
        ComPtr<IConfigConnection> c = Connect();
        ComPtr<IConfigObject> root, holder;
        EXPECT_EQ(c->get_RootObject(root.Put()), S_OK);
        // The prefix guarantees at least one backslash, so the search below always finds one. The
        // path "ResourceManager" becomes "Switchboard\ResourceManager", which splits into the
        // parent path "Switchboard" and the property "ResourceManager".
        const std::u16string full = u"Switchboard\\" + std::u16string(path);
        const std::size_t last = full.rfind(u'\\');
        Variant value;
        EXPECT_EQ(GetConfigPropertyByPath(root.Get(), full.substr(0, last), full.substr(last + 1), &value), S_OK);
        EXPECT_EQ(value.Dispatch()->QueryInterface(IID_IConfigObject, holder.PutVoid()), S_OK);
        // The deletion is not committed. It is visible to the toolkit connection because that
        // connection is given this same session.
        EXPECT_EQ(holder->Delete(Bstr(name)), S_OK);
        ComPtr<ICtkConnection> bare;
        // Passing the session instead of null is what ties the toolkit to the edited
        // configuration.
        EXPECT_EQ(kit_->get_Connection(CM_MODE_READWRITE, c.Get(), bare.Put()), S_OK);
        return bare;
    }

    // The provider of the unmodified configuration, fetched anew for each test. Tests that need a
    // damaged configuration take their own provider from ConnectionWhere instead.
    ComPtr<ICtkSwitchboardResourceProvider> provider_;
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitResourcesTest);

// Checks one added pool from both sides: first the element stored under "Pools", then the pool's
// own getters. The pool object and element "0" must be the same configuration object, which the ID
// comparison establishes.
TEST_P(ToolkitResourcesTest, ANewPoolIsTheNextElementWithTheTemplatesProperties)
{
    ComPtr<ICtkSwitchboardProviderPool> trunk = Add(1, u"Trunk");
    ASSERT_TRUE(trunk);
    std::int32_t count = 0;
    // Reads both the count and the elements, so a pool that is stored but not counted, or counted
    // but not stored, fails.
    std::vector<ComPtr<IConfigObject>> stored = StoredPools(&count);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(IdOf(stored[0].Get()), IdOf(ConfigOf(trunk.Get()).Get()));
    IConfigObject* config = stored[0].Get();
    EXPECT_EQ(Long(config, u"Type"), 1);
    Bstr name, cls;
    EXPECT_EQ(GetConfigPropertyString(config, u"Name", &name), S_OK);
    EXPECT_EQ(name, Bstr(u"Trunk"));
    EXPECT_EQ(config->get_Class(&cls), S_OK);
    EXPECT_EQ(cls, Bstr(u"SwitchboardResourceProviderPool"));
    EXPECT_EQ(Long(config, u"EnableCallerIDGeneration"), 0) << "copied from template 1";
    EXPECT_EQ(Long(config, u"NumberOfRingsBeforeAnswer"), 1) << "copied from template 1";
    // Besides being empty, the list has to exist: StoredNames expects the "ResourceNames" object
    // and its "Count" to be readable on a pool that was never given a name.
    EXPECT_TRUE(StoredNames(trunk.Get()).empty());

    std::int32_t type = 0;
    EXPECT_EQ(trunk->get_Type(&type), S_OK);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(trunk->get_Name(&name), S_OK);
    EXPECT_EQ(name, Bstr(u"Trunk"));
}

TEST_P(ToolkitResourcesTest, TheTemplateWinsOverWhatThePoolWroteAndIsReadBack)
{
    // A template that names the pool itself: the copy replaces the name, and the pool reads it.
    ComPtr<IConfigObject> templates, two;
    // Templates are kept under the pool type written as a number, so the template edited here as
    // "2" is the one that AddPool uses for type 2 below.
    ASSERT_EQ(GetConfigPropertyObject(ProviderConfig().Get(), u"Templates", templates.Put()), S_OK);
    ASSERT_EQ(GetConfigPropertyObject(templates.Get(), u"2", two.Put()), S_OK);
    // The name has to be in the template before the pool is added, since the template's properties
    // are copied at that moment.
    ASSERT_EQ(PutConfigPropertyString(two.Get(), u"Name", Bstr(u"FromTemplate")), S_OK);
    ComPtr<ICtkSwitchboardProviderPool> pool = Add(2, u"Given");
    Bstr name;
    EXPECT_EQ(pool->get_Name(&name), S_OK);
    EXPECT_EQ(name, Bstr(u"FromTemplate"));
}

TEST_P(ToolkitResourcesTest, AddPoolRefusesATypeAndNameTheProviderHasInAnyLetterCase)
{
    // The returned pool object is dropped at once. The pool stays in the configuration, and that
    // is what the rows below collide with.
    Add(1, u"Trunk");
    // The rows depend on their order, because each accepted row leaves a pool that later rows
    // meet. The stored count goes from 1 to 2 with "Trunk" of type 2 and to 3 with "Fresh". The
    // last row is refused only because the type 2 "Trunk" was accepted two rows earlier.
    const struct {
        std::int32_t type;
        const char16_t* name;
        HRESULT expected;
    } cases[] = {
        {1, u"Trunk", E_CTK_RESOURCE_BUSY},
        {1, u"TRUNK", E_CTK_RESOURCE_BUSY},
        {-1, u"trunk", E_CTK_RESOURCE_BUSY},        // any type
        {3, u"Other", E_CFG_PROPERTY_NOT_FOUND},    // no template 3
        {2, u"Trunk", S_OK},                        // another type, with a template
        {-1, u"Fresh", S_OK},                       // template -1
        {2, u"tRUNK", E_CTK_RESOURCE_BUSY},         // now taken for type 2 too
    };
    std::int32_t expectedCount = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.name) + " type " + std::to_string(c.type));
        // A new empty pointer for each row, so the check below shows that a refusal hands out no
        // pool, not that an older one was kept.
        ComPtr<ICtkSwitchboardProviderPool> pool;
        EXPECT_EQ(provider_->AddPool(c.type, Bstr(c.name), pool.Put()), c.expected);
        EXPECT_EQ(static_cast<bool>(pool), c.expected == S_OK);
        if (c.expected == S_OK) ++expectedCount;
        std::int32_t count = 0;
        // Only the count matters here, so the list of elements is ignored.
        StoredPools(&count);
        EXPECT_EQ(count, expectedCount) << "a refused pool stores nothing";
    }
}

TEST_P(ToolkitResourcesTest, RemovePoolTakesTheFirstMatchAndRenumbersPools)
{
    // The pools are added from left to right and so become "0" (A, type 1), "1" (B, type 2) and
    // "2" (C, type 1). The removal test needs A in front so that both others have to move.
    ComPtr<ICtkSwitchboardProviderPool> a = Add(1, u"A"), b = Add(2, u"B"), c = Add(1, u"C");
    // The IDs are read before anything is removed, to follow B and C to their new places
    // afterwards.
    const Bstr bId = IdOf(ConfigOf(b.Get()).Get()), cId = IdOf(ConfigOf(c.Get()).Get());
    // The configuration object of A is held on to here, because it is inspected after A has left
    // the list.
    ComPtr<IConfigObject> aConfig = ConfigOf(a.Get());

    // Type and name must both match. The pool B exists, but asking for it with type 5 removes
    // nothing and is answered with S_FALSE, not with an error.
    EXPECT_EQ(provider_->RemovePool(5, Bstr(u"B")), S_FALSE) << "B has type 2";
    // Type -1 stands for any type and the name is compared without regard to case, so "a" takes
    // out A.
    EXPECT_EQ(provider_->RemovePool(-1, Bstr(u"a")), S_OK);
    EXPECT_EQ(provider_->RemovePool(-1, Bstr(u"A")), S_FALSE) << "already gone";

    std::int32_t count = 0;
    std::vector<ComPtr<IConfigObject>> stored = StoredPools(&count);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(stored.size(), 2u) << "\"2\" is deleted";
    // B has moved from "1" to "0" and C from "2" to "1". Equal IDs show that the existing objects
    // were renumbered and not replaced by copies.
    EXPECT_EQ(IdOf(stored[0].Get()), bId);
    EXPECT_EQ(IdOf(stored[1].Get()), cId);
    // The removed object is still readable through the reference kept above, and it carries the
    // deleted mark.
    EXPECT_EQ(Long(aConfig.Get(), kCtkDeletedProperty.data()), 1);

    Variant value;
    // The toolkit object that the client still holds answers that it is gone, even for "Type",
    // which the pool had while it was stored.
    EXPECT_EQ(a->get_Property(Bstr(u"Type"), &value), E_CTK_OBJECT_NOT_FOUND) << "the removed pool is deleted";
    ComPtr<ICtkSwitchboardProviderPool> found;
    EXPECT_EQ(provider_->get_Pool(-1, Bstr(u"a"), found.Put()), E_CTK_OBJECT_NOT_FOUND);
}

TEST_P(ToolkitResourcesTest, PoolAndPoolPropertyFindThePoolByTypeAndName)
{
    ComPtr<ICtkSwitchboardProviderPool> trunk = Add(1, u"Trunk");
    ComPtr<ICtkSwitchboardProviderPool> found;
    // The name exists but the type does not fit, so nothing is found and the pointer stays empty.
    EXPECT_EQ(provider_->get_Pool(5, Bstr(u"Trunk"), found.Put()), E_CTK_OBJECT_NOT_FOUND);
    EXPECT_FALSE(found);
    ASSERT_EQ(provider_->get_Pool(-1, Bstr(u"tRunk"), found.Put()), S_OK);
    EXPECT_EQ(found.Get(), trunk.Get()) << "one object per configuration object";

    Variant nine(Bstr(u"9"));
    // The provider finds the pool and writes the property on it. Reading it back through the pool
    // object obtained earlier shows that both work on the same configuration.
    EXPECT_EQ(provider_->put_PoolProperty(1, Bstr(u"TRUNK"), Bstr(u"Prefix"), &nine), S_OK);
    Variant read;
    EXPECT_EQ(trunk->get_Property(Bstr(u"Prefix"), &read), S_OK);
    EXPECT_EQ(read.Str(), Bstr(u"9"));
    // The value 1 was never written by this test; it comes from template 1 when the pool was
    // added.
    EXPECT_EQ(provider_->get_PoolProperty(-1, Bstr(u"trunk"), Bstr(u"NumberOfRingsBeforeAnswer"), &read), S_OK);
    EXPECT_EQ(read.I4(), 1);

    // The two kinds of failure are kept apart. A pool that cannot be found is reported as
    // E_INVALIDARG, unlike get_Pool, which reports E_CTK_OBJECT_NOT_FOUND. A found pool without
    // the property gives E_CFG_PROPERTY_NOT_FOUND.
    EXPECT_EQ(provider_->get_PoolProperty(2, Bstr(u"Trunk"), Bstr(u"Prefix"), &read), E_INVALIDARG) << "no such pool";
    EXPECT_EQ(provider_->put_PoolProperty(1, Bstr(u"Nope"), Bstr(u"Prefix"), &nine), E_INVALIDARG);
    EXPECT_EQ(provider_->get_PoolProperty(1, Bstr(u"Trunk"), Bstr(u"Missing"), &read), E_CFG_PROPERTY_NOT_FOUND);
}

// The provider keeps what it read of its pools between calls: every lookup still finds the
// first pool of the type and name as the pools are now, across additions (a name the
// template gave included), removals, commits, and a rename committed by another connection.
TEST_P(ToolkitResourcesTest, PoolsAreFoundAsTheyAreAfterEveryChange)
{
    // Turns a lookup into the stored index of the pool it found, -1 when there is none. The index
    // comes from a fresh walk of the configuration and is matched by ID, so a stale answer from
    // the provider shows up as a wrong index or as -2 for a pool that is no longer stored.
    const auto at = [&](std::int32_t type, const char16_t* name) -> std::int32_t {
        ComPtr<ICtkSwitchboardProviderPool> found;
        const HRESULT hr = provider_->get_Pool(type, Bstr(name), found.Put());
        // A miss is valid only as E_CTK_OBJECT_NOT_FOUND. Any other failure is reported, although
        // the caller still receives -1.
        if (hr != S_OK) {
            EXPECT_EQ(hr, E_CTK_OBJECT_NOT_FOUND) << Platform::Utf16ToUtf8(name);
            return -1;
        }
        std::int32_t count = 0;
        const std::vector<ComPtr<IConfigObject>> stored = StoredPools(&count);
        for (std::size_t i = 0; i < stored.size(); ++i)
            if (IdOf(stored[i].Get()) == IdOf(ConfigOf(found.Get()).Get())) return static_cast<std::int32_t>(i);
        ADD_FAILURE() << "the pool found is not stored";
        return -2;
    };
    // Types alternate, so the even numbers get type 1 and the odd ones type 2: Pool0 is type 1 at
    // index 0, Pool11 is type 2 at index 11.
    for (int i = 0; i < 12; ++i) Add(1 + i % 2, Platform::Utf8ToUtf16("Pool" + std::to_string(i)).c_str());
    // "Pool1" with type 1 is a miss because 1 is odd and that pool has type 2. "Pool12" is one
    // past the last pool made.
    const struct {
        std::int32_t type;
        const char16_t* name;
        std::int32_t expected;
    } lookups[] = {
        {1, u"Pool0", 0}, {2, u"POOL1", 1}, {-1, u"pool11", 11}, {1, u"Pool1", -1}, {-1, u"Pool12", -1},
    };
    for (const auto& l : lookups)
        EXPECT_EQ(at(l.type, l.name), l.expected) << Platform::Utf16ToUtf8(l.name) << " type " << l.type;

    // One name under both types: any type finds the first of them.
    Add(1, u"pool1");
    // The addition above was allowed because the existing "Pool1" has type 2. It stands at 12, so
    // a search over any type meets index 1 first, while a search for type 1 passes over that one.
    EXPECT_EQ(at(-1, u"Pool1"), 1);
    EXPECT_EQ(at(1, u"Pool1"), 12);

    // The template names the next pool: it is found by that name, not by the one given.
    ComPtr<IConfigObject> templates, two;
    ASSERT_EQ(GetConfigPropertyObject(ProviderConfig().Get(), u"Templates", templates.Put()), S_OK);
    ASSERT_EQ(GetConfigPropertyObject(templates.Get(), u"2", two.Put()), S_OK);
    ASSERT_EQ(PutConfigPropertyString(two.Get(), u"Name", Bstr(u"FromTemplate")), S_OK);
    Add(2, u"Given");
    // The new pool takes index 13. Whatever the provider remembers has to be the name read back
    // after the template was copied, or this lookup would miss.
    EXPECT_EQ(at(2, u"FromTemplate"), 13);
    EXPECT_EQ(at(-1, u"Given"), -1);

    // A removal moves every pool behind it up.
    EXPECT_EQ(provider_->RemovePool(-1, Bstr(u"Pool1")), S_OK);
    // The removal took the first match, the type 2 pool at index 1. Everything behind it moves
    // down by one number: "pool1" from 12 to 11, Pool3 from 3 to 2 and "FromTemplate" from 13 to
    // 12.
    EXPECT_EQ(at(-1, u"Pool1"), 11) << "the one left, one place up";
    EXPECT_EQ(at(2, u"Pool3"), 2);
    EXPECT_EQ(at(2, u"FromTemplate"), 12);
    // The commit is also what lets the second connection below see these pools at all.
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    EXPECT_EQ(at(1, u"Pool4"), 3) << "a commit of its own keeps what the provider knows";

    // Another connection renames a pool and commits: once this connection's session ends, the
    // pool is found by its new name only.
    {
        ComPtr<ICtkConnection> other;
        // No session is passed, so this connection works apart from connection_ and sees what has
        // been committed.
        ASSERT_EQ(kit_->get_Connection(CM_MODE_READWRITE, nullptr, other.Put()), S_OK);
        ComPtr<ICtkSwitchboardResourceProvider> theirs;
        ASSERT_EQ(GetFirstResourceProvider(other.Get(), theirs.Put()), S_OK);
        Variant renamed(Bstr(u"Renamed"));
        ASSERT_EQ(theirs->put_PoolProperty(1, Bstr(u"Pool4"), Bstr(u"Name"), &renamed), S_OK);
        ASSERT_EQ(other->CommitTransaction(), S_OK);
    }
    // The rollback ends the session of connection_, so its next lookups read the configuration
    // again and meet the committed rename. The same provider_ object is used before and after.
    ASSERT_EQ(connection_->RollbackTransaction(), S_OK);
    EXPECT_EQ(at(-1, u"Pool4"), -1);
    // Pool4 moved to index 3 with the earlier removal. Renaming it changes only the name it is
    // found by, not its place.
    EXPECT_EQ(at(1, u"renamed"), 3);
}

// Each step acts on the pool left by the steps before it.
TEST_P(ToolkitResourcesTest, ResourceNamesAreKeptOnceAndRemovedByPositionOrExactText)
{
    // A single pool serves all the steps, so the expected list of one step is the starting list of
    // the next.
    ComPtr<ICtkSwitchboardProviderPool> pool = Add(1, u"Trunk");
    // Each row holds a call, its argument and the complete list expected afterwards. An I4 is a
    // position and a string is an exact name: position 1 of [B1, B2, B3] removes B2, while "b1"
    // matches nothing. Other types are refused, even an I8 of 0. An array is handled by element:
    // [B4, B1, B5] adds only the two missing names, and [B5, none, B3] still returns S_OK because
    // something was removed.
    const struct {
        const char* what;
        std::function<HRESULT(const Variant*)> call;
        Variant argument;
        HRESULT expected;
        Names after;
    } steps[] = {
        {"add B1", [&](const Variant* v) { return pool->AddResource(v); }, Variant(Bstr(u"B1")), S_OK, {"B1"}},
        {"add B1 again", [&](const Variant* v) { return pool->AddResource(v); }, Variant(Bstr(u"B1")), S_OK, {"B1"}},
        {"add [B2, B3]", [&](const Variant* v) { return pool->AddResource(v); }, Texts({u"B2", u"B3"}), S_OK,
         {"B1", "B2", "B3"}},
        {"add a VT_I4", [&](const Variant* v) { return pool->AddResource(v); }, Variant(std::int32_t{4}), E_INVALIDARG,
         {"B1", "B2", "B3"}},
        {"add a VT_EMPTY", [&](const Variant* v) { return pool->AddResource(v); }, Variant(), E_INVALIDARG,
         {"B1", "B2", "B3"}},
        {"remove position 1", [&](const Variant* v) { return pool->RemoveResource(v); }, Variant(std::int32_t{1}), S_OK,
         {"B1", "B3"}},
        {"remove position 7", [&](const Variant* v) { return pool->RemoveResource(v); }, Variant(std::int32_t{7}),
         S_FALSE, {"B1", "B3"}},
        {"remove position -1", [&](const Variant* v) { return pool->RemoveResource(v); }, Variant(std::int32_t{-1}),
         S_FALSE, {"B1", "B3"}},
        {"remove b1 (other case)", [&](const Variant* v) { return pool->RemoveResource(v); }, Variant(Bstr(u"b1")),
         S_FALSE, {"B1", "B3"}},
        {"remove a VT_I8 position", [&](const Variant* v) { return pool->RemoveResource(v); },
         Variant(std::int64_t{0}), E_INVALIDARG, {"B1", "B3"}},
        {"add [B4, B1, B5]", [&](const Variant* v) { return pool->AddResource(v); }, Texts({u"B4", u"B1", u"B5"}), S_OK,
         {"B1", "B3", "B4", "B5"}},
        {"remove B1", [&](const Variant* v) { return pool->RemoveResource(v); }, Variant(Bstr(u"B1")), S_OK,
         {"B3", "B4", "B5"}},
        {"remove [B5, none, B3]", [&](const Variant* v) { return pool->RemoveResource(v); },
         Texts({u"B5", u"none", u"B3"}), S_OK, {"B4"}},
    };
    // Both views are checked after every step, including the refused ones, so a call that fails
    // halfway or updates only one side is caught at the step that did it.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.call(&step.argument), step.expected);
        EXPECT_EQ(ResourceNames(pool.Get()), step.after);
        EXPECT_EQ(StoredNames(pool.Get()), step.after);
    }
}

TEST_P(ToolkitResourcesTest, PoolListsAreSnapshotsOfOneTypeOrAll)
{
    // Types 1, 2 and 1 make the filter visible: the list for type 1 has to skip B and hold A and
    // C.
    ComPtr<ICtkSwitchboardProviderPool> a = Add(1, u"A"), b = Add(2, u"B"), c = Add(1, u"C");
    ComPtr<ICtkSwitchboardProviderPools> ones, threes;
    ASSERT_EQ(provider_->get_Pools(1, ones.Put()), S_OK);
    // A type that no pool has gives an empty list, not an error.
    ASSERT_EQ(provider_->get_Pools(3, threes.Put()), S_OK);
    ComPtr<IEnumCtkSwitchboardProviderPool> all;
    ASSERT_EQ(provider_->EnumeratePools(-1, all.Put()), S_OK);
    // All three lists were taken before this removal, and everything below is read after it. A
    // list that looked at the configuration again would now miss A.
    EXPECT_EQ(provider_->RemovePool(1, Bstr(u"A")), S_OK) << "later changes reach no snapshot";

    std::int32_t count = -1;
    EXPECT_EQ(threes->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    ComPtr<ICtkSwitchboardProviderPool> item;
    EXPECT_EQ(threes->get_Item(Variant(std::int32_t{0}), item.Put()), DISP_E_BADINDEX);

    EXPECT_EQ(ones->get_Count(&count), S_OK);
    // A and C, although A is no longer a pool of the provider.
    EXPECT_EQ(count, 2);
    ASSERT_EQ(ones->get_Item(Variant(Bstr(u"1")), item.Put()), S_OK) << "the index converts";
    // Position 1 within the snapshot is C, whose stored index was 2 when the list was taken;
    // positions count only the pools of the requested type.
    EXPECT_EQ(item.Get(), c.Get());
    EXPECT_EQ(ones->get_Item(Variant(std::int32_t{2}), item.Put()), DISP_E_BADINDEX);

    // The array has room for one more than exists and starts out null, so the unused fourth entry
    // can be told apart in the clean-up loop.
    ICtkSwitchboardProviderPool* fetched[4] = {};
    Platform::ULONG n = 0;
    // Fewer pools than requested gives S_FALSE, but the three that were there are still delivered
    // and counted.
    EXPECT_EQ(all->Next(4, fetched, &n), S_FALSE);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(fetched[0], a.Get());
    EXPECT_EQ(fetched[1], b.Get());
    EXPECT_EQ(fetched[2], c.Get());
    // Next hands out references that belong to the caller. They are raw pointers here, so they
    // must be released by hand, and the null entry skipped.
    for (ICtkSwitchboardProviderPool* pool : fetched)
        if (pool) pool->Release();
}

TEST_P(ToolkitResourcesTest, TheManagerListsItsProvidersAndTheFirstIsFound)
{
    ComPtr<ICtkSwitchboardResourceManager> manager;
    ASSERT_EQ(switchboard_->get_ResourceManager(manager.Put()), S_OK);
    ComPtr<ICtkSwitchboardResourceProviders> providers;
    ASSERT_EQ(manager->get_ResourceProviders(providers.Put()), S_OK);
    std::int32_t count = 0;
    EXPECT_EQ(providers->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    ComPtr<ICtkSwitchboardResourceProvider> first;
    ASSERT_EQ(providers->get_Item(Variant(std::int32_t{0}), first.Put()), S_OK);
    // Walking down from the manager leads to the same object that GetFirstResourceProvider gave
    // the fixture.
    EXPECT_EQ(first.Get(), provider_.Get());
    EXPECT_EQ(providers->get_Item(Variant(Bstr(u"SoftwareProvider")), first.Put()), DISP_E_BADINDEX)
        << "by position only";
    ComPtr<IEnumCtkSwitchboardResourceProvider> walk;
    EXPECT_EQ(manager->EnumerateResourceProviders(walk.Put()), S_OK);
    Bstr clsid;
    EXPECT_EQ(provider_->get_InfoProviderCLSID(&clsid), S_OK);

    // Both the connection and the place for the result are required.
    EXPECT_EQ(GetFirstResourceProvider(nullptr, first.Put()), E_INVALIDARG);
    EXPECT_EQ(GetFirstResourceProvider(connection_.Get(), nullptr), E_INVALIDARG);
}

TEST_P(ToolkitResourcesTest, WithoutProvidersThereIsNoFirstProvider)
{
    // Deletes the one provider from the list but leaves the list itself in place.
    ComPtr<ICtkConnection> bare = ConnectionWhere(u"ResourceManager\\Providers", u"SoftwareProvider");
    ComPtr<ICtkSwitchboardResourceProvider> none;
    // An empty list is a normal answer, S_FALSE with no object. It differs from a missing
    // "Providers" object, which the next test expects to be an error.
    EXPECT_EQ(GetFirstResourceProvider(bare.Get(), none.Put()), S_FALSE);
    EXPECT_FALSE(none);
}

TEST_P(ToolkitResourcesTest, WhatTheDescriptionLacksFailsOnlyTheMembersThatNeedIt)
{
    // Without "Pools" the provider is still handed out; every member that needs its pools fails.
    {
        ComPtr<ICtkConnection> bare = ConnectionWhere(u"ResourceManager\\Providers\\SoftwareProvider", u"Pools");
        ComPtr<ICtkSwitchboardResourceProvider> provider;
        // The missing "Pools" must not show up yet: getting the provider succeeds, and only the
        // calls below run into it.
        ASSERT_EQ(GetFirstResourceProvider(bare.Get(), provider.Put()), S_OK);
        ComPtr<ICtkSwitchboardProviderPool> pool;
        ComPtr<IEnumCtkSwitchboardProviderPool> walk;
        ComPtr<ICtkSwitchboardProviderPools> list;
        Variant value;
        // The calls are stored and made later in the loop, and they share the variables declared
        // above. The last row is the counterpart: a property of the provider itself is still
        // readable.
        const struct {
            const char* what;
            std::function<HRESULT()> call;
            HRESULT expected;
        } cases[] = {
            {"AddPool", [&] { return provider->AddPool(1, Bstr(u"T"), pool.Put()); }, E_CFG_PROPERTY_NOT_FOUND},
            {"RemovePool", [&] { return provider->RemovePool(-1, Bstr(u"T")); }, E_CFG_PROPERTY_NOT_FOUND},
            {"Pool", [&] { return provider->get_Pool(-1, Bstr(u"T"), pool.Put()); }, E_CFG_PROPERTY_NOT_FOUND},
            {"EnumeratePools", [&] { return provider->EnumeratePools(-1, walk.Put()); }, E_CFG_PROPERTY_NOT_FOUND},
            {"Pools", [&] { return provider->get_Pools(-1, list.Put()); }, E_CFG_PROPERTY_NOT_FOUND},
            {"PoolProperty", [&] { return provider->get_PoolProperty(-1, Bstr(u"T"), Bstr(u"Prefix"), &value); },
             E_CFG_PROPERTY_NOT_FOUND},
            {"Property, which needs no pools", [&] { return provider->get_Property(Bstr(u"InfoProviderCLSID"), &value); },
             S_OK},
        };
        for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    }
    {
        ComPtr<ICtkSwitchboardResourceProvider> provider;
        ComPtr<ICtkConnection> bare = ConnectionWhere(u"ResourceManager\\Providers\\SoftwareProvider", u"Templates");
        ASSERT_EQ(GetFirstResourceProvider(bare.Get(), provider.Put()), S_OK);
        ComPtr<ICtkSwitchboardProviderPool> pool;
        // The pool cannot be filled without a template, so the addition fails. The count read
        // below shows that no half-made pool stays behind.
        EXPECT_EQ(provider->AddPool(1, Bstr(u"T"), pool.Put()), E_CFG_PROPERTY_NOT_FOUND) << "no templates";
        ComPtr<ICtkSwitchboardProviderPools> list;
        ASSERT_EQ(provider->get_Pools(-1, list.Put()), S_OK);
        std::int32_t count = -1;
        EXPECT_EQ(list->get_Count(&count), S_OK);
        EXPECT_EQ(count, 0) << "nothing stored";
    }
    {
        // Here the list of providers is gone altogether, so the search reports the missing
        // property instead of S_FALSE.
        ComPtr<ICtkConnection> bare = ConnectionWhere(u"ResourceManager", u"Providers");
        ComPtr<ICtkSwitchboardResourceProvider> provider;
        EXPECT_EQ(GetFirstResourceProvider(bare.Get(), provider.Put()), E_CFG_PROPERTY_NOT_FOUND);
    }
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
