// Configuration objects, their properties and the collections they hand out, as clients
// of the SettingsStore module see them, on both database backends.
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"
#include "Components/Configuration/StoreData/Props.h"
#include "Platform/Com/Enum.h"

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::S_FALSE;
using Platform::S_OK;

// Objects are written, read back, listed, attached, locked and refused through the module's
// interfaces, and compared with the values a client should get. Most tests get a connection, take
// an object from it and change it, which opens a session whose changes are visible to that
// connection at once and to others after CommitTransaction. Fresh connections are used where the
// committed state counts, because an open session keeps reading its snapshot. One test goes past
// the module and reads the stored text from the database, to hold the two against each other.
// Results that depend on position, such as listings and enumerators, follow the order in which
// properties were first written.
class SettingsStoreObjectTest : public SettingsStoreTest {};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(SettingsStoreObjectTest);

TEST_P(SettingsStoreObjectTest, ValuesComeBackAsTheirStoredKinds)
{
    ComPtr<IConfigConnection> c = Connect();
    ComPtr<IConfigObject> root = Root(c.Get());
    ComPtr<IConfigObject> target;
    // The identity ends in a lower-case letter on purpose; the check on the owner's id further
    // down expects it in upper case.
    ASSERT_EQ(root->CreateObject(Bstr(u"Target"), Bstr(u"Line"), Bstr(u"{11111111-2222-3333-4444-55555555555a}"),
                                 target.Put()),
              S_OK);
    Variant shortValue;
    // A 16-bit integer. The store keeps one integer kind, so it reads back as the 32-bit -7.
    shortValue.SetI2(-7);
    const struct {
        const char16_t* name;
        Variant written;
        // What is read may differ from what was written: the short integer widens, and the null
        // string of the last row comes back as an empty one.
        Variant read;
    } cases[] = {
        {u"Port", Variant(std::int32_t{5}), Variant(std::int32_t{5})},
        {u"Short", shortValue, Variant(std::int32_t{-7})},
        {u"Name", Variant(u"Office"), Variant(u"Office")},
        {u"Empty", Variant(Bstr()), Variant(u"")},
    };
    // Inside this loop c is the current case and hides the connection of the same name.
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.name));
        ASSERT_EQ(root->put_Property(Bstr(c.name), c.written), S_OK);
        EXPECT_EQ(Get(root.Get(), c.name), c.read);
    }
    // A reference reads back as an object of the same connection; names match in any case.
    ASSERT_EQ(root->put_Property(Bstr(u"Owner"), Variant(static_cast<Platform::IDispatch*>(target.Get()))), S_OK);
    // Asked for in upper case although it was written as Owner.
    Variant owner = Get(root.Get(), u"OWNER");
    ASSERT_EQ(owner.Type(), Platform::VT_DISPATCH);
    ComPtr<IConfigObject> ownerObject;
    ASSERT_EQ(owner.Dispatch()->QueryInterface(IID_IConfigObject, ownerObject.PutVoid()), S_OK);
    Bstr id, objectClass;
    ownerObject->get_ID(&id);
    ownerObject->get_Class(&objectClass);
    EXPECT_EQ(id, Bstr(u"{11111111-2222-3333-4444-55555555555A}")) << "identities are upper-cased";
    EXPECT_EQ(objectClass, Bstr(u"Line"));

    // The listing leaves the reserved names out and gives each value's type.
    ComPtr<IConfigProperties> properties;
    ASSERT_EQ(root->get_Properties(properties.Put()), S_OK);
    std::int32_t count = 0;
    properties->get_Count(&count);
    std::vector<std::pair<std::u16string, std::int32_t>> listed;
    // Indexes run from 0 to count - 1 and are passed as integers.
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IConfigProperty> p;
        ASSERT_EQ(properties->get_Item(Variant(i), p.Put()), S_OK);
        Bstr name;
        std::int32_t type = 0;
        p->get_Name(&name);
        p->get_Type(&type);
        listed.emplace_back(name.View(), type);
    }
    // Target comes first because CreateObject stored the reference under the root before the other
    // properties were put. The numbers are variant types: 9 for an object, 3 for a 32-bit integer,
    // 8 for a string, so Short is listed with its widened type.
    EXPECT_EQ(listed, (std::vector<std::pair<std::u16string, std::int32_t>>{
                          {u"Target", 9}, {u"Port", 3}, {u"Short", 3}, {u"Name", 8}, {u"Empty", 8}, {u"Owner", 9}}));
}

// An object with many properties: every one reads back as the stored text of the object's
// version says (its first entry of the name, in any case), while the session writes it, after
// its commit, and after a second session rewrote and removed some of them and committed.
TEST_P(SettingsStoreObjectTest, EveryPropertyOfAWideObjectReadsAsItsStoredText)
{
    constexpr int kProperties = 400;
    // Even numbers give pROP0, pROP2 and so on, odd ones Prop1, Prop3, so the stored names differ
    // in case from the upper-case names asked for later.
    const auto name = [](int i) { return Platform::Utf8ToUtf16((i % 2 ? "Prop" : "pROP") + std::to_string(i)); };
    // The newest committed text of the object, straight from the database.
    const auto storedText = [&](const std::u16string& id) {
        // A connection of its own, outside the module's session, so it can see only what has been
        // committed.
        Platform::Db::Connection db(store_->ConnectString());
        // Each commit adds a version of the object instead of overwriting the old one; the highest
        // stamp picks the newest. At least one committed version must exist, since the first row
        // is read without a check.
        const auto rows = db.Query("SELECT Props FROM CFG_Objects2 WHERE ID = ? ORDER BY CommitStamp DESC LIMIT 1",
                                   {Platform::Utf16ToUtf8(id)});
        return Platform::Utf8ToUtf16(rows[0][0].AsText());
    };
    // Reads every name (and one absent name) through the object, in upper case, and checks it
    // against the text.
    const auto readsAsText = [&](IConfigObject* object, const std::u16string& text, const char* when) {
        SCOPED_TRACE(when);
        // Runs one past the last written number: name(400) was never stored, so every pass also
        // covers a property that is missing.
        for (int i = 0; i <= kProperties; ++i) {
            const std::u16string asked = ConfigStore::UpperCase(name(i));
            const auto inText = ConfigStore::FindProperty(std::u16string_view(text), asked);
            const Variant read = Get(object, asked.c_str());
            if (!inText) {
                EXPECT_EQ(read, Variant::Error(E_CFG_PROPERTY_NOT_FOUND)) << i;
                continue;
            }
            // The letter stored with the value gives its kind. Only integers and strings are
            // written under these names, so everything that is not an integer is compared as a
            // string.
            EXPECT_EQ(read, inText->letter == ConfigStore::kLetterInteger
                                ? Variant(ConfigStore::ParseInteger(inText->value))
                                : Variant(Bstr(inText->value)))
                << i;
        }
    };

    const std::u16string id = MakeCommitted(u"Wide");
    // Starts from the text the commit stored, so whatever it already holds stays in front of the
    // properties added below.
    std::u16string expected = storedText(id); // the text the first session builds
    {
        ComPtr<IConfigConnection> c = Connect();
        ComPtr<IConfigObject> wide = Object(c.Get(), id.c_str());
        for (int i = 0; i < kProperties; ++i) {
            // Every third value is a string, the rest are integers: 0 gives "text pROP0", 1 and 2
            // give the integers 1 and 2. The same write is then repeated on the expected text with
            // the store's own helpers.
            const Variant value = i % 3 ? Variant(std::int32_t{i}) : Variant(Bstr(u"text " + name(i)));
            ASSERT_EQ(wide->put_Property(Bstr(name(i)), value), S_OK);
            if (i % 3)
                ConfigStore::WriteProperty(expected, name(i), ConfigStore::kLetterInteger, ConfigStore::IntegerText(i));
            else
                ConfigStore::WriteProperty(expected, name(i), ConfigStore::kLetterString, u"text " + name(i));
            // Checks after numbers 0, 50, 100 and so on up to 350. Later writes thus change an
            // object that has already been read, and names not yet written must be reported as
            // missing.
            if (i % 50 == 0) readsAsText(wide.Get(), expected, "while writing");
        }
        readsAsText(wide.Get(), expected, "before the commit");
        ASSERT_EQ(c->CommitTransaction(), S_OK);
        // The whole text is compared, so the order of the entries and their kinds must match as
        // well as their values.
        EXPECT_EQ(storedText(id), expected);
        readsAsText(wide.Get(), expected, "after the commit");
    }
    {
        // Read first, so the rewrites and removals change a text already indexed.
        ComPtr<IConfigConnection> c = Connect();
        ComPtr<IConfigObject> wide = Object(c.Get(), id.c_str());
        readsAsText(wide.Get(), expected, "in a new session");
        // Touches every seventh property, 0 to 399, which makes 58. Odd numbers are deleted, so 7
        // disappears, and even ones are rewritten, so 14 becomes -14. Number 42 was a string and
        // turns into the integer -42, which covers a change of kind too.
        for (int i = 0; i < kProperties; i += 7) {
            if (i % 2) {
                ASSERT_EQ(wide->Delete(Bstr(name(i))), S_OK);
                ConfigStore::RemoveProperty(expected, name(i));
            } else {
                ASSERT_EQ(wide->put_Property(Bstr(name(i)), Variant(std::int32_t{-i})), S_OK);
                ConfigStore::WriteProperty(expected, name(i), ConfigStore::kLetterInteger, ConfigStore::IntegerText(-i));
            }
        }
        readsAsText(wide.Get(), expected, "after rewrites and removals");
        ASSERT_EQ(c->CommitTransaction(), S_OK);
        EXPECT_EQ(storedText(id), expected);
        // The commit ended the session, so these reads go through the same object in a new session
        // and must find the same text.
        readsAsText(wide.Get(), expected, "after the second commit");
    }
}

// Writes that are refused, with the code and the state they leave.
TEST_P(SettingsStoreObjectTest, RefusedWritesChangeNothing)
{
    const std::u16string id = MakeCommitted(u"Item");
    using Call = std::function<HRESULT(IConfigObject*)>;
    const struct {
        const char* what;
        std::int32_t mode;
        Call call;
        HRESULT expected;
        // Tells apart refusals that come with a description from those that return a bare code. In
        // the table the invalid arguments and the access denials are described, while the store's
        // own E_CFG codes for refused writes are not.
        bool described; // comes with error information
    } cases[] = {
        {"a value of a type the store cannot keep", CFG_MODE_READWRITE,
         [](IConfigObject* o) { return o->put_Property(Bstr(u"Rate"), Variant(2.5)); }, E_CFG_CANT_MODIFY_PROPERTY, false},
        {"a value that would add a property of its own", CFG_MODE_READWRITE,
         [](IConfigObject* o) { return o->put_Property(Bstr(u"Name"), Variant(u"x^>^<__ProgID^=sEvil.Class")); },
         Platform::E_INVALIDARG, true},
        {"a name holding a separator", CFG_MODE_READWRITE,
         [](IConfigObject* o) { return o->put_Property(Bstr(u"A^=B"), Variant(std::int32_t{1})); },
         Platform::E_INVALIDARG, true},
        {"a descriptor holding a separator", CFG_MODE_READWRITE,
         [](IConfigObject* o) { return o->put_SD(Bstr(u"D:^<x")); }, Platform::E_INVALIDARG, true},
        {"a class holding a separator", CFG_MODE_READWRITE,
         [](IConfigObject* o) {
             ComPtr<IConfigObject> made;
             return o->CreateObject(Bstr(u"Child"), Bstr(u"A^>"), Bstr(), made.Put());
         },
         Platform::E_INVALIDARG, true},
        {"a null name", CFG_MODE_READWRITE,
         [](IConfigObject* o) { return o->put_Property(Bstr(), Variant(std::int32_t{1})); }, Platform::E_INVALIDARG, true},
        {"a property written on a read-only connection", CFG_MODE_READONLY,
         [](IConfigObject* o) { return o->put_Property(Bstr(u"Port"), Variant(std::int32_t{1})); },
         E_CFG_CANT_MODIFY_PROPERTY, false},
        {"an object made on a read-only connection", CFG_MODE_READONLY,
         [](IConfigObject* o) {
             ComPtr<IConfigObject> made;
             return o->CreateObject(Bstr(u"Child"), Bstr(u"Line"), Bstr(), made.Put());
         },
         E_CFG_CANT_CREATE_OBJECT, false},
        {"a delete on a read-only connection", CFG_MODE_READONLY,
         [](IConfigObject* o) { return o->Delete(Bstr(u"__objectclass")); }, E_CFG_CANT_DELETE_PROPERTY, false},
        {"a descriptor on a read-only connection", CFG_MODE_READONLY,
         [](IConfigObject* o) { return o->put_SD(Bstr(u"D:")); }, E_CFG_CANT_SET_SD, false},
        {"a lock on a read-only connection", CFG_MODE_READONLY, [](IConfigObject* o) { return o->Lock(); },
         Platform::E_ACCESSDENIED, true},
        {"an unlock on a read-only connection", CFG_MODE_READONLY, [](IConfigObject* o) { return o->Unlock(); },
         Platform::E_ACCESSDENIED, true},
        {"removing every property on a read-only connection", CFG_MODE_READONLY,
         [](IConfigObject* o) { return o->RemoveAllProperties(); }, Platform::E_ACCESSDENIED, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IConfigConnection> connection = Connect(c.mode);
        ComPtr<IConfigObject> object = Object(connection.Get(), id.c_str());
        // Clears error information left by an earlier call, so that a description found afterwards
        // can only come from the call under test.
        Platform::SetErrorInfo(0, nullptr);
        EXPECT_EQ(c.call(object.Get()), c.expected);
        EXPECT_EQ(!ErrorDescription().IsNull(), c.described);
        // A refused write must not spoil the session: the commit still succeeds, and with nothing
        // pending it stores nothing.
        EXPECT_EQ(connection->CommitTransaction(), S_OK);
        // Read through a new connection, so this is the committed state. The class is the property
        // that one of the cases tries to delete.
        EXPECT_EQ(Get(Object(Connect().Get(), id.c_str()).Get(), u"__objectclass"), Variant(u"Item"));
    }
    EXPECT_EQ(VersionRows(), 3) << "the root twice and the item once: no refused write reached the table";
}

TEST_P(SettingsStoreObjectTest, ObjectsWithoutTheirPropertiesOrVersions)
{
    ComPtr<IConfigConnection> c = Connect();
    ComPtr<IConfigObject> root = Root(c.Get());
    // Starts with a text of its own so that the empty class expected below must have been written
    // by the call.
    Bstr text(u"unset");
    EXPECT_EQ(root->get_Class(&text), S_OK);
    EXPECT_EQ(text, Bstr(u"")) << "an object without a class has the empty class";
    // A missing descriptor is an error, unlike a missing class, which is answered with S_OK and an
    // empty text.
    EXPECT_EQ(root->get_SD(&text), E_CFG_PROPERTY_NOT_FOUND);
    EXPECT_EQ(ErrorDescription(), Bstr(u"Configuration property not found"));
    EXPECT_EQ(Get(root.Get(), u"Missing"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND));

    // An identity nobody stored: only what needs no version works.
    ComPtr<IConfigObject> ghost = Object(c.Get(), u"{0000000A-0000-0000-0000-000000000000}");
    Bstr id;
    EXPECT_EQ(ghost->get_ID(&id), S_OK);
    EXPECT_EQ(ghost->get_Class(&text), E_CFG_OBJECT_NOT_FOUND);
    EXPECT_EQ(ErrorDescription(), Bstr(u"Configuration object not found"));
    ComPtr<IConfigIdentities> parents;
    // An unknown object gives an empty collection of parents, not an error.
    EXPECT_EQ(ghost->get_Parents(parents.Put()), S_OK);
    EXPECT_TRUE(Ids(parents.Get()).empty());

    // An empty identity is the root; a lower-case one finds the object. (A new session: the
    // one above began before the item was committed.)
    const std::u16string item = MakeCommitted(u"Item", u"Trunk");
    ASSERT_EQ(c->RollbackTransaction(), S_OK);
    std::u16string lower = item;
    // Adds 32 to the letters A to Z only, so that A (65) becomes a (97); digits, braces and dashes
    // stay as they are.
    for (char16_t& ch : lower) ch = ch >= u'A' && ch <= u'Z' ? ch + 32 : ch;
    EXPECT_EQ(Get(Object(c.Get(), lower.c_str()).Get(), u"__objectclass"), Variant(u"Trunk"));
    ComPtr<IConfigObject> empty = Object(c.Get(), u"");
    empty->get_ID(&id);
    EXPECT_EQ(id, Bstr(u"{00000000-0000-0000-0000-000000000000}"));
}

TEST_P(SettingsStoreObjectTest, CreateObjectAttachesAnExistingObjectUnchanged)
{
    const std::u16string item = MakeCommitted(u"Item", u"Trunk");
    ComPtr<IConfigConnection> c = Connect();
    ComPtr<IConfigObject> existing = Object(c.Get(), item.c_str());
    // Left uncommitted, so that the attach below meets an object with a pending change in the same
    // session.
    ASSERT_EQ(existing->put_Property(Bstr(u"Port"), Variant(std::int32_t{7})), S_OK);
    ComPtr<IConfigObject> made;
    ASSERT_EQ(Root(c.Get())->CreateObject(Bstr(u"Again"), Bstr(u""), Bstr(item), made.Put()), S_OK);
    // Read through the second object for the same identity: both show the session's pending state,
    // including the 7 written through the first one.
    EXPECT_EQ(Get(made.Get(), u"Port"), Variant(std::int32_t{7})) << "its properties stay";
    EXPECT_EQ(Get(made.Get(), u"__objectclass"), Variant(u"Trunk")) << "an empty class leaves the class alone";
    ASSERT_EQ(Root(c.Get())->CreateObject(Bstr(u"Third"), Bstr(u"Line"), Bstr(item), made.Put()), S_OK);
    EXPECT_EQ(Get(made.Get(), u"__objectclass"), Variant(u"Line")) << "a class given replaces it";
    ASSERT_EQ(c->CommitTransaction(), S_OK);

    ComPtr<IConfigIdentities> parents;
    ASSERT_EQ(Object(Connect().Get(), item.c_str())->get_Parents(parents.Put()), S_OK);
    // The root now refers to the item under three names, Item, Again and Third, yet it is listed
    // once: parents are counted by object, not by reference.
    EXPECT_EQ(Ids(parents.Get()), (std::vector<std::u16string>{u"{00000000-0000-0000-0000-000000000000}"}));
}

TEST_P(SettingsStoreObjectTest, RemoveAllPropertiesKeepsClassAndDescriptor)
{
    ComPtr<IConfigConnection> c = Connect();
    ComPtr<IConfigObject> made;
    ASSERT_EQ(Root(c.Get())->CreateObject(Bstr(u"Item"), Bstr(u"A"), Bstr(), made.Put()), S_OK);
    ASSERT_EQ(made->put_Property(Bstr(u"X"), Variant(std::int32_t{1})), S_OK);
    // The descriptor is put between X and Z, so removing the ordinary properties has to step over
    // a reserved entry in the middle and cannot just cut off the end.
    ASSERT_EQ(made->put_SD(Bstr(u"D")), S_OK);
    ASSERT_EQ(made->put_Property(Bstr(u"Z"), Variant(u"")), S_OK);
    ASSERT_EQ(made->RemoveAllProperties(), S_OK);
    ComPtr<IConfigProperties> properties;
    ASSERT_EQ(made->get_Properties(properties.Put()), S_OK);
    std::int32_t count = -1;
    properties->get_Count(&count);
    // The listing leaves out reserved names, so it counts 0 although the class and the descriptor
    // are still there, as the checks below show.
    EXPECT_EQ(count, 0);
    Bstr sd;
    EXPECT_EQ(made->get_SD(&sd), S_OK);
    EXPECT_EQ(sd, Bstr(u"D"));
    EXPECT_EQ(Get(made.Get(), u"__objectclass"), Variant(u"A"));
}

TEST_P(SettingsStoreObjectTest, CollectionsAndEnumerator)
{
    ComPtr<IConfigConnection> c = Connect();
    ComPtr<IConfigObject> root = Root(c.Get());
    // Each property holds its own name as its value and gives the four entries, in the order A to
    // D, that the index and enumerator checks count on.
    for (const char16_t* name : {u"A", u"B", u"C", u"D"})
        ASSERT_EQ(root->put_Property(Bstr(name), Variant(name)), S_OK);

    ComPtr<IConfigProperties> properties;
    ASSERT_EQ(root->get_Properties(properties.Put()), S_OK);
    ComPtr<IConfigProperty> p;
    EXPECT_EQ(properties->get_Item(Variant(u"A"), p.Put()), Platform::E_NOTIMPL) << "names are not accepted";
    // With four properties the valid indexes are 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(properties->get_Item(Variant(std::int32_t{4}), p.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(properties->get_Item(Variant(std::int32_t{-1}), p.Put()), Platform::E_INVALIDARG);
    // None of the failed calls may leave a pointer behind.
    EXPECT_FALSE(p);

    ComPtr<IEnumConfigProperty> e;
    ASSERT_EQ(root->EnumerateProperties(e.Put()), S_OK);
    IConfigProperty* items[5] = {};
    std::uint32_t fetched = 99;
    // Asking for no items is refused as an invalid argument, not answered as an empty success.
    EXPECT_EQ(e->Next(0, items, &fetched), Platform::E_INVALIDARG);
    ASSERT_EQ(e->Next(1, items, &fetched), S_OK);
    // Next hands over a reference of its own with each item. Attach takes that reference without
    // adding another, so the item is released exactly once.
    ComPtr<IConfigProperty> first = ComPtr<IConfigProperty>::Attach(items[0]);
    ComPtr<IEnumConfigProperty> clone;
    // Taken after one item was fetched, so the clone stands behind A. Moving the original on does
    // not move it, and its skip of 3 goes from 1 to 4, exactly the end.
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    ASSERT_EQ(e->Next(5, items, &fetched), S_FALSE) << "5 asked, 3 left";
    EXPECT_EQ(fetched, 3u);
    std::vector<Bstr> names;
    for (std::uint32_t i = 0; i < fetched; ++i) {
        ComPtr<IConfigProperty> taken = ComPtr<IConfigProperty>::Attach(items[i]);
        names.emplace_back();
        taken->get_Name(&names.back());
    }
    EXPECT_EQ(names, (std::vector<Bstr>{Bstr(u"B"), Bstr(u"C"), Bstr(u"D")}));
    EXPECT_EQ(clone->Skip(3), S_OK) << "a skip that lands on the end";
    EXPECT_EQ(clone->Reset(), S_OK);
    // Five from the start is more than the four there are. The clone is left at the end, so the
    // Next that follows has nothing to give.
    EXPECT_EQ(clone->Skip(5), S_FALSE) << "a skip past the end";
    EXPECT_EQ(clone->Next(1, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    // The slot still held the pointer from the earlier fetch, whose reference has since been
    // released. Next must overwrite it with null even when it fetches nothing.
    EXPECT_EQ(items[0], nullptr);

    // Snapshots: a change after the listing does not show in it.
    ASSERT_EQ(root->put_Property(Bstr(u"E"), Variant(u"E")), S_OK);
    std::int32_t count = 0;
    properties->get_Count(&count);
    EXPECT_EQ(count, 4);
}

TEST_P(SettingsStoreObjectTest, IdentityCollectionsCompareExactly)
{
    // The new object is attached under the root, which makes the root its one parent.
    const std::u16string item = MakeCommitted(u"Item");
    ComPtr<IConfigIdentities> parents;
    ASSERT_EQ(Object(Connect().Get(), item.c_str())->get_Parents(parents.Put()), S_OK);
    Platform::VARIANT_BOOL exists = 0;
    EXPECT_EQ(parents->Exists(Bstr(u"{00000000-0000-0000-0000-000000000000}"), &exists), S_OK);
    EXPECT_EQ(exists, Platform::VARIANT_TRUE);
    const struct {
        // Index 0 is the only valid one here. A string is not converted to a number, so "0" is
        // turned down with E_NOTIMPL and not taken as the first entry.
        Variant index;
        HRESULT expected;
    } items[] = {{Variant(std::int32_t{0}), S_OK},
                 {Variant(std::int32_t{1}), Platform::E_INVALIDARG},
                 {Variant(u"0"), Platform::E_NOTIMPL}};
    for (const auto& c : items) {
        Bstr id;
        EXPECT_EQ(parents->get_Item(c.index, &id), c.expected);
    }
    ComPtr<Platform::IUnknown> all;
    ASSERT_EQ(parents->get__NewEnum(all.Put()), S_OK);
    // The collection hands out a plain IUnknown, which has to be asked for the variant enumerator
    // before it can be walked.
    ComPtr<Platform::IEnumVARIANT> e = all.As<Platform::IEnumVARIANT>();
    Variant v;
    // The fetched count may be left null here, where one item is asked for. The identity arrives
    // as a string variant.
    ASSERT_EQ(e->Next(1, &v, nullptr), S_OK);
    EXPECT_EQ(v, Variant(u"{00000000-0000-0000-0000-000000000000}"));
}

TEST_P(SettingsStoreObjectTest, LocksAndTheirOwners)
{
    const std::u16string item = MakeCommitted(u"Item");
    // The name given on connecting is the one get_LockOwner reports to others later.
    ComPtr<IConfigConnection> editor = Connect(CFG_MODE_READWRITE, u"Editor");
    ComPtr<IConfigConnection> other = Connect(CFG_MODE_READWRITE, u"Other");
    Bstr owner(u"unset");
    // S_FALSE means nobody holds the lock. The owner is still written, as an empty text in place
    // of the initial one.
    EXPECT_EQ(Object(other.Get(), item.c_str())->get_LockOwner(&owner), S_FALSE);
    EXPECT_EQ(owner, Bstr(u""));

    // The object is a temporary and is gone after this statement, but the lock stays: it belongs
    // to the session and not to the object it was taken through.
    ASSERT_EQ(Object(editor.Get(), item.c_str())->Lock(), S_OK);
    EXPECT_EQ(Object(other.Get(), item.c_str())->get_LockOwner(&owner), S_OK);
    EXPECT_EQ(owner, Bstr(u"Editor"));
    EXPECT_EQ(Object(other.Get(), item.c_str())->Lock(), E_CFG_OBJECT_ALREADY_LOCKED);
    EXPECT_EQ(ErrorDescription(), Bstr(u"Configuration object is locked by another session"));
    // A lock refuses nothing: the other connection changes and commits the object all the same.
    ASSERT_EQ(Object(other.Get(), item.c_str())->put_Property(Bstr(u"Port"), Variant(std::int32_t{1})), S_OK);
    EXPECT_EQ(other->CommitTransaction(), S_OK);

    // The lock ends with the session that holds it.
    ASSERT_EQ(editor->RollbackTransaction(), S_OK);
    // The same request was refused above while the editor's session was open; its rollback has
    // freed the lock.
    EXPECT_EQ(Object(other.Get(), item.c_str())->Lock(), S_OK);
}

TEST_P(SettingsStoreObjectTest, LocalMembersPassIdentitiesAsGuids)
{
    const std::u16string first = MakeCommitted(u"First"), second = MakeCommitted(u"Second");
    Platform::GUID firstId{}, secondId{};
    ASSERT_EQ(Platform::GuidFromString(first, &firstId), S_OK);
    ASSERT_EQ(Platform::GuidFromString(second, &secondId), S_OK);
    ComPtr<IConfigConnection> editor = Connect(CFG_MODE_READWRITE, u"Editor");
    ComPtr<IConfigConnection> other = Connect(CFG_MODE_READWRITE, u"Other");

    // _GetID: the identity as a GUID; no GUID for an identity that is not one.
    struct IdCase {
        const char16_t* identity;
        bool converts;
    };
    // Any text is accepted as an identity when the object is asked for; only its conversion to a
    // GUID fails, so the second case must return an error from _GetID.
    for (const IdCase& c : {IdCase{first.c_str(), true}, IdCase{u"NOT-A-GUID", false}}) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.identity));
        Platform::GUID id{};
        HRESULT hr = Object(editor.Get(), c.identity)->_GetID(&id);
        EXPECT_EQ(Platform::SUCCEEDED(hr), c.converts);
        if (c.converts)
            EXPECT_EQ(id, firstId);
    }
    EXPECT_EQ(Root(editor.Get())->_GetID(nullptr), Platform::E_INVALIDARG);

    // LockObjects: in order; the first failure is returned and the locks before it stay.
    ASSERT_EQ(Object(other.Get(), second.c_str())->Lock(), S_OK);
    const Platform::GUID three[] = {firstId, secondId, Platform::GUID_NULL};
    // The first identity is locked, the second is refused, and the call returns with that code.
    // The first stays locked for Editor, as the owner check below shows.
    EXPECT_EQ(editor->LockObjects(3, three), E_CFG_OBJECT_ALREADY_LOCKED);
    Bstr owner;
    EXPECT_EQ(Object(other.Get(), first.c_str())->get_LockOwner(&owner), S_OK);
    EXPECT_EQ(owner, Bstr(u"Editor"));

    // GetItems: from `begin`, at most `count` and not past the end; S_FALSE when fewer.
    ComPtr<IConfigObject> parent;
    // The identity given is that of the second object, so this attaches it under another name and
    // makes no new one.
    ASSERT_EQ(Root(editor.Get())->CreateObject(Bstr(u"Parent"), Bstr(u"Item"), Bstr(second), parent.Put()), S_OK);
    // A reference makes the holder a parent: with this property the second object joins the root
    // among the parents of the first.
    ASSERT_EQ(parent->put_Property(Bstr(u"Ref"), Variant(static_cast<Platform::IDispatch*>(
                                                     Object(editor.Get(), first.c_str()).Get()))),
              S_OK);
    // Goes through although the other connection still holds a lock on the second object. The
    // parents are then read through a new connection, which sees the committed references.
    ASSERT_EQ(editor->CommitTransaction(), S_OK);
    ComPtr<IConfigIdentities> parents; // of First: the root and Second
    ASSERT_EQ(Object(Connect().Get(), first.c_str())->get_Parents(parents.Put()), S_OK);
    const std::vector<std::u16string> listed = Ids(parents.Get());
    // The cases below are written for exactly two parents, and the loop indexes this list, so any
    // other size stops the test.
    ASSERT_EQ(listed.size(), 2u);
    struct ItemsCase {
        std::int32_t begin, count;
        HRESULT expected;
        std::int32_t fetched;
    };
    // With two entries, {1, 3} finds one left and returns S_FALSE with 1, and {2, 1} starts right
    // at the end and returns S_FALSE with 0. Neither counts as an error.
    const ItemsCase cases[] = {{0, 2, S_OK, 2}, {1, 1, S_OK, 1}, {1, 3, S_FALSE, 1}, {2, 1, S_FALSE, 0}};
    for (const ItemsCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.begin) + "+" + std::to_string(c.count));
        // The slots are filled with the first object's own identity, which is not among its
        // parents, so an untouched slot can be recognised. Four slots leave room to look behind
        // the two that can be fetched at most.
        std::vector<Platform::GUID> ids(4, firstId);
        std::int32_t fetched = -1;
        EXPECT_EQ(parents->GetItems(c.begin, c.count, ids.data(), &fetched), c.expected);
        EXPECT_EQ(fetched, c.fetched);
        for (std::int32_t i = 0; i < fetched; ++i) {
            Platform::GUID expected{};
            // The text listing of the same collection serves as the reference: entry i of the
            // result must be entry begin + i of the list.
            Platform::GuidFromString(listed[static_cast<std::size_t>(c.begin + i)], &expected);
            EXPECT_EQ(ids[static_cast<std::size_t>(i)], expected);
        }
        EXPECT_EQ(ids[static_cast<std::size_t>(fetched)], firstId) << "nothing is written past what was fetched";
    }
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
