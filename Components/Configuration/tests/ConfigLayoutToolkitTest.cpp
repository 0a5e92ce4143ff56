// The configuration toolkit over the base configuration, on both database backends: a golden
// scenario made through its collections, against a golden file of data/ written by hand,
// and the folders of the connection's settings.
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkGenericClasses.h"
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"
#include "Testing/ConfigLayout/CommitWatch.h"
#include "Testing/ConfigLayout/LayoutWriter.h"
#include "Components/Configuration/ConfigLayout/SeedLoader.h"

#include <filesystem>
#include <optional>

namespace KELvo::SettingsStore::Tests {
namespace {

namespace Layout = Testing::ConfigLayout;
using Platform::S_OK;

class ConfigLayoutToolkitTest : public SettingsStoreTest {
protected:
    void SetUp() override
    {
        SettingsStoreTest::SetUp();
        ComPtr<IConfigConnection> c = Connect();
        ASSERT_NO_THROW(Layout::LoadSeedFile(c.Get(), KELVO_BASE_CONFIGURATION));
        ASSERT_EQ(c->CommitTransaction(), S_OK);
    }

    static CtkConnection& Core(ICtkConnection* connection)
    {
        return static_cast<CtkConnection&>(*CtkCoreOf(connection));
    }
    // The configuration object at the path of object properties below the root.
    static ComPtr<IConfigObject> At(CtkConnection& c, std::initializer_list<const char16_t*> path)
    {
        ComPtr<IConfigObject> object(c.Config());
        for (const char16_t* name : path) {
            ComPtr<IConfigObject> next;
            EXPECT_EQ(GetConfigPropertyObject(object.Get(), name, next.Put()), S_OK) << Platform::Utf16ToUtf8(name);
            object = next;
        }
        return object;
    }
    // A new key-value item appended to the collection, with its key.
    static ComPtr<ICtkObject> Append(CtkConnection& c, CCtkCollectionBase& collection, const char16_t* key,
                                     CCtkObjectBase** core)
    {
        ComPtr<ICtkObject> item = c.NewCtkObject(g_ctkKVPairClass, core);
        collection.InsertEntry(-1, MakeNumberedEntry(item));
        EXPECT_EQ(PutConfigPropertyString((*core)->Config(), u"Key", Bstr(key)), S_OK);
        return item;
    }
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ConfigLayoutToolkitTest);

// Three items appended to the root address translator's map (numbered objects), two of them
// referring to the virtual PBX's line list and to another item; the first one is removed
// and deleted, which renumbers the others. The removed item follows the tree from its last
// place, with its deletion mark.
TEST_P(ConfigLayoutToolkitTest, MapItemsCreatedReferencedAndRemoved)
{
    std::optional<Layout::CommitWatch> watch;
    ASSERT_NO_THROW(watch.emplace(provider_.Get()));
    ComPtr<CSettingsKit> kit = CSettingsKit::Make();
    ComPtr<ICtkConnection> connection;
    ASSERT_EQ(kit->get_Connection(CM_MODE_READWRITE, nullptr, connection.Put()), S_OK);
    CtkConnection& c = Core(connection.Get());

    const HRESULT made = Platform::ComBoundary([&] {
        CCtkObjectBase* mapCore = nullptr;
        ComPtr<ICtkObject> map = c.GetCtkObjectFromProperty(At(c, {u"Switchboard", u"AddressTranslator"}).Get(),
                                                            u"Map", &g_ctkArrayClass, &mapCore);
        auto& items = static_cast<CCtkCollectionBase&>(*mapCore);
        ComPtr<ICtkObject> lines = c.GetCtkObjectFromProperty(At(c, {u"Switchboard"}).Get(), u"Lines", nullptr);
        CCtkObjectBase *a = nullptr, *b = nullptr, *d = nullptr;
        ComPtr<ICtkObject> first = Append(c, items, u"A", &a);
        ComPtr<ICtkObject> second = Append(c, items, u"B", &b);
        ComPtr<ICtkObject> third = Append(c, items, u"C", &d);
        b->PutReference(u"Value", lines.Get());
        d->PutReference(u"Value", second.Get());
        ASSERT_EQ(connection->CommitTransaction(), S_OK);
        items.RemoveAt(0, true);
        ASSERT_EQ(connection->CommitTransaction(), S_OK);
    });
    ASSERT_EQ(made, S_OK) << "the toolkit raised the failure";

    std::string layout;
    ASSERT_NO_THROW(layout = Layout::WriteLayout(Connect(CFG_MODE_READONLY).Get(), watch->History()));
    EXPECT_EQ(layout, Layout::CanonicalText(Layout::ReadLayoutFile(std::filesystem::path(KELVO_CONFIG_LAYOUT_DATA) /
                                                                   "ConfigLayoutToolkitScenario.json")));
}

// The base configuration has the folders of the connection's settings: each connection
// string reads as an empty text (not S_FALSE, as without its folder), takes a new value,
// and logging is off.
TEST_P(ConfigLayoutToolkitTest, BaseConfigurationHoldsTheConnectionsFolders)
{
    ComPtr<CSettingsKit> kit = CSettingsKit::Make();
    ComPtr<ICtkConnection> connection;
    ASSERT_EQ(kit->get_Connection(CM_MODE_READWRITE, nullptr, connection.Put()), S_OK);
    const struct {
        const char* folder;
        HRESULT (ICtkConnection::*get)(Bstr*);
        HRESULT (ICtkConnection::*put)(const Bstr&);
    } strings[] = {
        {"ProfileStore", &ICtkConnection::get_ConnectionStringProfileStore,
         &ICtkConnection::put_ConnectionStringProfileStore},
        {"Logger", &ICtkConnection::get_ConnectionStringLogger, &ICtkConnection::put_ConnectionStringLogger},
        {"PromptVault", &ICtkConnection::get_ConnectionStringPromptVault,
         &ICtkConnection::put_ConnectionStringPromptVault},
        {"CallLedger", &ICtkConnection::get_ConnectionStringCallLedger,
         &ICtkConnection::put_ConnectionStringCallLedger},
    };
    for (const auto& c : strings) {
        SCOPED_TRACE(c.folder);
        Bstr text;
        EXPECT_EQ((connection.Get()->*c.get)(&text), S_OK);
        EXPECT_EQ(text, Bstr(u""));
        EXPECT_EQ((connection.Get()->*c.put)(Bstr(u"sqlite:/var/lib/kelvo/x.db")), S_OK);
        EXPECT_EQ((connection.Get()->*c.get)(&text), S_OK);
        EXPECT_EQ(text, Bstr(u"sqlite:/var/lib/kelvo/x.db"));
    }
    std::int32_t logging = -1;
    EXPECT_EQ(connection->get_LoggingOn(&logging), S_OK);
    EXPECT_EQ(logging, 0);
}

// Every service whose line the toolkit makes for a user (the phone set's three assistants,
// and what the default profile gives each new user) runs a block of a class, so the toolkit
// makes its line without the administrator's help and the running server can load it.
TEST_P(ConfigLayoutToolkitTest, EveryUsersServiceRunsABlockOfAClass)
{
    ComPtr<CSettingsKit> kit = CSettingsKit::Make();
    ComPtr<ICtkConnection> connection;
    ASSERT_EQ(kit->get_Connection(CM_MODE_READWRITE, nullptr, connection.Put()), S_OK);
    ComPtr<ICtkServices> services;
    ComPtr<ICtkSwitchboard> switchboard;
    ComPtr<ICtkSwitchboardLines> lines;
    ASSERT_EQ(connection->get_Services(services.Put()), S_OK);
    ASSERT_EQ(connection->get_Switchboard(switchboard.Put()), S_OK);
    ASSERT_EQ(switchboard->get_Lines(lines.Put()), S_OK);
    for (const char16_t* id : {u"DialAssistant0", u"FlashAssistant0", u"CallWaitingAssistant0", u"PersonalAttendant0",
                               u"PersonalAttendantAdmin0", u"VoiceMail0"}) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(id));
        ComPtr<ICtkService> service;
        ASSERT_EQ(services->get_Item(Variant(Bstr(id)), service.Put()), S_OK);
        ComPtr<Platform::IUnknown> held;
        ComPtr<IConfigObject> block;
        ASSERT_EQ(service->get__ServiceBlock(held.Put()), S_OK);
        ASSERT_TRUE(held);
        ASSERT_EQ(held->QueryInterface(IID_IConfigObject, block.PutVoid()), S_OK);
        Variant progId;
        ASSERT_EQ(block->get_Property(Bstr(u"__ProgID"), &progId), S_OK);
        ASSERT_EQ(progId.Type(), Platform::VT_BSTR);
        EXPECT_EQ(progId.Str().Utf8(), "KELvo.ServiceBlock.Scripting.1");
        // Each block it runs by name is of a class too.
        for (const char16_t* child : {u"ServiceBlock_Answer", u"ServiceBlock_Dial", u"ServiceBlock_Transfer",
                                      u"ServiceBlock_Tone", u"ServiceBlock_Owner"}) {
            Variant value;
            if (block->get_Property(Bstr(child), &value) != S_OK) continue;
            ComPtr<IConfigObject> named;
            ASSERT_TRUE(value.Dispatch()) << Platform::Utf16ToUtf8(child);
            ASSERT_EQ(value.Dispatch()->QueryInterface(IID_IConfigObject, named.PutVoid()), S_OK);
            Variant childClass;
            EXPECT_EQ(named->get_Property(Bstr(u"__ProgID"), &childClass), S_OK) << Platform::Utf16ToUtf8(child);
        }
        ComPtr<ICtkSwitchboardVirtualLine> line;
        EXPECT_EQ(lines->CreateVirtualLine(Bstr(id), line.Put()), S_OK) << ErrorDescription().Utf8();
    }
    EXPECT_EQ(connection->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
