// Toolkit objects over a store on SQLite: what Identity, ConfigObject and loading answer in
// each state, one toolkit object per configuration object and class, references to the
// null object and to missing properties, the properties a new object records, interface
// maps and error-info answers, and objects that outlive their connection.
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkGenericClasses.h"
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"

#include <functional>
#include <ostream>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::S_FALSE;
using Platform::S_OK;

// Tests toolkit objects from two sides: through the interfaces a client holds, and through the
// implementation objects behind them, which allow states to be forced and checked. SetUp seeds the
// store over a separate connection and commits, so the connections that tests open later find the
// same objects. Implementation methods report failure by throwing, and Raised turns that into an
// HRESULT that can be compared like an interface answer. Raw implementation pointers are used only
// while a test also holds a reference to the same object.
constexpr HRESULT kNotFound = E_CTK_OBJECT_NOT_FOUND;

// The thread's error description without the line break a message table may end it with.
std::string Description()
{
    return ErrorDescription().Utf8();
}

// A store with the null object, the toolkit's root class and short forms of its calls.
class ToolkitObjectsTest : public SettingsStoreTest {
protected:
    void SetUp() override
    {
        SettingsStoreTest::SetUp();
        ComPtr<IConfigConnection> setup = Connect();
        ComPtr<IConfigObject> made;
        // Unlike the two objects below, this one is created under a fixed ID, the one by which the
        // toolkit recognises a reference to nothing.
        ASSERT_EQ(Root(setup.Get())->CreateObject(Bstr(u"NullObject"), Bstr(u"Item"), Bstr(kCtkNullObjectId), made.Put()), S_OK);
        ASSERT_EQ(Root(setup.Get())->CreateObject(Bstr(u"Thing"), Bstr(u"KVPair"), Bstr(), made.Put()), S_OK);
        // The ID must be read here, because the next call reuses made for another object.
        ASSERT_EQ(made->get_ID(&thingId_), S_OK);
        ASSERT_EQ(Root(setup.Get())->CreateObject(Bstr(u"Other"), Bstr(u"KVPair"), Bstr(), made.Put()), S_OK);
        // Without the commit, the connections opened by the tests would not see these objects.
        ASSERT_EQ(setup->CommitTransaction(), S_OK);
        kit_ = CSettingsKit::Make();
    }

    // Each call makes a new connection with its own session and its own registry of toolkit
    // objects, so two calls give two independent clients.
    ComPtr<ICtkConnection> Open()
    {
        ComPtr<ICtkConnection> connection;
        EXPECT_EQ(kit_->get_Connection(CM_MODE_READWRITE, nullptr, connection.Put()), S_OK);
        return connection;
    }
    // The downcast holds only for connections made by this toolkit in the same process, which is
    // what Open returns.
    static CtkConnection& Core(ICtkConnection* connection) { return static_cast<CtkConnection&>(*CtkCoreOf(connection)); }
    // The toolkit object of a property of the root.
    static ComPtr<ICtkObject> FromRoot(ICtkConnection* connection, const char16_t* name, CCtkObjectBase** core = nullptr)
    {
        CtkConnection& c = Core(connection);
        // The null class accepts whatever toolkit class fits the stored object. The raw pointer
        // put into core adds no reference, so the caller must keep the returned one for as long as
        // it uses core.
        return c.GetCtkObjectFromProperty(c.Config(), name, nullptr, core);
    }
    // Runs the call inside the same kind of boundary that turns exceptions into result codes for
    // COM callers, and leaves the error description ready to be read.
    static HRESULT Raised(const std::function<void()>& call)
    {
        return Platform::ComBoundary(call);
    }

    ComPtr<CSettingsKit> kit_;
    Bstr thingId_;
};
INSTANTIATE_TEST_SUITE_P(Sqlite, ToolkitObjectsTest, ::testing::Values(Backend::Sqlite), BackendName);

struct StateCase {
    const char* name;
    // Brings the object of "Thing" (or a new one) into the state; returns it.
    std::function<CCtkObjectBase*(ICtkConnection*, ComPtr<ICtkObject>&)> enter;
    HRESULT identity;
    HRESULT configObject;
    HRESULT ensureLoaded;
    // Compared last, after EnsureLoaded has run, so an unloaded object that loads again counts as
    // valid.
    bool validAfter;
};

TEST_P(ToolkitObjectsTest, WhatEachStateAnswers)
{
    // The rows share one store, so their order matters. The deleting row never commits and its
    // connection is dropped, which leaves Thing for the next row. The last row does commit its
    // deletion mark, and a row placed after it would no longer find a live Thing.
    const StateCase cases[] = {
        {"created",
         [](ICtkConnection* c, ComPtr<ICtkObject>& o) {
             CCtkObjectBase* core = nullptr;
             // The new toolkit object has no configuration object behind it yet, so there is no
             // identity to give and nothing to load.
             o = Core(c).NewCtkObject(g_ctkKVPairClass, &core);
             return core;
         },
         kNotFound, kNotFound, kNotFound, false},
        {"loaded",
         [](ICtkConnection* c, ComPtr<ICtkObject>& o) {
             CCtkObjectBase* core = nullptr;
             o = FromRoot(c, u"Thing", &core);
             return core;
         },
         S_OK, S_OK, S_OK, true},
        {"unloaded",
         [](ICtkConnection* c, ComPtr<ICtkObject>& o) {
             CCtkObjectBase* core = nullptr;
             o = FromRoot(c, u"Thing", &core);
             // Drops the loaded state but not the link to the configuration object, so the
             // identity is still known and EnsureLoaded can read the object again.
             Core(c).InvalidateAll();
             EXPECT_FALSE(core->IsValid());
             return core;
         },
         S_OK, S_OK, S_OK, true},
        {"deleted",
         [](ICtkConnection* c, ComPtr<ICtkObject>& o) {
             CCtkObjectBase* core = nullptr;
             o = FromRoot(c, u"Thing", &core);
             Core(c).DeleteCtkObject(core, nullptr);
             return core;
         },
         kNotFound, kNotFound, kNotFound, false},
        {"marked deleted by another session, then reloaded",
         [this](ICtkConnection* c, ComPtr<ICtkObject>& o) {
             CCtkObjectBase* core = nullptr;
             o = FromRoot(c, u"Thing", &core);
             ComPtr<IConfigConnection> other = Connect();
             // The mark is set by another session, so this connection learns of it only after the
             // commit, the refresh and the invalidation, in that order. Identity and ConfigObject
             // still answer from the object already held; only EnsureLoaded reads the mark and
             // fails.
             EXPECT_EQ(PutConfigPropertyLong(Object(other.Get(), thingId_.Str().c_str()).Get(), u"__DELETED__", 1), S_OK);
             EXPECT_EQ(other->CommitTransaction(), S_OK);
             EXPECT_EQ(c->Refresh(), S_OK) << "a new transaction sees the other session's commit";
             Core(c).InvalidateAll();
             return core;
         },
         S_OK, S_OK, kNotFound, false},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<ICtkConnection> connection = Open();
        ComPtr<ICtkObject> object;
        // The reference in object keeps core alive for the rest of the iteration.
        CCtkObjectBase* core = c.enter(connection.Get(), object);
        Bstr id;
        EXPECT_EQ(object->get_Identity(&id), c.identity);
        if (c.identity == S_OK) EXPECT_EQ(id, thingId_);
        ComPtr<Platform::IUnknown> config;
        EXPECT_EQ(object->get_ConfigObject(config.Put()), c.configObject);
        // The out pointer must agree with the result: set on success, null on failure.
        EXPECT_EQ(config != nullptr, c.configObject == S_OK);
        EXPECT_EQ(Raised([&] { core->EnsureLoaded(); }), c.ensureLoaded);
        if (c.ensureLoaded == kNotFound)
            EXPECT_EQ(Description(), "Configuration object not found or has been deleted.");
        EXPECT_EQ(core->IsValid(), c.validAfter);
    }
}

TEST_P(ToolkitObjectsTest, DeletingMarksTheConfigurationObject)
{
    ComPtr<ICtkConnection> connection = Open();
    CCtkObjectBase* core = nullptr;
    ComPtr<ICtkObject> thing = FromRoot(connection.Get(), u"Thing", &core);
    // Here the deletion is given the configuration object and no toolkit object, the reverse of
    // the deleted state above. The toolkit object must still learn of it, as Exists shows.
    Core(connection.Get()).DeleteCtkObject(nullptr, core->Config());
    // Deleting sets a mark and does not remove the object, so its properties can still be read
    // afterwards.
    EXPECT_EQ(Get(core->Config(), u"__DELETED__"), Variant(std::int32_t{1}));
    EXPECT_FALSE(core->Exists());
}

TEST_P(ToolkitObjectsTest, OneToolkitObjectPerConfigurationObjectAndConnection)
{
    ComPtr<ICtkConnection> first = Open(), second = Open();
    ComPtr<ICtkObject> a = FromRoot(first.Get(), u"Thing");
    // Comparing pointers proves identity: a second lookup by name, and the lookup by ID below,
    // must return the registered object and not an equal copy.
    EXPECT_EQ(FromRoot(first.Get(), u"Thing"), a);
    EXPECT_EQ(Core(first.Get()).GetCtkObjectById(thingId_.View(), &g_ctkKVPairClass), a);
    EXPECT_NE(FromRoot(second.Get(), u"Thing"), a) << "each connection has its own registry";

    CtkConnection& c = Core(first.Get());
    // Thing is already registered as a key-value pair, so asking for it as an enumeration breaks
    // the class check.
    EXPECT_EQ(Raised([&] { c.GetCtkObjectFromProperty(c.Config(), u"Thing", &g_ctkEnumerationClass); }),
              Platform::E_FAIL);
    // The description quotes the condition word for word, so rewording that check in the toolkit
    // also changes this text.
    EXPECT_EQ(Description(), "Assertion failed - pClass==NULL || (spCtkObject->GetClass() == pClass)");
}

TEST_P(ToolkitObjectsTest, AConfigurationClassWithoutAToolkitClassCannotBeResolved)
{
    ComPtr<ICtkConnection> connection = Open();
    // NullObject has the configuration class Item, for which no toolkit class is found. The code
    // is the same E_FAIL as for a class mismatch, and only the empty description tells the two
    // apart.
    EXPECT_EQ(Raised([&] { FromRoot(connection.Get(), u"NullObject"); }), Platform::E_FAIL);
    EXPECT_EQ(ErrorDescription(), Bstr()) << "no text of the toolkit's";
}

TEST_P(ToolkitObjectsTest, References)
{
    ComPtr<ICtkConnection> connection = Open();
    CCtkObjectBase* thing = nullptr;
    ComPtr<ICtkObject> keep = FromRoot(connection.Get(), u"Thing", &thing);
    ComPtr<ICtkObject> other = FromRoot(connection.Get(), u"Other");
    ComPtr<ICtkObject> target;

    EXPECT_EQ(thing->GetReference(u"Ref", target.Put()), S_FALSE) << "missing: not set";
    EXPECT_FALSE(target);

    // A missing property and a reference to the null object both read as S_FALSE with no target.
    // They differ only in the store, where the second keeps a property of object type, so the raw
    // property is checked as well.
    thing->PutNullReference(u"Ref");
    EXPECT_EQ(thing->GetReference(u"Ref", target.Put()), S_FALSE) << "the null object: explicitly none";
    EXPECT_FALSE(target);
    EXPECT_EQ(Get(thing->Config(), u"Ref").Type(), Platform::VT_DISPATCH) << "the property stays";

    thing->PutReference(u"Ref", other.Get());
    EXPECT_EQ(thing->GetReference(u"Ref", target.Put()), S_OK);
    EXPECT_EQ(target, other) << "the registry's object";

    // Passing null is not the same as PutNullReference: it deletes the property and brings back
    // the missing state.
    thing->PutReference(u"Ref", nullptr);
    EXPECT_EQ(Get(thing->Config(), u"Ref"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND)) << "null removes the property";
    // Removing it again answers what the store's Delete answers for a missing property.
    const HRESULT storeAnswer = thing->Config()->Delete(Bstr(u"Ref"));
    // The expected code is taken from the store one line earlier and not written out, so the test
    // asks only that the toolkit passes the store's answer on.
    EXPECT_EQ(Raised([&] { thing->PutReference(u"Ref", nullptr); }), storeAnswer);
}

TEST_P(ToolkitObjectsTest, ANewObjectRecordsItsClassProgIdFirst)
{
    ComPtr<ICtkConnection> connection = Open();
    CtkConnection& c = Core(connection.Get());
    CCtkObjectBase* made = nullptr;
    // Creates the configuration object under the root and the toolkit object for it in one step;
    // made gives access to the stored side.
    ComPtr<ICtkObject> object = c.CreateCtkObject(c.Config(), u"Made", g_ctkListClass, &made);
    Bstr objectClass;
    ASSERT_EQ(made->Config()->get_Class(&objectClass), S_OK);
    EXPECT_EQ(objectClass, Bstr(u"List"));

    ComPtr<IEnumConfigProperty> properties;
    ASSERT_EQ(made->Config()->EnumerateProperties(properties.Put()), S_OK);
    std::vector<std::pair<std::u16string, Variant>> seen;
    ComPtr<IConfigProperty> p;
    Platform::ULONG fetched = 0;
    while (properties->Next(1, p.Put(), &fetched) == S_OK) {
        Bstr name;
        Variant value;
        p->get_Name(&name);
        p->get_Value(&value);
        // Properties are collected in the order the store lists them, so the comparison below
        // fails on a changed order or an extra property as well as on a wrong value.
        seen.emplace_back(name.Str(), value);
    }
    const std::vector<std::pair<std::u16string, Variant>> expected = {
        {u"__HostProcess", Variant(u"Switchboard")},
        {u"__ProgID", Variant(u"KELvo.ORB.Value.List")},
        {u"List", Variant(u"")},
    };
    EXPECT_EQ(seen, expected);
    // A lookup by property name returns the object from the creation, so creating it must have
    // registered it.
    EXPECT_EQ(FromRoot(connection.Get(), u"Made"), object) << "registered under its new identity";
}

// One kind of object with its expected answers: own is the interface that IDispatch must lead to,
// and the two flags say whether error info is offered at all and whether it also covers
// ICtkObject.
struct MapCase {
    const char* name;
    std::function<ComPtr<Platform::IUnknown>(ICtkConnection*, CSettingsKit*)> make;
    Platform::IID own;
    bool answersErrorInfo;
    bool errorInfoForCtkObject;
};

TEST_P(ToolkitObjectsTest, InterfaceMapsAndErrorInfo)
{
    const MapCase cases[] = {
        {"the root", [](ICtkConnection*, CSettingsKit* kit) { return ComPtr<Platform::IUnknown>(static_cast<ISettingsKit*>(kit)); },
         IID_ISettingsKit, true, false},
        {"a connection", [](ICtkConnection* c, CSettingsKit*) { return ComPtr<Platform::IUnknown>(c); },
         IID_ICtkConnection, true, true},
        {"a generic container", [](ICtkConnection* c, CSettingsKit*) {
             CtkConnection& core = Core(c);
             return ComPtr<Platform::IUnknown>(core.CreateCtkObject(core.Config(), u"Bag", g_ctkEnumerationClass));
         },
         IID_ICtkObject, false, false},
        {"a key-value pair", [](ICtkConnection* c, CSettingsKit*) { return ComPtr<Platform::IUnknown>(FromRoot(c, u"Thing")); },
         IID_ICtkObject, false, false},
    };
    ComPtr<ICtkConnection> connection = Open();
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<Platform::IUnknown> object = c.make(connection.Get(), kit_.Get());
        ComPtr<Platform::IUnknown> own, dispatch;
        ASSERT_EQ(object->QueryInterface(c.own, own.PutVoid()), S_OK);
        ASSERT_EQ(object->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid()), S_OK);
        // Both pointers are compared as returned, without going through IUnknown, so they match
        // only if the two queries gave the same interface pointer and not merely the same object.
        EXPECT_EQ(own.Get(), dispatch.Get()) << "IDispatch is the class's own interface";
        ComPtr<Platform::ISupportErrorInfo> errorInfo;
        ASSERT_EQ(object->QueryInterface(Platform::ISupportErrorInfo::iid, errorInfo.PutVoid()),
                  c.answersErrorInfo ? S_OK : Platform::E_NOINTERFACE);
        // The container and the key-value pair have no ISupportErrorInfo, so nothing is left to
        // ask them.
        if (!errorInfo) continue;
        EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(Platform::IID_IDispatch), S_OK);
        EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(c.own), S_OK);
        // Only the connection vouches for ICtkObject besides its own interface; the root answers
        // S_FALSE. Neither vouches for IConfigObject, which belongs to the store.
        EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_ICtkObject), c.errorInfoForCtkObject ? S_OK : S_FALSE);
        EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IConfigObject), S_FALSE);
    }
}

TEST_P(ToolkitObjectsTest, AnObjectOutlivingItsConnectionIsDisconnected)
{
    ComPtr<ICtkConnection> connection = Open();
    ComPtr<ICtkObject> thing = FromRoot(connection.Get(), u"Thing");
    ComPtr<ICtkConnection> back;
    ASSERT_EQ(thing->get_CtkConnection(back.Put()), S_OK);
    EXPECT_EQ(back, connection);
    // The reference just fetched would keep the connection alive, so it has to go before the last
    // one is dropped.
    back = nullptr;
    connection = nullptr;

    // The object does not keep its connection alive, so calls that need the connection must fail
    // with this code once it is gone, while the identity below can still be read.
    EXPECT_EQ(thing->get_CtkConnection(back.Put()), Platform::RPC_E_DISCONNECTED);
    EXPECT_EQ(thing->CommitTransaction(), Platform::RPC_E_DISCONNECTED);
    EXPECT_EQ(thing->RollbackTransaction(), Platform::RPC_E_DISCONNECTED);
    Bstr id;
    EXPECT_EQ(thing->get_Identity(&id), S_OK) << "the configuration object is the object's own";
    EXPECT_EQ(id, thingId_);
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
