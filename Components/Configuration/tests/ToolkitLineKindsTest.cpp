// The five line kinds of the virtual PBX as the line list creates them: keys and names,
// the first properties of each kind, the pool a phone-set or trunk line takes at the first
// resource provider, the members a kind checks or refuses, the user of a phone set, the
// service binding of a virtual line, and the proxy and stub pair.
#include "Components/Configuration/SettingsKit/CtkLineKinds.h"
#include "Components/Configuration/SettingsKit/CtkSwitchboardLines.h"
#include "Components/Configuration/SettingsKitSupport/ToolkitTreeWalks.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::E_ACCESSDENIED;
using Platform::E_INVALIDARG;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

// What a line answers when something it refers to is absent: a pool setting without a provider, or
// the service of a virtual line that never got one.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80040500u);

// A user as the lines see one: an identity, a display name and a kind.
class FakeUser final : public Platform::ComObject<FakeUser, Platform::DispatchImpl<ICtkUser>,
                                                 Platform::Via<ICtkObject, ICtkUser>,
                                                 Platform::Via<Platform::IDispatch, ICtkUser>> {
public:
    // The kind matters as much as the name: a line treats UT_ANONYMOUS_INTERNAL as no user at all.
    FakeUser(ComPtr<IConfigObject> config, const char16_t* displayName, std::int32_t type)
        : m_config(std::move(config)), m_displayName(displayName), m_type(type)
    {
    }
    HRESULT get_CtkConnection(ICtkConnection**) override { return Platform::E_NOTIMPL; }
    // The identity is the ID of the configuration object, so a test can compare a line's stored
    // "__User" with the ID of the object it passed in.
    HRESULT get_Identity(Bstr* out) override { return m_config->get_ID(out); }
    HRESULT get_ConfigObject(Platform::IUnknown** out) override
    {
        // QueryInterface adds the reference that the caller then owns.
        return m_config->QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(out));
    }
    HRESULT CommitTransaction() override { return Platform::E_NOTIMPL; }
    HRESULT RollbackTransaction() override { return Platform::E_NOTIMPL; }
    HRESULT get_Guid(Bstr* out) override { return m_config->get_ID(out); }
    HRESULT get_ObjectName(Bstr* out) override
    {
        *out = Bstr(u"desk");
        return S_OK;
    }
    // This name ends up in the line's description: "Desk 12" becomes "Phone set of Desk 12".
    HRESULT get_DisplayName(Bstr* out) override
    {
        *out = m_displayName;
        return S_OK;
    }
    HRESULT get_Type(std::int32_t* out) override
    {
        *out = m_type;
        return S_OK;
    }
    // The rest of a user, which the lines never ask.
    HRESULT get_Mailbox(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Mailbox(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_VirtualLines(ICtkUserVirtualLines**) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateVirtualLines(IEnumCtkUserVirtualLine**) override { return Platform::E_NOTIMPL; }
    HRESULT get_DialableAddress(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_DialableAddress(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_UserDialableAddresses(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_UserDialableAddresses(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_PrimaryUserDialableAddress(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_UserDialableAddressArray(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT put_UserDialableAddressArray(const Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_PersonalAttendantAdmin(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_VoiceMail(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_FlashAssistant(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_DialAssistant(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallWaitingAssistant(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_PinHash(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_PinHash(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SetPin(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_AccessRight(const Bstr&, Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_AccessRight(const Bstr&, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_NotificationAddresses(ICtkUserNotificationAddresses**) override { return Platform::E_NOTIMPL; }
    HRESULT get_EnableVoiceMail(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_EnableVoiceMail(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_SID(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_AccessRights(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetUserProperty(const Bstr&, const Bstr&, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT PutUserProperty(const Bstr&, const Bstr&, const Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT put_DisplayName(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_AccountName(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_ProxyLine(ICtkUserProxyLine**) override { return Platform::E_NOTIMPL; }
    HRESULT get_StubLine(ICtkUserStubLine**) override { return Platform::E_NOTIMPL; }
    HRESULT CreateProxyStubLines() override { return Platform::E_NOTIMPL; }
    HRESULT get_Terminal(ICtkTerminal**) override { return Platform::E_NOTIMPL; }
    HRESULT put_Terminal(ICtkTerminal*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LoginDate(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_TerminalType(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_TerminalType(std::int32_t) override { return Platform::E_NOTIMPL; }

private:
    // The user shares ownership of its configuration object, which keeps the object alive as long
    // as a line may ask for it.
    ComPtr<IConfigObject> m_config;
    Bstr m_displayName;
    std::int32_t m_type;
};

// Cases about line kinds made through the public creators of the line list. The helpers create
// lines and record a failure without ending the case. Stored, Pools, Keys and HandlerLines read
// the configuration underneath, so a test sees what was written and not what a getter makes of it.
class ToolkitLineKindsTest : public ToolkitDialPlanTest {
protected:
    void SetUp() override
    {
        // A fatal failure in the inherited set-up ends only that function, so it has to be checked
        // here before its members are used.
        ASSERT_NO_FATAL_FAILURE(ToolkitDialPlanTest::SetUp());
        ComPtr<ICtkNumberingScheme> scheme;
        ASSERT_EQ(connection_->get_NumberingScheme(scheme.Put()), S_OK);
        // Internal addresses are this prefix and seven digits. The first line of a case therefore
        // gets 10000000, the second 10000001, and many expected values below rest on that order.
        ASSERT_EQ(scheme->put_InternalLinePrefix(Bstr(u"1")), S_OK) << ErrorDescription().Utf8();
        ASSERT_EQ(switchboard_->get_Lines(lines_.Put()), S_OK);
        ASSERT_EQ(GetFirstResourceProvider(connection_.Get(), provider_.Put()), S_OK);
        // Pools are kept at the provider, so the cases about pools need one to exist.
        ASSERT_TRUE(provider_) << "the base configuration has a resource provider";
    }

    // The pool text names the pool to be made and the resource text is its single entry. Cases
    // that go on to use the line may have to check it first, as a failed creation is recorded
    // without stopping them.
    ComPtr<ICtkSwitchboardInternalLine> Internal(std::int32_t type, const char16_t* pool, const char16_t* resource)
    {
        ComPtr<ICtkSwitchboardInternalLine> line;
        EXPECT_EQ(lines_->CreateInternalLine(type, Bstr(pool), Bstr(resource), line.Put()), S_OK)
            << ErrorDescription().Utf8();
        return line;
    }
    // Trunk lines here all use pool type 2 and the resource "Trunk", so two of them in one case
    // need different pool names.
    ComPtr<ICtkSwitchboardExternalLine> External(const char16_t* pool)
    {
        ComPtr<ICtkSwitchboardExternalLine> line;
        EXPECT_EQ(lines_->CreateExternalLine(2, Bstr(pool), Bstr(u"Trunk"), line.Put()), S_OK)
            << ErrorDescription().Utf8();
        return line;
    }
    // The id becomes the key in the line list and the name stays separate: Named("V", "Voice") is
    // found under V but carries the name Voice.
    ComPtr<ICtkSwitchboardVirtualLine> Named(const char16_t* id, const char16_t* name)
    {
        ComPtr<ICtkSwitchboardVirtualLine> line;
        EXPECT_EQ(lines_->CreateNamedVirtualLine(Bstr(id), Bstr(name), line.Put()), S_OK) << ErrorDescription().Utf8();
        return line;
    }
    ComPtr<ICtkProxyStubLines> Pair()
    {
        ComPtr<ICtkProxyStubLines> pair;
        EXPECT_EQ(lines_->CreateProxyStubLines(pair.Put()), S_OK) << ErrorDescription().Utf8();
        return pair;
    }

    // A stored property as text: "<missing>" when absent, the number of an integer, the
    // identity of an object.
    static std::string Stored(ICtkObject* object, const char16_t* name)
    {
        // Reading goes to the configuration object and past the line's getters, so a property that
        // was never written shows as missing.
        return StoredIn(ConfigOf(object).Get(), name);
    }
    static std::string StoredIn(IConfigObject* config, const char16_t* name)
    {
        Variant value;
        // Whatever is not S_OK counts as missing, so "<missing>" does not tell an absent property
        // from a failed read.
        if (config->get_Property(Bstr(name), &value) != S_OK) return "<missing>";
        // An object has no text form to compare, so it is replaced by its identity, in the same
        // "object <id>" form that IdOf builds.
        if (value.Type() == Platform::VT_DISPATCH) {
            ComPtr<IConfigObject> object;
            EXPECT_EQ(value.Dispatch()->QueryInterface(IID_IConfigObject, object.PutVoid()), S_OK);
            Bstr id;
            object->get_ID(&id);
            return "object " + id.Utf8();
        }
        Variant text;
        // Numbers and flags become text here, so a stored 120 compares as "120" and one table can
        // hold all kinds of values.
        EXPECT_EQ(Platform::ChangeType(text, value, Platform::VT_BSTR), S_OK);
        return text.Str().Utf8();
    }
    // The counterpart of Stored for references: a property that points at this object gives the
    // same string.
    static std::string IdOf(ICtkObject* object)
    {
        Bstr id;
        EXPECT_EQ(object->get_Identity(&id), S_OK);
        return "object " + id.Utf8();
    }
    static std::string Name(ICtkSwitchboardGenericLine* line)
    {
        Bstr name;
        EXPECT_EQ(line->get_Name(&name), S_OK);
        return name.Utf8();
    }
    // The provider's pools as "type name [resources]", in stored order.
    std::vector<std::string> Pools()
    {
        ComPtr<IConfigObject> pools;
        EXPECT_EQ(GetConfigPropertyObject(ConfigOf(provider_.Get()).Get(), u"Pools", pools.Put()), S_OK);
        std::int32_t count = 0;
        // The count starts at 0, so an unreadable one leaves the list empty.
        GetConfigPropertyLong(pools.Get(), u"Count", &count);
        std::vector<std::string> found;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IConfigObject> pool, names;
            // Pools are stored under their index as decimal text, "0", "1" and so on, which gives
            // the stored order.
            EXPECT_EQ(GetConfigPropertyObject(pools.Get(), Bstr::FromUtf8(std::to_string(i)).Str(), pool.Put()), S_OK);
            std::string text = StoredIn(pool.Get(), u"Type") + " " + StoredIn(pool.Get(), u"Name") + " [";
            EXPECT_EQ(GetConfigPropertyObject(pool.Get(), u"ResourceNames", names.Put()), S_OK);
            std::int32_t n = 0;
            GetConfigPropertyLong(names.Get(), u"Count", &n);
            // The comma goes before each name but the first, so two resources a and b read as
            // "[a,b]".
            for (std::int32_t k = 0; k < n; ++k)
                text += (k ? "," : "") + StoredIn(names.Get(), Bstr::FromUtf8(std::to_string(k)).Str().c_str());
            found.push_back(text + "]");
        }
        return found;
    }
    // The keys of the line list, in order.
    std::string Keys() { return StoredIn(ConfigOf(lines_.Get()).Get(), u"List"); }
    // The folder in which the telephony event handler keeps one element for each bound line,
    // stored under the line's name and not under its key.
    ComPtr<IConfigObject> HandlerLines()
    {
        ComPtr<IConfigObject> lines;
        EXPECT_EQ(GetTelephonyEventHandlerLines(connection_.Get(), lines.Put()), S_OK);
        return lines;
    }
    // A service of a new service type (key prefix and name given), with a service block and,
    // when asked, an event filter of its own.
    ComPtr<ICtkService> AddService(const char16_t* shortName, const char16_t* typeName, bool withFilter)
    {
        ComPtr<IConfigObject> folder, types, type;
        EXPECT_EQ(GetConfigPropertyObject(Core().Config(), u"Services", folder.Put()), S_OK);
        EXPECT_EQ(GetConfigPropertyObject(folder.Get(), u"ServiceTypes", types.Put()), S_OK);
        // The type is written straight into the configuration, while the service is made through
        // the facade. The type must be there first, because AddNew looks it up by the ID read
        // below.
        EXPECT_EQ(types->CreateObject(Bstr(typeName), Bstr(u"ServiceType"), Bstr(), type.Put()), S_OK);
        EXPECT_EQ(PutConfigPropertyString(type.Get(), u"Name", Bstr(typeName)), S_OK);
        // The short name starts the keys of the lines made for this service and the type name
        // starts their names, as in AA2 and "Auto attendant2".
        EXPECT_EQ(PutConfigPropertyString(type.Get(), u"ShortName", Bstr(shortName)), S_OK);
        // Set so that a test can see the value arrive on the line made for the service.
        EXPECT_EQ(PutConfigPropertyLong(type.Get(), u"AutoAnswer", 1), S_OK);
        ComPtr<ICtkServices> services;
        EXPECT_EQ(connection_->get_Services(services.Put()), S_OK);
        Bstr typeId;
        type->get_ID(&typeId);
        ComPtr<ICtkService> service;
        EXPECT_EQ(services->AddNew(Variant(typeId), service.Put()), S_OK) << ErrorDescription().Utf8();
        ComPtr<IConfigObject> block, filter;
        // The block is an empty object: what counts is its identity, which has to turn up in the
        // event handler's element.
        EXPECT_EQ(ConfigOf(service.Get())->CreateObject(Bstr(u"Block"), Bstr(u""), Bstr(), block.Put()), S_OK);
        EXPECT_EQ(service->put__ServiceBlock(block.Get()), S_OK);
        // Without this step the service has no filter, and the element of a bound line then has no
        // "EventFilter" either.
        if (withFilter) {
            EXPECT_EQ(ConfigOf(service.Get())->CreateObject(Bstr(u"Filter"), Bstr(u""), Bstr(), filter.Put()), S_OK);
            EXPECT_EQ(service->put__EventFilter(filter.Get()), S_OK);
        }
        return service;
    }
    // CreateVirtualLine and GetServiceLines are called with this ID. It comes from get_ID, not
    // from the get_Identity that IdOf uses.
    static std::string ServiceId(ICtkService* service)
    {
        Bstr id;
        EXPECT_EQ(service->get_ID(&id), S_OK);
        return id.Utf8();
    }

    ComPtr<ICtkSwitchboardLines> lines_;
    // The inherited fixture has a member of the same name, which the layout cases hand to their
    // commit watch. In these cases the name means the resource provider.
    ComPtr<ICtkSwitchboardResourceProvider> provider_;
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitLineKindsTest);

TEST_P(ToolkitLineKindsTest, FirstInternalLineTakesItsNamesAddressAndPool)
{
    ComPtr<ICtkSwitchboardInternalLine> line = Internal(1, u"L1", u"Line 1");
    ASSERT_TRUE(line);
    // A new line has no user address, so its dialable address is the internal one. The pool name
    // and the provider are stored on the line, while the pool itself sits at the provider.
    const std::pair<const char16_t*, std::string> stored[] = {
        {u"__ProgID", "KELvo.Switchboard.Line.Internal"},
        {u"Name", "Internal0"},
        {u"InternalAddress", "10000000"},
        {u"DialableAddress", "10000000"},
        {u"UserDialableAddresses", ""},
        {u"Disabled", "0"},
        {u"RingingTimeout", "120"},
        {u"RingingPattern", "1"},
        {u"DialAssistantAddress", ""},
        {u"FlashAssistantAddress", ""},
        {u"CallWaitingAssistantAddress", ""},
        {u"SD", "Everyone"},
        {u"Pool", "L1"},
        {u"Provider", IdOf(provider_.Get())},
    };
    for (const auto& [name, value] : stored) EXPECT_EQ(Stored(line.Get(), name), value) << Bstr(name).Utf8();
    EXPECT_EQ(Keys(), "INT0");
    // The creation made one pool of type 1 with the given resource as its entry.
    EXPECT_EQ(Pools(), std::vector<std::string>{"1 L1 [Line 1]"});
    // Starts at a value that is no expected type, so an output left untouched would show.
    std::int32_t type = -1;
    EXPECT_EQ(line->get_Type(&type), S_OK);
    EXPECT_EQ(type, VLT_INTERNAL_LINE);
    // The default pickup group, the root translator, and a child translator listing the line.
    ComPtr<ICtkSwitchboardPickupGroup> group;
    EXPECT_EQ(line->get_PickupGroup(group.Put()), S_OK);
    ComPtr<ICtkSwitchboardPickupGroups> groups;
    ASSERT_EQ(switchboard_->get_PickupGroups(groups.Put()), S_OK);
    ComPtr<ICtkSwitchboardPickupGroup> defaultGroup;
    ASSERT_EQ(groups->get_DefaultPickupGroup(defaultGroup.Put()), S_OK);
    // The two pointers come from different getters, so the groups are compared by identity.
    EXPECT_EQ(IdOf(group.Get()), IdOf(defaultGroup.Get()));
    EXPECT_EQ(Stored(line.Get(), u"AddressTranslator"), IdOf(root_.Get()));
    ComPtr<ICtkSwitchboardAddressTranslator2> child;
    // The internal address gets a child translator without any call by the test. It carries the
    // line's access list and the service type of internal lines.
    ASSERT_EQ(switchboard_->GetChildAddressTranslator(Bstr(u"10000000"), child.Put()), S_OK);
    Bstr childSd, serviceType;
    EXPECT_EQ(child->get_SecurityDescriptor(&childSd), S_OK);
    EXPECT_EQ(childSd.Utf8(), "Everyone");
    EXPECT_EQ(child->get_ServiceType(&serviceType), S_OK);
    EXPECT_EQ(serviceType.Utf8(), Bstr(CTK_AT_INTERNAL_LINE).Utf8());
}

// Creators one after another on one list: what each answers, and the pools the provider
// holds afterwards.
TEST_P(ToolkitLineKindsTest, PooledCreatorsKeepOnePoolPerLine)
{
    const struct {
        bool internal;
        std::int32_t type;
        const char16_t* pool;
        HRESULT result;
        const char* name; // of the line made
    } steps[] = {
        {true, 1, u"L1", S_OK, "Internal0"},
        {true, 1, u"L1", E_CTK_RESOURCE_BUSY, nullptr}, // type and name taken
        {true, 1, u"l1", E_CTK_RESOURCE_BUSY, nullptr}, // in any letter case
        {true, 2, u"L1", S_OK, "Internal3"},            // the failed creations kept their numbers
        {false, 2, u"", E_INVALIDARG, nullptr},          // no pool name: nothing stored
        {false, 2, nullptr, E_INVALIDARG, nullptr},
        {false, 2, u"T1", S_OK, "External0"},
    };
    // All steps share one list and one provider, so their order counts. A pool is taken by type
    // and name together: after type 1 with L1, another type 1 with L1 or l1 is busy, while type 2
    // with L1 is free.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name ? step.name : "failing");
        ComPtr<ICtkSwitchboardGenericLine> made;
        HRESULT hr = S_OK;
        if (step.internal) {
            ComPtr<ICtkSwitchboardInternalLine> line;
            hr = lines_->CreateInternalLine(step.type, Bstr(step.pool), Bstr(u"R"), line.Put());
            // Both kinds are brought to the generic interface, so the checks after the branch
            // serve either. A failed creation leaves the pointer null.
            made = line;
        } else {
            ComPtr<ICtkSwitchboardExternalLine> line;
            hr = lines_->CreateExternalLine(step.type, Bstr(step.pool), Bstr(u"R"), line.Put());
            made = line;
        }
        EXPECT_EQ(hr, step.result);
        if (step.name) {
            ASSERT_TRUE(made);
            EXPECT_EQ(Name(made.Get()), step.name);
        } else {
            EXPECT_FALSE(made);
        }
    }
    // Three successful creations, three pools: the busy attempts neither added one nor put their
    // resource into the existing one.
    EXPECT_EQ(Pools(), (std::vector<std::string>{"1 L1 [R]", "2 L1 [R]", "2 T1 [R]"}));
    // A creation that failed on its pool left its line in the session; a rollback takes it back.
    EXPECT_EQ(Keys(), "INT0,INT1,INT2,INT3,EXT0");
    ASSERT_EQ(connection_->RollbackTransaction(), S_OK);
    // Nothing was committed since the set-up, so the rollback takes the successful lines along
    // with the failed ones.
    EXPECT_EQ(Keys(), "");
}

TEST_P(ToolkitLineKindsTest, UniqueNamesSkipNumbersThatKeysOrNamesUse)
{
    Internal(1, u"A", u"a");                                          // INT0
    Internal(1, u"B", u"b");                                          // INT1
    Internal(1, u"C", u"c");                                          // INT2
    // With this line gone neither a key nor a name uses 1, so that number is free again.
    ASSERT_EQ(lines_->Remove(Variant(Bstr(u"INT1"))), S_OK);
    Named(u"X", u"internal5");                                        // blocks 5 through its name
    Named(u"int4", u"Something");                                     // blocks 4 through its key
    Named(u"INT3x", u"Internal3x");                                   // not a number: blocks nothing
    // In use are 0 and 2 by the remaining lines, 4 by the key "int4" and 5 by the name
    // "internal5", both in other letter case. The next three lines get the gaps 1 and 3 and then
    // 6.
    const char* expected[] = {"Internal1", "Internal3", "Internal6"};
    // The expected name also serves as the pool name, which gives each new line a pool of its own
    // and keeps the creation from failing as busy.
    for (const char* name : expected) EXPECT_EQ(Name(Internal(1, Bstr::FromUtf8(name).Str().c_str(), u"r").Get()), name);
}

TEST_P(ToolkitLineKindsTest, WithoutProviderLinesTakeNoPool)
{
    ComPtr<IConfigObject> manager, providers;
    ASSERT_EQ(GetConfigPropertyObject(ConfigOf(switchboard_.Get()).Get(), u"ResourceManager", manager.Put()), S_OK);
    ASSERT_EQ(GetConfigPropertyObject(manager.Get(), u"Providers", providers.Put()), S_OK);
    // The provider is deleted in the configuration, beneath the facade, and the commit makes this
    // visible to the connection opened next.
    ASSERT_EQ(providers->Delete(Bstr(u"SoftwareProvider")), S_OK);
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    // A connection that never saw the provider.
    connection_ = nullptr;
    // The switchboard and the line list are fetched anew, because the old pointers belong to the
    // connection just given up. The inherited root_ and provider_ still do, so this case leaves
    // them alone from here on.
    ASSERT_EQ(kit_->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()), S_OK);
    ASSERT_EQ(connection_->get_Switchboard(switchboard_.Put()), S_OK);
    ASSERT_EQ(switchboard_->get_Lines(lines_.Put()), S_OK);

    // Having no provider does not stop the creation: the line is made, but stores neither a pool
    // nor a provider.
    ComPtr<ICtkSwitchboardInternalLine> line = Internal(1, u"L1", u"Line 1");
    ASSERT_TRUE(line);
    EXPECT_EQ(Stored(line.Get(), u"Provider"), "<missing>");
    EXPECT_EQ(Stored(line.Get(), u"Pool"), "<missing>");
    // Starts as true, so the false seen below was written by the getter even though it returned an
    // error.
    Platform::VARIANT_BOOL generate = Platform::VARIANT_TRUE;
    EXPECT_EQ(line->get_EnableCallerIDGeneration(&generate), kNotFound);
    EXPECT_EQ(generate, Platform::VARIANT_FALSE);
    ComPtr<ICtkSwitchboardVirtualLine> named = Named(u"V", u"Voice");
    EXPECT_EQ(Stored(named.Get(), u"Provider"), "<missing>");
    // A prefix outside the dialable characters is refused before any provider is asked.
    ComPtr<ICtkSwitchboardExternalLine> external = External(u"T1");
    EXPECT_EQ(external->put_Prefix(Bstr(u"9x")), E_INVALIDARG);
    // The same setter with a valid prefix gets as far as looking for the provider, and so gives a
    // different error.
    EXPECT_EQ(external->put_Prefix(Bstr(u"9")), kNotFound);
}

TEST_P(ToolkitLineKindsTest, TypedSettersCheckTheirValues)
{
    ComPtr<ICtkSwitchboardInternalLine> internal = Internal(1, u"L1", u"Line 1");
    ComPtr<ICtkSwitchboardExternalLine> external = External(u"T1");
    using Set = std::function<HRESULT(const char16_t*)>;
    // The wrappers take every value as text, so setters for texts and for numbers fit one table;
    // the two ringing setters turn the text into a number first.
    const Set attendant = [&](auto v) { return external->put_AttendantAddress(Bstr(v)); };
    const Set callerId = [&](auto v) { return external->put_CallerIDPrefix(Bstr(v)); };
    const Set prefix = [&](auto v) { return external->put_Prefix(Bstr(v)); };
    const Set ringing = [&](auto v) { return internal->put_RingingTimeout(std::stoi(Bstr(v).Utf8())); };
    const Set pattern = [&](auto v) { return internal->put_RingingPattern(std::stoi(Bstr(v).Utf8())); };
    // The rows name their line through the common base interface, so trunk and phone set can share
    // one column.
    ICtkObject* const trunk = external.Get();
    ICtkObject* const phone = internal.Get();
    // Zero is accepted for the ringing timeout and negative numbers are refused. The attendant may
    // be empty but not hold a letter, and a caller ID prefix may not hold a blank.
    const struct {
        const char* what;
        const Set& set;
        const char16_t* value;
        HRESULT result;
        ICtkObject* holder; // where the value lands; null for a refused one or one kept elsewhere
        const char16_t* property;
    } cases[] = {
        {"attendant", attendant, u"12a", E_INVALIDARG, nullptr, nullptr},
        {"attendant", attendant, u"", S_OK, trunk, u"AttendantAddress"},
        {"attendant", attendant, u"200", S_OK, trunk, u"AttendantAddress"},
        {"caller id", callerId, u"0 1", E_INVALIDARG, nullptr, nullptr},
        {"caller id", callerId, u"0049", S_OK, trunk, u"CallerIDPrefix"},
        {"prefix", prefix, u"9x", E_INVALIDARG, nullptr, nullptr},
        {"prefix", prefix, u"9,W", S_OK, nullptr, nullptr},
        {"ringing", ringing, u"-1", E_INVALIDARG, nullptr, nullptr},
        {"ringing", ringing, u"0", S_OK, phone, u"RingingTimeout"},
        {"pattern", pattern, u"-5", E_INVALIDARG, nullptr, nullptr},
        {"pattern", pattern, u"3", S_OK, phone, u"RingingPattern"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + Bstr(c.value).Utf8());
        EXPECT_EQ(c.set(c.value), c.result);
        // Refused rows have no holder, so for them the result code is what is checked. An accepted
        // pool prefix is read back after the loop.
        if (c.holder) EXPECT_EQ(Stored(c.holder, c.property), Bstr(c.value).Utf8());
    }
    Bstr poolPrefix;
    EXPECT_EQ(external->get_Prefix(&poolPrefix), S_OK);
    // The comma and W are accepted in a trunk prefix, while the x of "9x" was not.
    EXPECT_EQ(poolPrefix.Utf8(), "9,W");
    // The pool settings live on the pool, not on the line.
    EXPECT_EQ(Stored(external.Get(), u"Prefix"), "<missing>");
    // The start value is neither the number set nor a likely default, so the check cannot pass by
    // an output left alone.
    std::int32_t rings = -1;
    EXPECT_EQ(external->put_NumberOfRingsBeforeAnswer(4), S_OK);
    EXPECT_EQ(external->get_NumberOfRingsBeforeAnswer(&rings), S_OK);
    EXPECT_EQ(rings, 4);
}

TEST_P(ToolkitLineKindsTest, CallerIdGenerationIsAPoolSetting)
{
    // Type 0 is chosen for its template, which holds this setting; the line of type 2 further down
    // is the counterpart without it.
    ComPtr<ICtkSwitchboardInternalLine> line = Internal(0, u"P0", u"Phone");
    Platform::VARIANT_BOOL generate = Platform::VARIANT_TRUE;
    // The pool of type 0 from the template says no.
    EXPECT_EQ(line->get_EnableCallerIDGeneration(&generate), S_OK);
    EXPECT_EQ(generate, Platform::VARIANT_FALSE);
    EXPECT_EQ(line->put_EnableCallerIDGeneration(Platform::VARIANT_TRUE), S_OK);
    EXPECT_EQ(line->get_EnableCallerIDGeneration(&generate), S_OK);
    EXPECT_EQ(generate, Platform::VARIANT_TRUE);
    Variant stored;
    // Read at the provider under the pool's type and name, this shows that the line's setter
    // changed the pool. The true value is kept as the number 1.
    EXPECT_EQ(provider_->get_PoolProperty(0, Bstr(u"P0"), Bstr(u"EnableCallerIDGeneration"), &stored), S_OK);
    EXPECT_EQ(stored.I4(), 1);
    // A pool the provider does not know answers as "no", as does a pool without the setting.
    ASSERT_EQ(line->put_Pool(Bstr(u"Elsewhere")), S_OK);
    EXPECT_EQ(line->get_EnableCallerIDGeneration(&generate), S_OK);
    EXPECT_EQ(generate, Platform::VARIANT_FALSE);
    // Reading from an unknown pool succeeds with "no", but writing has no place to go and is
    // refused.
    EXPECT_EQ(line->put_EnableCallerIDGeneration(Platform::VARIANT_TRUE), E_INVALIDARG);
    // The pool of type 2 from the template has no such setting at all.
    ComPtr<ICtkSwitchboardInternalLine> other = Internal(2, u"P2", u"Phone");
    // Set back to true, as the earlier check left it false and the next one could otherwise pass
    // without the getter writing anything.
    generate = Platform::VARIANT_TRUE;
    EXPECT_EQ(other->get_EnableCallerIDGeneration(&generate), S_OK);
    EXPECT_EQ(generate, Platform::VARIANT_FALSE);
}

TEST_P(ToolkitLineKindsTest, KindsRefuseTheMembersTheyDoNotHave)
{
    ComPtr<ICtkSwitchboardInternalLine> internal = Internal(1, u"L1", u"Line 1");
    ComPtr<ICtkSwitchboardExternalLine> external = External(u"T1");
    ComPtr<ICtkSwitchboardVirtualLine> named = Named(u"V", u"Voice");
    ComPtr<ICtkProxyStubLines> pair = Pair();
    ComPtr<ICtkSwitchboardProxyLine> proxy;
    ComPtr<ICtkSwitchboardStubLine> stub;
    ASSERT_EQ(pair->get_ProxyLine(proxy.Put()), S_OK);
    ASSERT_EQ(pair->get_StubLine(stub.Put()), S_OK);
    ComPtr<ICtkSwitchboardPickupGroup> group;
    ASSERT_EQ(internal->get_PickupGroup(group.Put()), S_OK);
    // The group has to be a real one, since the proxy line accepts it and its stored reference is
    // compared at the end.
    ASSERT_TRUE(group);
    // An array without elements is enough, because the trunk line refuses the member itself,
    // whatever it holds.
    Variant array = Variant::FromArray(Platform::SafeArray(Platform::VT_VARIANT, 0));

    using Call = std::function<HRESULT(ICtkSwitchboardGenericLine*)>;
    // The calls go through the generic interface, so it is the line's own kind that decides, not
    // the type of the pointer used.
    const Call dialable = [](auto l) { return l->put_DialableAddress(Bstr(u"201")); };
    const Call addresses = [](auto l) { return l->put_UserDialableAddresses(Bstr(u"201")); };
    const Call addressArray = [&](auto l) { return l->put_UserDialableAddressArray(array); };
    const Call pickupGroup = [&](auto l) { return l->put_PickupGroup(group.Get()); };
    const Call provider = [&](auto l) { return l->put_Provider(provider_.Get()); };
    const Call noProvider = [](auto l) { return l->put_Provider(nullptr); };
    // Of the lines given a pickup group here the proxy accepts it, while the trunk, the virtual
    // and the stub line refuse. Phone set and trunk lines refuse to change their provider, even to
    // none; virtual and proxy lines may drop theirs.
    const struct {
        const char* what;
        ICtkSwitchboardGenericLine* line;
        const Call& call;
        HRESULT result;
    } cases[] = {
        {"external dialable", external.Get(), dialable, E_ACCESSDENIED},
        {"external user addresses", external.Get(), addresses, E_ACCESSDENIED},
        {"external address array", external.Get(), addressArray, E_ACCESSDENIED},
        {"external pickup group", external.Get(), pickupGroup, E_ACCESSDENIED},
        {"virtual pickup group", named.Get(), pickupGroup, E_ACCESSDENIED},
        {"stub pickup group", stub.Get(), pickupGroup, E_ACCESSDENIED},
        {"proxy pickup group", proxy.Get(), pickupGroup, S_OK},
        {"internal provider", internal.Get(), provider, E_ACCESSDENIED},
        {"internal no provider", internal.Get(), noProvider, E_ACCESSDENIED},
        {"external provider", external.Get(), provider, E_ACCESSDENIED},
        {"virtual no provider", named.Get(), noProvider, S_OK},
        {"proxy no provider", proxy.Get(), noProvider, S_OK},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(c.line), c.result) << c.what;
    // Setting no provider deletes the property instead of storing an empty reference.
    EXPECT_EQ(Stored(named.Get(), u"Provider"), "<missing>");
    EXPECT_EQ(Stored(proxy.Get(), u"Provider"), "<missing>");
    // The pickup group is stored under the name "Group".
    EXPECT_EQ(Stored(proxy.Get(), u"Group"), IdOf(group.Get()));
    // The refused address calls left the trunk line's list as empty as it was made.
    EXPECT_EQ(Stored(external.Get(), u"UserDialableAddresses"), "");
}

TEST_P(ToolkitLineKindsTest, DialableAddressOfAPhoneSetIsItsFirstUserAddress)
{
    ComPtr<ICtkSwitchboardInternalLine> line = Internal(1, u"L1", u"Line 1");
    // Setting the dialable address writes the list of user addresses too, and both then read 201.
    ASSERT_EQ(line->put_DialableAddress(Bstr(u"201")), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(Stored(line.Get(), u"UserDialableAddresses"), "201");
    EXPECT_EQ(Stored(line.Get(), u"DialableAddress"), "201");
    // The access rule keeps everyone on a line that has a primary address, and the child
    // translators of both addresses carry the line's list.
    ASSERT_EQ(line->put_SecurityDescriptor(Bstr(u"KelvoUsers(R)")), S_OK);
    // The new address comes after the new access list, so the checks below see the outcome of both
    // calls.
    ASSERT_EQ(line->put_UserDialableAddresses(Bstr(u"202")), S_OK);
    EXPECT_EQ(Stored(line.Get(), u"SD"), "KelvoUsers(R), Everyone");
    ComPtr<ICtkSwitchboardAddressTranslator2> child;
    // The translator of the internal address stays beside those of the user addresses, and it is
    // the one looked at here.
    ASSERT_EQ(switchboard_->GetChildAddressTranslator(Bstr(u"10000000"), child.Put()), S_OK);
    Bstr sd;
    EXPECT_EQ(child->get_SecurityDescriptor(&sd), S_OK);
    EXPECT_EQ(sd.Utf8(), "KelvoUsers(R), Everyone");
}

TEST_P(ToolkitLineKindsTest, VirtualLineHandsItsDescriptorToEveryAddress)
{
    ComPtr<ICtkSwitchboardVirtualLine> line = Named(u"V", u"Voice");
    ASSERT_EQ(line->put_UserDialableAddresses(Bstr(u"301,302")), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(line->put_SecurityDescriptor(Bstr(u"KelvoAdmins")), S_OK) << ErrorDescription().Utf8();
    // The internal address and both user addresses have a translator each, and all three must show
    // the new list. "Everyone" is not added to it here, unlike on a phone set.
    for (const char16_t* address : {u"10000000", u"301", u"302"}) {
        ComPtr<ICtkSwitchboardAddressTranslator2> child;
        ASSERT_EQ(switchboard_->GetChildAddressTranslator(Bstr(address), child.Put()), S_OK);
        Bstr sd;
        EXPECT_EQ(child->get_SecurityDescriptor(&sd), S_OK);
        EXPECT_EQ(sd.Utf8(), "KelvoAdmins") << Bstr(address).Utf8();
    }
    // A new address gets the line's current list.
    ASSERT_EQ(line->put_UserDialableAddresses(Bstr(u"303")), S_OK);
    ComPtr<ICtkSwitchboardAddressTranslator2> child;
    ASSERT_EQ(switchboard_->GetChildAddressTranslator(Bstr(u"303"), child.Put()), S_OK);
    Bstr sd;
    EXPECT_EQ(child->get_SecurityDescriptor(&sd), S_OK);
    EXPECT_EQ(sd.Utf8(), "KelvoAdmins");
}

TEST_P(ToolkitLineKindsTest, UserOfAPhoneSetNamesItsDescription)
{
    ComPtr<ICtkSwitchboardInternalLine> line = Internal(1, u"L1", u"Line 1");
    ComPtr<IConfigObject> userConfig, anonymousConfig;
    // The two objects supply identities for the fake users; no real user is needed for what a
    // phone set asks.
    ASSERT_EQ(Core().Config()->CreateObject(Bstr(u"TestUser"), Bstr(u""), Bstr(), userConfig.Put()), S_OK);
    ASSERT_EQ(Core().Config()->CreateObject(Bstr(u"TestAnonymous"), Bstr(u""), Bstr(), anonymousConfig.Put()), S_OK);
    ComPtr<FakeUser> user = FakeUser::Make(userConfig, u"Desk 12", UT_NORMAL_USER);
    ComPtr<FakeUser> anonymous = FakeUser::Make(anonymousConfig, u"Anonymous", UT_ANONYMOUS_INTERNAL);
    Bstr userId;
    userConfig->get_ID(&userId);

    // A null in userStored stands for the identity of the user, which is known only at run time
    // and is filled in by the loop.
    const struct {
        ICtkUser* user;
        const char* userStored;
        const char* description;
    } steps[] = {
        {user.Get(), nullptr, "Phone set of Desk 12"},
        {nullptr, "<missing>", ""},
        {user.Get(), nullptr, "Phone set of Desk 12"},
        {anonymous.Get(), "<missing>", ""}, // the internal anonymous user counts as none
    };
    // The steps run on one line. The user is set a second time so that the anonymous one replaces
    // a real user, and the cleared reference and description are its doing.
    for (const auto& step : steps) {
        ASSERT_EQ(line->put_User(step.user), S_OK) << ErrorDescription().Utf8();
        EXPECT_EQ(Stored(line.Get(), u"__User"), step.userStored ? step.userStored : "object " + userId.Utf8());
        EXPECT_EQ(Stored(line.Get(), u"Description"), step.description);
    }
    // Without a user before, none leaves the description alone.
    ASSERT_EQ(line->put_Description(Bstr(u"Lobby")), S_OK);
    ASSERT_EQ(line->put_User(nullptr), S_OK);
    EXPECT_EQ(Stored(line.Get(), u"Description"), "Lobby");
}

TEST_P(ToolkitLineKindsTest, VirtualLineOfAServiceIsBoundInTheEventHandler)
{
    ComPtr<ICtkService> service = AddService(u"AA", u"Auto attendant", false);
    // These two lines block numbers for the service's line: AA0 blocks 0 through its key, "Auto
    // attendant1" blocks 1 through its name. The first number free in both is 2, hence AA2 and
    // "Auto attendant2".
    Named(u"AA0", u"Other");
    Named(u"X", u"Auto attendant1");
    ComPtr<ICtkSwitchboardVirtualLine> line;
    ASSERT_EQ(lines_->CreateVirtualLine(Bstr::FromUtf8(ServiceId(service.Get())), line.Put()), S_OK)
        << ErrorDescription().Utf8();
    EXPECT_EQ(Keys(), "AA0,X,AA2");
    EXPECT_EQ(Name(line.Get()), "Auto attendant2");
    EXPECT_EQ(Stored(line.Get(), u"__Service"), IdOf(service.Get()));
    // The value 1 comes from the service type, where AddService wrote it.
    EXPECT_EQ(Stored(line.Get(), u"AutoAnswer"), "1");

    ComPtr<IConfigObject> element;
    // The element is found under the line's name, so the name has to be settled before the line is
    // bound.
    ASSERT_EQ(GetConfigPropertyObject(HandlerLines().Get(), u"Auto attendant2", element.Put()), S_OK);
    Bstr elementClass;
    element->get_Class(&elementClass);
    EXPECT_EQ(elementClass.Utf8(), "CallEventHub_Line");
    // The service gives its block as IUnknown; the configuration interface is needed to get the ID
    // that the element's "ServiceBlock" is compared with.
    ComPtr<Platform::IUnknown> block;
    ASSERT_EQ(service->get__ServiceBlock(block.Put()), S_OK);
    ComPtr<IConfigObject> blockConfig;
    ASSERT_EQ(block->QueryInterface(IID_IConfigObject, blockConfig.PutVoid()), S_OK);
    Bstr blockId;
    blockConfig->get_ID(&blockId);
    // "TAPILine" repeats the line's name, and the block is a reference to the object of the
    // service, not a copy.
    const std::pair<const char16_t*, std::string> bound[] = {
        {u"__HostProcess", "CallEventHub"},
        {u"__ProgID", "KELvo.Switchboard.CallEventHub.Line"},
        {u"TAPILine", "Auto attendant2"},
        {u"ServiceName", ""},
        {u"ServiceBlock", "object " + blockId.Utf8()},
        // The type of the service has no filter, the service none of its own.
        {u"EventFilter", "<missing>"},
    };
    for (const auto& [name, value] : bound) EXPECT_EQ(StoredIn(element.Get(), name), value) << Bstr(name).Utf8();

    Bstr serviceType, displayName;
    EXPECT_EQ(line->get_ServiceType(&serviceType), S_OK);
    ComPtr<ICtkServiceType> type;
    ASSERT_EQ(service->get_Type(type.Put()), S_OK);
    Bstr guid;
    ASSERT_EQ(type->get_Guid(&guid), S_OK);
    // The line answers the GUID of the service type, not its name.
    EXPECT_EQ(serviceType, guid);
    // The service is renamed after the line was bound, which shows that the display name is read
    // from the service and is not a copy on the line.
    ASSERT_EQ(service->put_Name(Bstr(u"Front desk")), S_OK);
    EXPECT_EQ(line->get_ServiceDisplayName(&displayName), S_OK);
    EXPECT_EQ(displayName.Utf8(), "Front desk");

    // The line list finds the line by its service, and without service no element remains.
    ComPtr<ICtkSwitchboardGenericLines> found;
    ASSERT_EQ(lines_->GetServiceLines(Bstr::FromUtf8(ServiceId(service.Get())), found.Put()), S_OK);
    std::int32_t count = 0;
    EXPECT_EQ(found->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    // Taking the service away removes the element from the event handler, but the line's own
    // "__Service" reference stays, as the last check shows.
    ASSERT_EQ(line->put_Service(nullptr), S_OK);
    EXPECT_EQ(StoredIn(HandlerLines().Get(), u"Auto attendant2"), "<missing>");
    EXPECT_EQ(Stored(line.Get(), u"__Service"), IdOf(service.Get()));
}

TEST_P(ToolkitLineKindsTest, ServiceWithAFilterBindsIt)
{
    // The third argument gives the service a filter of its own, the counterpart to the case
    // before, where the element has none.
    ComPtr<ICtkService> service = AddService(u"VX", u"Voice box", true);
    ComPtr<Platform::IUnknown> filter;
    ASSERT_EQ(service->get__EventFilter(filter.Put()), S_OK);
    ComPtr<IConfigObject> filterConfig;
    ASSERT_EQ(filter->QueryInterface(IID_IConfigObject, filterConfig.PutVoid()), S_OK);
    Bstr filterId;
    filterConfig->get_ID(&filterId);
    ComPtr<ICtkSwitchboardVirtualLine> line = Named(u"V", u"Voice");
    // A line first made by name without a service is bound by this setter, with the same kind of
    // element as one made for a service.
    ASSERT_EQ(line->put_Service(service.Get()), S_OK) << ErrorDescription().Utf8();
    ComPtr<IConfigObject> element;
    // The key of the line is V, yet the element is looked up as "Voice", the line's name.
    ASSERT_EQ(GetConfigPropertyObject(HandlerLines().Get(), u"Voice", element.Put()), S_OK);
    EXPECT_EQ(StoredIn(element.Get(), u"EventFilter"), "object " + filterId.Utf8());
}

TEST_P(ToolkitLineKindsTest, NamedVirtualLineNeedsAFreeKey)
{
    ComPtr<ICtkSwitchboardVirtualLine> line;
    // An empty id and a null one are both refused: a named line gets no key made up for it.
    EXPECT_EQ(lines_->CreateNamedVirtualLine(Bstr(u""), Bstr(u"Nameless"), line.Put()), E_INVALIDARG);
    EXPECT_EQ(lines_->CreateNamedVirtualLine(Bstr(), Bstr(u"Nameless"), line.Put()), E_INVALIDARG);
    Named(u"V", u"Voice");
    EXPECT_EQ(lines_->CreateNamedVirtualLine(Bstr(u"V"), Bstr(u"Again"), line.Put()), E_CTK_OBJECT_EXISTS);
    // The pointer is still null after three refusals, and the key list shows that none of them
    // left a line behind.
    EXPECT_FALSE(line);
    EXPECT_EQ(Keys(), "V");
    // A line that never got a service has none to tell.
    ComPtr<ICtkSwitchboardVirtualLine> voice = Named(u"W", u"Words");
    ComPtr<ICtkService> service;
    Bstr text;
    EXPECT_EQ(voice->get_Service(service.Put()), kNotFound);
    EXPECT_EQ(voice->get_ServiceType(&text), kNotFound);
    EXPECT_EQ(voice->get_ServiceDisplayName(&text), kNotFound);
}

TEST_P(ToolkitLineKindsTest, PairLinksItsProxyAndStub)
{
    // This line brings a pool, so the later check of the pools can show that the pair added none.
    Internal(1, u"L1", u"Line 1");
    // Two keys of an earlier pair's proxy lines.
    Named(u"PRX0", u"Earlier");
    // Keys PRX0 and PRX1 push the proxy to number 2. The stub counts on its own and gets 0.
    Named(u"PRX1", u"Earlier too");
    ComPtr<ICtkProxyStubLines> pair = Pair();
    ComPtr<ICtkSwitchboardProxyLine> proxy, proxyOfStub;
    ComPtr<ICtkSwitchboardStubLine> stub, stubOfProxy;
    ASSERT_EQ(pair->get_ProxyLine(proxy.Put()), S_OK);
    ASSERT_EQ(pair->get_StubLine(stub.Put()), S_OK);
    EXPECT_EQ(Keys(), "INT0,PRX0,PRX1,PRX2,STB0");
    EXPECT_EQ(Name(proxy.Get()), "Proxy2");
    EXPECT_EQ(Name(stub.Get()), "Stub0");
    ASSERT_EQ(proxy->get_Stub(stubOfProxy.Put()), S_OK);
    ASSERT_EQ(stub->get_Proxy(proxyOfStub.Put()), S_OK);
    // The pointers come from the partner's getter, so the link is checked in both directions by
    // identity.
    EXPECT_EQ(IdOf(stubOfProxy.Get()), IdOf(stub.Get()));
    EXPECT_EQ(IdOf(proxyOfStub.Get()), IdOf(proxy.Get()));
    // The phone set and the two named lines took 10000000 to 10000002, so the proxy gets 10000003
    // and the stub 10000004.
    const std::pair<const char16_t*, std::string> stored[] = {
        {u"__ProgID", "KELvo.Switchboard.Line.Proxy"},
        {u"InternalAddress", "10000003"},
        {u"RingingTimeout", "120"},
        {u"RingingPattern", "1"},
        {u"Provider", IdOf(provider_.Get())},
        {u"Pool", "<missing>"}, // a pair's proxy takes no pool
    };
    for (const auto& [name, value] : stored) EXPECT_EQ(Stored(proxy.Get(), name), value) << Bstr(name).Utf8();
    EXPECT_EQ(Stored(stub.Get(), u"__ProgID"), "KELvo.Switchboard.Line.Stub");
    EXPECT_EQ(Stored(stub.Get(), u"InternalAddress"), "10000004");
    EXPECT_EQ(Pools(), std::vector<std::string>{"1 L1 [Line 1]"});
    std::int32_t types[2] = {-1, -1};
    EXPECT_EQ(proxy->get_Type(&types[0]), S_OK);
    EXPECT_EQ(stub->get_Type(&types[1]), S_OK);
    EXPECT_EQ(types[0], VLT_PROXY_LINE);
    EXPECT_EQ(types[1], VLT_STUB_LINE);
    // Without its stub named, a proxy answers none.
    ASSERT_EQ(ConfigOf(proxy.Get())->Delete(Bstr(u"Stub")), S_OK);
    // Cleared first, so the null pointer checked below is the answer of this call and not left
    // from the earlier one. A missing stub is S_OK with null, not an error.
    stubOfProxy = nullptr;
    EXPECT_EQ(proxy->get_Stub(stubOfProxy.Put()), S_OK);
    EXPECT_FALSE(stubOfProxy);
    EXPECT_EQ(pair->get_ProxyLine(nullptr), E_INVALIDARG);
    Platform::ISupportErrorInfo* info = nullptr;
    // The pair object does not offer error information. The raw pointer has nothing to release,
    // because the query is expected to fail.
    EXPECT_EQ(pair->QueryInterface(Platform::ISupportErrorInfo::iid, reinterpret_cast<void**>(&info)), Platform::E_NOINTERFACE);
}

TEST_P(ToolkitLineKindsTest, RemovingALineUndoesItsSetUp)
{
    ComPtr<ICtkService> service = AddService(u"AA", u"Auto attendant", false);
    ComPtr<ICtkSwitchboardInternalLine> internal = Internal(1, u"L1", u"Line 1");
    // The second address gives the phone set a second child translator, so the removal has two to
    // take away.
    ASSERT_EQ(internal->put_UserDialableAddresses(Bstr(u"201")), S_OK);
    ComPtr<ICtkSwitchboardExternalLine> external = External(u"T1");
    ComPtr<ICtkSwitchboardAddressTranslator2> trunks;
    // The trunk line is listed in two translators that outlast it, one made here for prefix 0 and
    // the root, to show that the removal clears it from both.
    ASSERT_EQ(switchboard_->CreateChildAddressTranslator(Bstr(u"0"), Bstr(CTK_AT_EXTERNAL_LINE), trunks.Put()), S_OK);
    ASSERT_EQ(trunks->AddLine(external.Get()), S_OK);
    ASSERT_EQ(root_->AddLine(external.Get()), S_OK);
    ComPtr<ICtkSwitchboardVirtualLine> line;
    ASSERT_EQ(lines_->CreateVirtualLine(Bstr::FromUtf8(ServiceId(service.Get())), line.Put()), S_OK);

    // The service's line is AA0, as nothing blocks number 0 here. It was the third line made and
    // so holds 10000002.
    for (const char16_t* key : {u"INT0", u"EXT0", u"AA0"}) ASSERT_EQ(lines_->Remove(Variant(Bstr(key))), S_OK);
    EXPECT_EQ(Keys(), "");
    EXPECT_TRUE(Pools().empty());
    // The first two belong to the phone set, the last to the virtual line.
    for (const char16_t* address : {u"10000000", u"201", u"10000002"}) {
        ComPtr<ICtkSwitchboardAddressTranslator2> gone;
        EXPECT_EQ(switchboard_->GetChildAddressTranslator(Bstr(address), gone.Put()), E_CTK_OBJECT_NOT_FOUND)
            << Bstr(address).Utf8();
    }
    ComPtr<ICtkSwitchboardGenericLines> listed;
    // These translators stay, and what must be gone is the trunk line's place in them. The root is
    // included because the line was added to it directly.
    for (ICtkSwitchboardAddressTranslator2* translator : {root_.Get(), trunks.Get()}) {
        ASSERT_EQ(translator->get_Lines(listed.Put()), S_OK);
        std::int32_t count = -1;
        EXPECT_EQ(listed->get_Count(&count), S_OK);
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(StoredIn(HandlerLines().Get(), u"Auto attendant0"), "<missing>");
    // The test still holds pointers to the removed lines. They stay usable as objects, but a
    // question about the line answers that it no longer exists.
    const ICtkSwitchboardGenericLine* removed[] = {internal.Get(), external.Get(), line.Get()};
    for (const ICtkSwitchboardGenericLine* gone : removed) {
        Bstr name;
        // The cast is needed because the getter is not a const method, while the array holds
        // pointers to const.
        EXPECT_EQ(const_cast<ICtkSwitchboardGenericLine*>(gone)->get_Name(&name), E_CTK_OBJECT_NOT_FOUND);
    }
}

// The computers of a phone set live in a list of the line's own, made on first use.
TEST_P(ToolkitLineKindsTest, PhoneSetKeepsItsComputers)
{
    ComPtr<ICtkSwitchboardInternalLine> line = Internal(1, u"L1", u"Line 1");
    // Creating a phone set writes no list; the first get_Computers makes it and stores it on the
    // line.
    EXPECT_EQ(Stored(line.Get(), u"__Computers"), "<missing>");
    ComPtr<ICtkComputers> computers;
    ASSERT_EQ(line->get_Computers(computers.Put()), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(Stored(line.Get(), u"__Computers"), IdOf(computers.Get()));
    ComPtr<ICtkComputer> computer;
    ASSERT_EQ(computers->AddNew(Bstr(u"desk-pc"), computer.Put()), S_OK) << ErrorDescription().Utf8();
    ComPtr<IEnumCtkComputer> listed;
    // The computer was added through the list and is now read through the line, which shows that
    // both work on the same entries.
    ASSERT_EQ(line->EnumerateComputers(listed.Put()), S_OK);
    ComPtr<ICtkComputer> first;
    Platform::ULONG fetched = 0;
    ASSERT_EQ(listed->Next(1, first.Put(), &fetched), S_OK);
    EXPECT_EQ(IdOf(first.Get()), IdOf(computer.Get()));
    // The same list again, not a second one.
    ComPtr<ICtkComputers> again;
    ASSERT_EQ(line->get_Computers(again.Put()), S_OK);
    // Equal identities show that the second call found the stored list.
    EXPECT_EQ(IdOf(again.Get()), IdOf(computers.Get()));
}

// A prefix rename reaches the addresses each kind keeps besides the generic ones.
TEST_P(ToolkitLineKindsTest, PrefixRenameReachesTheKindsOwnAddresses)
{
    ComPtr<ICtkSwitchboardInternalLine> internal = Internal(1, u"L1", u"Line 1");
    ComPtr<ICtkSwitchboardExternalLine> external = External(u"T1");
    ComPtr<ICtkSwitchboardVirtualLine> named = Named(u"V", u"Voice");
    ASSERT_EQ(internal->put_DialAssistant(Bstr(u"1500")), S_OK);
    ASSERT_EQ(internal->put_FlashAssistant(Bstr(u"1501")), S_OK);
    // This address starts with 2 and must come through the rename of prefix 1 unchanged.
    ASSERT_EQ(internal->put_CallWaitingAssistant(Bstr(u"2502")), S_OK);
    ASSERT_EQ(external->put_AttendantAddress(Bstr(u"1600")), S_OK);
    // Written straight into the configuration, so the line holds a property of that name which its
    // kind does not treat as an address.
    ASSERT_EQ(ConfigOf(named.Get())->put_Property(Bstr(u"AttendantAddress"), Variant(Bstr(u"1700"))), S_OK);
    // The casts give the three kinds one common pointer type, which the braced list needs.
    for (ICtkSwitchboardGenericLine* line : {static_cast<ICtkSwitchboardGenericLine*>(internal.Get()),
                                             static_cast<ICtkSwitchboardGenericLine*>(external.Get()),
                                             static_cast<ICtkSwitchboardGenericLine*>(named.Get())}) {
        ComPtr<ICtkAddressPrefixRename> rename;
        ASSERT_EQ(line->QueryInterface(IID_ICtkAddressPrefixRename, rename.PutVoid()), S_OK);
        // The rename is asked of each line by itself, not through the numbering scheme, so what
        // changes is the line's own doing. The leading 1 is replaced and the rest kept: 1500
        // becomes 7500.
        ASSERT_EQ(rename->RenamePrefix(Bstr(u"1"), Bstr(u"7")), S_OK) << ErrorDescription().Utf8();
    }
    const struct {
        ICtkObject* line;
        const char16_t* property;
        const char* value;
    } expected[] = {
        {internal.Get(), u"InternalAddress", "70000000"},
        {internal.Get(), u"DialAssistantAddress", "7500"},
        {internal.Get(), u"FlashAssistantAddress", "7501"},
        {internal.Get(), u"CallWaitingAssistantAddress", "2502"},
        {external.Get(), u"InternalAddress", "70000001"},
        {external.Get(), u"AttendantAddress", "7600"},
        {named.Get(), u"InternalAddress", "70000002"},
        {named.Get(), u"AttendantAddress", "1700"}, // not an address a virtual line keeps
    };
    for (const auto& e : expected) EXPECT_EQ(Stored(e.line, e.property), e.value) << Bstr(e.property).Utf8();
}

// Each line of a pair goes on its own; the other keeps naming it.
TEST_P(ToolkitLineKindsTest, RemovingOneLineOfAPairLeavesTheOther)
{
    ComPtr<ICtkProxyStubLines> pair = Pair();
    ComPtr<ICtkSwitchboardStubLine> stub;
    ASSERT_EQ(pair->get_StubLine(stub.Put()), S_OK);
    // The identity is taken as text before the removal, and the lambda's own pointer to the proxy
    // is released on return. After the removal the proxy itself need not be asked.
    const std::string proxyId = [&] {
        ComPtr<ICtkSwitchboardProxyLine> proxy;
        EXPECT_EQ(pair->get_ProxyLine(proxy.Put()), S_OK);
        return IdOf(proxy.Get());
    }();
    ASSERT_EQ(lines_->Remove(Variant(Bstr(u"PRX0"))), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(Keys(), "STB0");
    // The stub's reference is left as it was and still gives the identity of the removed proxy.
    EXPECT_EQ(Stored(stub.Get(), u"Proxy"), proxyId);
    Bstr name;
    // The stub still answers for itself, unlike a removed line, whose name can no longer be read.
    EXPECT_EQ(stub->get_Name(&name), S_OK);
    EXPECT_EQ(name.Utf8(), "Stub0");
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
