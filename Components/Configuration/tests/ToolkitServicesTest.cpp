// Service types and services: lookups by position, name and identity, services made from a
// type, the event filter a service inherits from its type until it is given its own, the
// service block, removal together with the virtual PBX lines that run the service, and the
// connection's search for a service type's line.
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkServices.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"

#include <algorithm>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::DISP_E_BADINDEX;
using Platform::E_INVALIDARG;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

// Service types of the base configuration.
constexpr char16_t kIvrTypeId[] = u"{DB6B36FA-2C6B-44CA-A4F4-3F0CEDF7142F}";
constexpr char16_t kMusicTypeId[] = u"{60C928FB-D5B3-4ED2-BCA8-C221AE573BC4}";

// Fixture for the service tests. It holds the connection's lists of service types and services,
// and its helpers make the surroundings a service needs: a block, lines that run it, and the event
// handler's view of those lines.
class ToolkitServicesTest : public ToolkitDialPlanTest {
protected:
    void SetUp() override
    {
        ToolkitDialPlanTest::SetUp();
        // Both lists are taken through the connection that the base SetUp provides, so the order
        // of the calls matters. A failure here stops the test before it uses an empty list.
        ASSERT_EQ(connection_->get_ServiceTypes(types_.Put()), S_OK) << ErrorDescription().Utf8();
        ASSERT_EQ(connection_->get_Services(services_.Put()), S_OK) << ErrorDescription().Utf8();
    }

    IConfigConnection* Session() { return Core().Session(); }

    // Makes a service from a type given in any form AddNew takes: name, identity, position or the
    // type object. A failure is recorded, and the caller gets an empty pointer.
    ComPtr<ICtkService> Add(const Variant& type)
    {
        ComPtr<ICtkService> service;
        EXPECT_EQ(services_->AddNew(type, service.Put()), S_OK) << ErrorDescription().Utf8();
        return service;
    }
    // Reads one of the service's text properties; the caller names the getter, as in Text(service,
    // &ICtkService::get_ID).
    static std::string Text(ICtkService* service, HRESULT (ICtkService::*get)(Bstr*))
    {
        Bstr text;
        EXPECT_EQ((service->*get)(&text), S_OK);
        return text.Utf8();
    }
    // The identity as the toolkit object reports it. IdOf below reads the ID from the
    // configuration instead, and one test compares the two for new services.
    static std::string Id(ICtkObject* object)
    {
        Bstr id;
        EXPECT_EQ(object->get_Identity(&id), S_OK);
        return id.Utf8();
    }
    static std::string IdOf(Platform::IUnknown* object)
    {
        // A null object gets a text of its own, so a service without an event filter can be
        // compared in the same way as one that has one.
        if (!object) return "<none>";
        ComPtr<IConfigObject> config;
        EXPECT_EQ(object->QueryInterface(IID_IConfigObject, config.PutVoid()), S_OK);
        Bstr id;
        EXPECT_EQ(config->get_ID(&id), S_OK);
        return id.Utf8();
    }
    // A new configuration object in the connection's own session, as a scenario editor
    // writes one: it stands for a service block or an event filter.
    ComPtr<IConfigObject> MakeObject(IConfigObject* parent, const char16_t* name, const char16_t* objectClass)
    {
        // Clears whatever already stands under the name. The result is ignored because there may
        // be nothing to delete.
        parent->Delete(Bstr(name));
        ComPtr<IConfigObject> made;
        EXPECT_EQ(parent->CreateObject(Bstr(name), Bstr(objectClass), Bstr(), made.Put()), S_OK);
        return made;
    }
    ComPtr<IConfigObject> GiveBlock(ICtkService* service)
    {
        // The block is created beneath the service's own configuration and then assigned through
        // the toolkit. The tests that create a line for a service give it a block first.
        ComPtr<IConfigObject> block = MakeObject(ConfigOf(service).Get(), u"Block", u"ServiceBlock");
        EXPECT_EQ(service->put__ServiceBlock(block.Get()), S_OK) << ErrorDescription().Utf8();
        return block;
    }
    // The telephony event handler's line list.
    ComPtr<IConfigObject> HandlerLines()
    {
        Variant lines;
        // Reads the list from the configuration, not through the line objects, so a test can look
        // for a line's binding after the line itself is gone.
        EXPECT_EQ(GetConfigPropertyByPath(Core().Config(), u"StartUp\\CallEventHub_LineBridge", u"Lines", &lines), S_OK);
        ComPtr<IConfigObject> config;
        // Guards the conversion, so a missing list appears as the failed expectation below and not
        // as a null dereference.
        if (lines.Dispatch()) lines.Dispatch()->QueryInterface(IID_IConfigObject, config.PutVoid());
        EXPECT_TRUE(config);
        return config;
    }
    ComPtr<ICtkSwitchboardLines> Lines()
    {
        ComPtr<ICtkSwitchboardLines> lines;
        EXPECT_EQ(switchboard_->get_Lines(lines.Put()), S_OK);
        return lines;
    }
    ComPtr<ICtkSwitchboardVirtualLine> LineFor(ICtkService* service)
    {
        ComPtr<ICtkSwitchboardVirtualLine> line;
        // The line is made from the service's element name, such as "IVR0", not from its identity.
        EXPECT_EQ(Lines()->CreateVirtualLine(Bstr(Platform::Utf8ToUtf16(Text(service, &ICtkService::get_ID))), line.Put()), S_OK)
            << ErrorDescription().Utf8();
        return line;
    }
    // The names of all lines in list order, so a test can check in one comparison which lines are
    // left and that their order has not changed.
    std::vector<std::string> LineNames()
    {
        ComPtr<ICtkSwitchboardLines> lines = Lines();
        std::int32_t count = 0;
        EXPECT_EQ(lines->get_Count(&count), S_OK);
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ICtkSwitchboardGenericLine> line;
            EXPECT_EQ(lines->get_Item(Variant(i), line.Put()), S_OK);
            Bstr name;
            line->get_Name(&name);
            names.push_back(name.Utf8());
        }
        return names;
    }

    ComPtr<ICtkServiceTypes> types_;
    ComPtr<ICtkServices> services_;
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitServicesTest);

TEST_P(ToolkitServicesTest, ServiceTypesAreFoundByPositionNameOrIdentityInAnyLetterCase)
{
    std::int32_t count = 0;
    ASSERT_EQ(types_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 12) << "the base configuration's types";

    // The keys cover each kind of lookup. With 12 types the valid positions are 0 to 11, so -1 and
    // the count itself are the nearest misses on either side. An identity that no type has is a
    // miss like an unknown name.
    const struct {
        Variant key;
        HRESULT expected;
        const char* name;
    } cases[] = {
        {Variant(u"IVR"), S_OK, "IVR"},
        {Variant(u"ivr"), S_OK, "IVR"},
        {Variant(u"{db6b36fa-2c6b-44ca-a4f4-3f0cedf7142f}"), S_OK, "IVR"},
        {Variant(kMusicTypeId), S_OK, "Music"},
        {Variant(std::int32_t{0}), S_OK, nullptr},
        {Variant(u"Nonesuch"), DISP_E_BADINDEX, nullptr},
        {Variant(u"{00000000-0000-0000-0000-000000000000}"), DISP_E_BADINDEX, nullptr},
        {Variant(std::int32_t{-1}), DISP_E_BADINDEX, nullptr},
        {Variant(count), DISP_E_BADINDEX, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.Type() == Platform::VT_BSTR ? c.key.Str().Utf8() : std::to_string(c.key.I4()));
        ComPtr<ICtkServiceType> type;
        ASSERT_EQ(types_->get_Item(c.key, type.Put()), c.expected);
        // A miss must also leave the pointer empty; there is nothing further to read from it.
        if (c.expected != S_OK) {
            EXPECT_FALSE(type);
            continue;
        }
        // The row for position 0 only shows that the lookup works. It has no expected name, so it
        // does not depend on which type comes first.
        if (!c.name) continue;
        Bstr name, guid;
        EXPECT_EQ(type->get_Name(&name), S_OK);
        EXPECT_EQ(name.Utf8(), c.name);
        EXPECT_EQ(type->get_Guid(&guid), S_OK);
        EXPECT_EQ(guid.Utf8(), Id(type.Get()));
    }
    // An unknown name is no error worth a text.
    ComPtr<ICtkServiceType> none;
    ASSERT_EQ(types_->get_Item(Variant(u"Nonesuch"), none.Put()), DISP_E_BADINDEX);
    // The lookup is repeated just before this check so that the error text examined belongs to the
    // unknown name and not to another row of the table.
    EXPECT_TRUE(ErrorDescription().IsNull());

    ComPtr<ICtkServiceType> ivr;
    ASSERT_EQ(types_->get_Item(Variant(u"IVR"), ivr.Put()), S_OK);
    Bstr shortName;
    EXPECT_EQ(ivr->get_ShortName(&shortName), S_OK);
    EXPECT_EQ(shortName, Bstr(u"IVR"));
    // Starts at the opposite of the expected value, so a getter that succeeds without writing
    // anything would fail.
    Platform::VARIANT_BOOL autoAnswer = Platform::VARIANT_TRUE;
    EXPECT_EQ(ivr->get_AutoAnswer(&autoAnswer), S_OK);
    EXPECT_EQ(autoAnswer, Platform::VARIANT_FALSE);

    // The connection's enumerations walk the same lists.
    ComPtr<IEnumCtkServiceType> typeWalk;
    ASSERT_EQ(connection_->EnumerateServiceTypes(typeWalk.Put()), S_OK);
    std::int32_t walked = 0;
    // Each type fetched is a reference owned by the caller, and the loop's step releases it after
    // counting. The fetched count may be null because only one element is requested.
    for (ICtkServiceType* type = nullptr; typeWalk->Next(1, &type, nullptr) == S_OK; type->Release()) ++walked;
    EXPECT_EQ(walked, count);
    ComPtr<IEnumCtkService> serviceWalk;
    ASSERT_EQ(connection_->EnumerateServices(serviceWalk.Put()), S_OK);
    walked = 0;
    for (ICtkService* service = nullptr; serviceWalk->Next(1, &service, nullptr) == S_OK; service->Release()) ++walked;
    EXPECT_EQ(walked, 7);

    // The base configuration's services, each of the type it is named after.
    for (const char16_t* id : {u"DialAssistant0", u"FlashAssistant0", u"CallWaitingAssistant0", u"SystemAttendant0",
                               u"PersonalAttendant0", u"PersonalAttendantAdmin0", u"VoiceMail0"}) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(id));
        ComPtr<ICtkServices> services;
        ASSERT_EQ(connection_->get_Services(services.Put()), S_OK);
        ComPtr<ICtkService> service;
        ASSERT_EQ(services->get_Item(Variant(id), service.Put()), S_OK);
        ComPtr<ICtkServiceType> type;
        ASSERT_EQ(service->get_Type(type.Put()), S_OK);
        Bstr name;
        EXPECT_EQ(type->get_Name(&name), S_OK);
        // Compares the type's name plus "0" with the service's key, so "VoiceMail0" has to be of
        // the type "VoiceMail".
        EXPECT_EQ(name.Utf8() + "0", Platform::Utf16ToUtf8(id));
    }

    ComPtr<ICtkServiceTypes> again;
    ASSERT_EQ(connection_->get_ServiceTypes(again.Put()), S_OK);
    EXPECT_EQ(ComPtr<Platform::IUnknown>(again.Get()).Get(), ComPtr<Platform::IUnknown>(types_.Get()).Get())
        << "one object per list in a connection";
}

TEST_P(ToolkitServicesTest, ANewServiceIsNamedAfterItsTypeWithTheSmallestFreeNumber)
{
    ComPtr<ICtkServiceType> ivr;
    ASSERT_EQ(types_->get_Item(Variant(u"IVR"), ivr.Put()), S_OK);
    // The type given by name, by identity, by position and as the object itself.
    std::int32_t ivrPosition = -1;
    // Searches for the position instead of fixing it, so the test does not rely on the order of
    // the types. If the type were not there, the first position past the end would fail the
    // assertion and end the loop.
    for (std::int32_t i = 0; ivrPosition < 0; ++i) {
        ComPtr<ICtkServiceType> type;
        ASSERT_EQ(types_->get_Item(Variant(i), type.Put()), S_OK);
        if (Id(type.Get()) == Id(ivr.Get())) ivrPosition = i;
    }
    // The first three forms are looked up as keys and the fourth is the type object. All four must
    // lead to the same type.
    const Variant ways[] = {Variant(u"IVR"), Variant(u"{db6b36fa-2c6b-44ca-a4f4-3f0cedf7142f}"), Variant(ivrPosition),
                            Variant(static_cast<Platform::IDispatch*>(ivr.Get()))};
    std::vector<std::string> ids;
    for (const Variant& way : ways) {
        ComPtr<ICtkService> service = Add(way);
        ASSERT_TRUE(service);
        ids.push_back(Text(service.Get(), &ICtkService::get_ID));
        // The configuration's ID and the identity reported by the toolkit object are one and the
        // same text.
        EXPECT_EQ(IdOf(ConfigOf(service.Get()).Get()), Id(service.Get()));
        ComPtr<ICtkServiceType> type;
        ASSERT_EQ(service->get_Type(type.Put()), S_OK);
        EXPECT_EQ(Id(type.Get()), Platform::Utf16ToUtf8(kIvrTypeId));
        EXPECT_EQ(Text(service.Get(), &ICtkService::get_Name), "");
        EXPECT_EQ(Text(service.Get(), &ICtkService::get_Description), "") << "written empty, not missing";
    }
    // One service per form, numbered upwards from 0. The numbers also show that each call made a
    // new service and did not return an earlier one.
    EXPECT_EQ(ids, (std::vector<std::string>{"IVR0", "IVR1", "IVR2", "IVR3"}));

    // The element name is the key; the service's identity is not.
    ComPtr<ICtkService> first;
    ASSERT_EQ(services_->get_Item(Variant(u"ivr0"), first.Put()), S_OK);
    EXPECT_EQ(Text(first.Get(), &ICtkService::get_ID), "IVR0");
    ComPtr<ICtkService> byIdentity;
    // Service types can be found by identity, but services cannot: the same kind of key that works
    // for types_ is a bad index here.
    EXPECT_EQ(services_->get_Item(Variant(Bstr(Platform::Utf8ToUtf16(Id(first.Get())))), byIdentity.Put()),
              DISP_E_BADINDEX);

    // A freed number is taken again.
    ASSERT_EQ(services_->Remove(Variant(u"IVR1")), S_OK);
    // IVR0, IVR2 and IVR3 still exist, so the smallest free number is 1 and not 4.
    EXPECT_EQ(Text(Add(Variant(u"IVR")).Get(), &ICtkService::get_ID), "IVR1");

    // A key that matches no type is a bad index. An object that is not a service type, or a null
    // one, is an invalid argument.
    const struct {
        Variant type;
        HRESULT expected;
    } refused[] = {
        {Variant(u"Nonesuch"), DISP_E_BADINDEX},
        {Variant(std::int32_t{99}), DISP_E_BADINDEX},
        {Variant(static_cast<Platform::IDispatch*>(switchboard_.Get())), E_INVALIDARG},
        {Variant(static_cast<Platform::IDispatch*>(nullptr)), E_INVALIDARG},
    };
    std::int32_t before = 0;
    ASSERT_EQ(services_->get_Count(&before), S_OK);
    for (const auto& c : refused) {
        ComPtr<ICtkService> service;
        EXPECT_EQ(services_->AddNew(c.type, service.Put()), c.expected);
        EXPECT_FALSE(service);
    }
    std::int32_t after = 0;
    ASSERT_EQ(services_->get_Count(&after), S_OK);
    // The refusals left nothing behind, so a service must not be stored before its type has been
    // accepted.
    EXPECT_EQ(after, before);
    EXPECT_EQ(services_->AddNew(Variant(u"IVR"), nullptr), E_INVALIDARG);
}

TEST_P(ToolkitServicesTest, ElementsButNotListsVouchForErrorInfoOnTheCommonObjectInterface)
{
    ComPtr<ICtkService> service = Add(Variant(u"IVR"));
    ComPtr<ICtkServiceType> type;
    ASSERT_EQ(types_->get_Item(Variant(u"IVR"), type.Put()), S_OK);
    // Each object vouches for its own interface and for IDispatch. ICtkObject is where they
    // differ: a service and a service type answer S_OK, the two lists S_FALSE.
    const struct {
        Platform::IUnknown* object;
        Platform::GUID own;
        HRESULT forCtkObject;
    } cases[] = {
        {service.Get(), IID_ICtkService, S_OK},
        {type.Get(), IID_ICtkServiceType, S_OK},
        {services_.Get(), IID_ICtkServices, S_FALSE},
        {types_.Get(), IID_ICtkServiceTypes, S_FALSE},
    };
    for (const auto& c : cases) {
        ComPtr<Platform::ISupportErrorInfo> info;
        ASSERT_EQ(c.object->QueryInterface(Platform::ISupportErrorInfo::iid, info.PutVoid()), S_OK);
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(c.own), S_OK);
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(Platform::IID_IDispatch), S_OK);
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_ICtkObject), c.forCtkObject);
        // An interface that belongs to another object is not vouched for, so the S_OK answers
        // above are not given to just any interface.
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_ICtkConnection), S_FALSE);
    }
}

TEST_P(ToolkitServicesTest, AutoAnswerIsCopiedFromTheTypeOnceAndStoredAsOneOrZero)
{
    ComPtr<ICtkServiceType> type;
    ASSERT_EQ(types_->get_Item(Variant(u"IVR"), type.Put()), S_OK);
    ComPtr<IConfigObject> ivrType = ConfigOf(type.Get());
    // The type is set to 1 before the service is made and back to 0 right after. A service that
    // reads true can therefore only have its own copy from the moment it was created.
    ASSERT_EQ(PutConfigPropertyLong(ivrType.Get(), u"AutoAnswer", 1), S_OK);
    ComPtr<ICtkService> service = Add(Variant(u"IVR"));
    ASSERT_EQ(PutConfigPropertyLong(ivrType.Get(), u"AutoAnswer", 0), S_OK);

    Platform::VARIANT_BOOL value = Platform::VARIANT_FALSE;
    EXPECT_EQ(service->get_AutoAnswer(&value), S_OK);
    EXPECT_EQ(value, Platform::VARIANT_TRUE) << "the type's later change does not reach the service";

    ComPtr<IConfigObject> config = ConfigOf(service.Get());
    // A stored 2 is written past the toolkit to show both directions. It reads as VARIANT_TRUE,
    // whose value is -1, and writing that back stores 1, so neither the old 2 nor the -1 remains.
    ASSERT_EQ(PutConfigPropertyLong(config.Get(), u"AutoAnswer", 2), S_OK);
    EXPECT_EQ(service->get_AutoAnswer(&value), S_OK);
    EXPECT_EQ(value, Platform::VARIANT_TRUE);
    ASSERT_EQ(service->put_AutoAnswer(value), S_OK);
    std::int32_t stored = 0;
    EXPECT_EQ(GetConfigPropertyLong(config.Get(), u"AutoAnswer", &stored), S_OK);
    EXPECT_EQ(stored, 1);
    ASSERT_EQ(config->Delete(Bstr(u"AutoAnswer")), S_OK);
    EXPECT_EQ(service->get_AutoAnswer(&value), S_OK) << "a missing setting reads as off";
    EXPECT_EQ(value, Platform::VARIANT_FALSE);
}

TEST_P(ToolkitServicesTest, TheEventFilterIsTheTypesUntilTheServiceIsGivenOneOrNone)
{
    ComPtr<ICtkServiceType> ivr;
    ASSERT_EQ(types_->get_Item(Variant(u"IVR"), ivr.Put()), S_OK);
    // The type receives its filter before the service is made, and the test keeps its ID to
    // recognise it when it is read through the service.
    ComPtr<IConfigObject> typeFilter = MakeObject(ConfigOf(ivr.Get()).Get(), u"EventFilter", u"EventFilter");
    ComPtr<ICtkService> service = Add(Variant(u"IVR"));
    // Stored under "OwnFilter" so that merely creating it has no effect on the service. It becomes
    // the service's filter only through put__EventFilter.
    ComPtr<IConfigObject> ownFilter = MakeObject(ConfigOf(service.Get()).Get(), u"OwnFilter", u"EventFilter");

    // Asks the service again on each call, so every expectation below sees the state left by the
    // latest change.
    const auto filter = [&] {
        ComPtr<Platform::IUnknown> object;
        EXPECT_EQ(service->get__EventFilter(object.Put()), S_OK) << ErrorDescription().Utf8();
        return IdOf(object.Get());
    };
    EXPECT_EQ(filter(), IdOf(typeFilter.Get())) << "inherited";
    ASSERT_EQ(service->put__EventFilter(ownFilter.Get()), S_OK);
    EXPECT_EQ(filter(), IdOf(ownFilter.Get()));
    ASSERT_EQ(service->put__EventFilter(nullptr), S_OK);
    EXPECT_EQ(filter(), "<none>") << "an explicit none hides the type's filter";
    // The stored form keeps two cases apart. With no "EventFilter" property the service uses its
    // type's filter; with the property present and pointing to the null object the service has
    // none.
    Variant stored = Get(ConfigOf(service.Get()).Get(), u"EventFilter");
    ASSERT_EQ(stored.Type(), Platform::VT_DISPATCH);
    EXPECT_EQ(IdOf(stored.Dispatch()), Platform::Utf16ToUtf8(kCtkNullObjectId)) << "stored as the null object";

    // A value that is no configuration object is refused and changes nothing.
    EXPECT_EQ(service->put__EventFilter(ComPtr<Platform::IUnknown>(switchboard_.Get()).Get()), Platform::E_NOINTERFACE);
    EXPECT_EQ(filter(), "<none>");
    EXPECT_EQ(service->get__EventFilter(nullptr), E_INVALIDARG);

    // A type without a filter: the service's inherited read answers as the type's does.
    ASSERT_EQ(ConfigOf(ivr.Get())->Delete(Bstr(u"EventFilter")), S_OK);
    // A second service is needed because the first one holds an explicit none and would never ask
    // its type.
    ComPtr<ICtkService> second = Add(Variant(u"IVR"));
    ComPtr<Platform::IUnknown> none;
    // The error comes through from the type. It is not the same answer as an explicit none, which
    // is S_OK with a null object.
    EXPECT_EQ(second->get__EventFilter(none.Put()), E_CFG_PROPERTY_NOT_FOUND);
    EXPECT_FALSE(none);
}

TEST_P(ToolkitServicesTest, TheServiceBlockMustBeAConfigurationObject)
{
    ComPtr<ICtkService> service = Add(Variant(u"IVR"));
    ComPtr<Platform::IUnknown> block;
    EXPECT_EQ(service->get__ServiceBlock(block.Put()), E_CFG_PROPERTY_NOT_FOUND) << "a new service has none";
    // Unlike the event filter, a block has no explicit none: null is refused both before a block
    // is set and after.
    EXPECT_EQ(service->put__ServiceBlock(nullptr), E_INVALIDARG);
    EXPECT_EQ(service->put__ServiceBlock(ComPtr<Platform::IUnknown>(switchboard_.Get()).Get()), Platform::E_NOINTERFACE);
    EXPECT_EQ(service->get__ServiceBlock(block.Put()), E_CFG_PROPERTY_NOT_FOUND) << "refused values store nothing";

    // The same setter that refused the values above accepts a configuration object, and the block
    // read back has its ID.
    ComPtr<IConfigObject> made = GiveBlock(service.Get());
    ASSERT_EQ(service->get__ServiceBlock(block.Put()), S_OK);
    EXPECT_EQ(IdOf(block.Get()), IdOf(made.Get()));
    EXPECT_EQ(service->put__ServiceBlock(nullptr), E_INVALIDARG) << "a set block is never cleared";
    ASSERT_EQ(service->get__ServiceBlock(block.Put()), S_OK);
    EXPECT_EQ(IdOf(block.Get()), IdOf(made.Get()));
}

TEST_P(ToolkitServicesTest, RemoveAnswersSFalseForWhatIsNotThereAndDeletesWhatIs)
{
    std::int32_t base = 0;
    // The positions below are counted from the number of services already there, so the three
    // added here stand at base, base + 1 and base + 2.
    ASSERT_EQ(services_->get_Count(&base), S_OK);
    ComPtr<ICtkService> ivr0 = Add(Variant(u"IVR"));
    ComPtr<ICtkService> ivr1 = Add(Variant(u"IVR"));
    ComPtr<ICtkService> music0 = Add(Variant(u"Music"));
    ComPtr<ICtkServiceType> type;
    ASSERT_EQ(types_->get_Item(Variant(u"IVR"), type.Put()), S_OK);

    // The rows run in order against a shrinking list. At first base + 3 is one past the end. After
    // "ivr1" goes by name and music0 by object, position base is still IVR0 and is removed, so the
    // last row no longer finds that name. An object that is not a service is only a miss here,
    // whereas AddNew refuses a wrong object with E_INVALIDARG.
    const struct {
        Variant which;
        HRESULT expected;
    } cases[] = {
        {Variant(u"Nonesuch"), S_FALSE},
        {Variant(static_cast<Platform::IDispatch*>(type.Get())), S_FALSE},
        {Variant(base + 3), S_FALSE},
        {Variant(std::int32_t{-1}), S_FALSE},
        {Variant(u"ivr1"), S_OK},
        {Variant(static_cast<Platform::IDispatch*>(music0.Get())), S_OK},
        {Variant(base), S_OK},
        {Variant(u"IVR0"), S_FALSE},
    };
    for (const auto& c : cases) EXPECT_EQ(services_->Remove(c.which), c.expected);
    std::int32_t count = -1;
    ASSERT_EQ(services_->get_Count(&count), S_OK);
    EXPECT_EQ(count, base);

    // A removed service that a client still holds is gone for every member that needs it.
    Bstr id;
    // The client's reference keeps the toolkit object alive, but both its reading and its writing
    // members now report that the service is not there.
    EXPECT_EQ(ivr0->get_Identity(&id), E_CTK_OBJECT_NOT_FOUND);
    ComPtr<ICtkServiceType> itsType;
    EXPECT_EQ(ivr0->get_Type(itsType.Put()), E_CTK_OBJECT_NOT_FOUND);
    EXPECT_EQ(ivr0->put__EventFilter(nullptr), E_CTK_OBJECT_NOT_FOUND);
    // A proper configuration object is passed on purpose. With null the call could fail because of
    // the argument, and nothing would be learned about the removed service.
    ComPtr<IConfigObject> block = MakeObject(Core().Config(), u"SomeBlock", u"ServiceBlock");
    EXPECT_EQ(ivr0->put__ServiceBlock(block.Get()), E_CTK_OBJECT_NOT_FOUND);

    // The removal is what the next connection sees.
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    ComPtr<ICtkConnection> next;
    // Opened after the commit and without a session, so it shows what was stored and not what
    // connection_ remembers.
    ASSERT_EQ(kit_->get_Connection(CM_MODE_READONLY, nullptr, next.Put()), S_OK);
    ComPtr<ICtkServices> seen;
    ASSERT_EQ(next->get_Services(seen.Put()), S_OK);
    ASSERT_EQ(seen->get_Count(&count), S_OK);
    EXPECT_EQ(count, base);
}

TEST_P(ToolkitServicesTest, RemovingAServiceRemovesTheLinesThatRunIt)
{
    ComPtr<ICtkService> gone = Add(Variant(u"IVR"));
    ComPtr<ICtkService> kept = Add(Variant(u"Music"));
    // Each service gets its block before lines are made for it.
    GiveBlock(gone.Get());
    GiveBlock(kept.Get());
    ComPtr<ICtkSwitchboardVirtualLine> first = LineFor(gone.Get());
    // Two lines run the same service, so the removal has to go through all of them and not stop at
    // the first.
    ComPtr<ICtkSwitchboardVirtualLine> second = LineFor(gone.Get());
    ComPtr<ICtkSwitchboardVirtualLine> music = LineFor(kept.Get());
    ASSERT_TRUE(first && second && music);
    ComPtr<ICtkSwitchboardVirtualLine> spare;
    // A line made by name and never bound to a service. It must survive the removal.
    ASSERT_EQ(Lines()->CreateNamedVirtualLine(Bstr(u"Spare"), Bstr(u"Spare"), spare.Put()), S_OK)
        << ErrorDescription().Utf8();
    // The names are read while the lines exist. They are needed afterwards as keys in the
    // handler's list, when the removed line no longer answers.
    Bstr firstName, secondName, musicName;
    first->get_Name(&firstName);
    second->get_Name(&secondName);
    music->get_Name(&musicName);
    // Fixes the starting order, so the shorter list below can be compared as a whole.
    ASSERT_EQ(LineNames(), (std::vector<std::string>{firstName.Utf8(), secondName.Utf8(), musicName.Utf8(), "Spare"}));

    ASSERT_EQ(services_->Remove(Variant(u"IVR0")), S_OK) << ErrorDescription().Utf8();
    // Both lines of IVR0 are gone, and the Music line and the spare one keep their order.
    EXPECT_EQ(LineNames(), (std::vector<std::string>{musicName.Utf8(), "Spare"}));
    Bstr id;
    EXPECT_EQ(first->get_Identity(&id), E_CTK_OBJECT_NOT_FOUND);
    // The handler stores its bindings under the line names. Looking up the removed line's name
    // shows that its binding was cleaned up together with the line.
    Variant binding = Get(HandlerLines().Get(), firstName.Str().c_str());
    EXPECT_EQ(binding.Type(), Platform::VT_ERROR) << "the removed line's binding element is gone";
    binding = Get(HandlerLines().Get(), musicName.Str().c_str());
    EXPECT_EQ(binding.Type(), Platform::VT_DISPATCH) << "the other service's line stays bound";
}

TEST_P(ToolkitServicesTest, AServiceTypesLineIsTheFacadesNamedOneOrTheFirstVirtualLineOfThatType)
{
    ComPtr<ICtkSwitchboardVirtualLine> found;
    // A known type without a line and an unknown type get the same answer, S_FALSE and no object.
    // Only the missing result pointer is an error.
    EXPECT_EQ(Core().FindServiceLine(Bstr(u"IVR"), found.Put()), S_FALSE) << "no line yet";
    EXPECT_EQ(Core().FindServiceLine(Bstr(u"Nonesuch"), found.Put()), S_FALSE) << "no such type";
    EXPECT_FALSE(found);
    EXPECT_EQ(Core().FindServiceLine(Bstr(u"IVR"), nullptr), E_INVALIDARG);

    // Made first so that it stands ahead of the others. The search has to pass over it and over
    // the Music line before it comes to the IVR lines.
    ComPtr<ICtkSwitchboardVirtualLine> unbound;
    ASSERT_EQ(Lines()->CreateNamedVirtualLine(Bstr(u"Unbound"), Bstr(u"Unbound"), unbound.Put()), S_OK);
    ComPtr<ICtkService> music = Add(Variant(u"Music"));
    GiveBlock(music.Get());
    ComPtr<ICtkSwitchboardVirtualLine> musicLine = LineFor(music.Get());
    ComPtr<ICtkService> ivr = Add(Variant(u"IVR"));
    GiveBlock(ivr.Get());
    ComPtr<ICtkSwitchboardVirtualLine> ivrLine = LineFor(ivr.Get());
    ComPtr<ICtkSwitchboardVirtualLine> secondIvrLine = LineFor(ivr.Get());

    ASSERT_EQ(Core().FindServiceLine(Bstr(u"ivr"), found.Put()), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(Id(found.Get()), Id(ivrLine.Get())) << "the first of that type; an unbound line is passed over";

    // The facade's own "<type>Line" comes first.
    ASSERT_EQ(PutConfigPropertyObject(ConfigOf(switchboard_.Get()).Get(), u"IVRLine", ConfigOf(secondIvrLine.Get()).Get()),
              S_OK);
    // The property name is the type's name followed by "Line", hence "IVRLine". It points to the
    // second IVR line, so a search that went by list order alone would still return the first.
    ASSERT_EQ(Core().FindServiceLine(Bstr(u"IVR"), found.Put()), S_OK);
    EXPECT_EQ(Id(found.Get()), Id(secondIvrLine.Get()));
}

// The line list keeps what it read of its lines between calls: every change to a line's
// service, name or place in the list, made in the same session, shows in the next lookup
// and the next new line's names as it does when every line is read.
TEST_P(ToolkitServicesTest, ServiceLinesAndNewLineNamesFollowEveryChangeOfTheLinesInOneSession)
{
    // Two services of different types, so a line can be moved from one to the other and each
    // lookup be checked for both.
    ComPtr<ICtkService> ivr = Add(Variant(u"IVR"));
    GiveBlock(ivr.Get());
    ComPtr<ICtkService> music = Add(Variant(u"Music"));
    GiveBlock(music.Get());
    ComPtr<ICtkServiceType> ivrType;
    ASSERT_EQ(ivr->get_Type(ivrType.Put()), S_OK);
    Bstr typeName;
    ASSERT_EQ(ivrType->get_Name(&typeName), S_OK);
    // A missing line gets a text of its own, so a failed creation shows up as a wrong name instead
    // of a null call.
    auto nameOf = [](ICtkSwitchboardVirtualLine* line) {
        Bstr name;
        if (!line) return std::string("<no line>");
        EXPECT_EQ(line->get_Name(&name), S_OK);
        return name.Utf8();
    };
    // The expected name of a new line is the type's name followed by a number. It is built from
    // the name read above, not written out.
    auto numbered = [&](int n) { return typeName.Utf8() + std::to_string(n); };
    // The first virtual line of the type, read from every line of the list.
    auto firstByScan = [&](const char16_t* typeNameText) -> std::string {
        // Finds the answer the slow way, with a new enumeration and a direct read from each line.
        // The lookup under test is compared with it, so the two must not share what the line list
        // remembers.
        ComPtr<ICtkServiceType> type;
        EXPECT_EQ(types_->get_Item(Variant(Bstr(typeNameText)), type.Put()), S_OK);
        Bstr guid;
        EXPECT_EQ(type->get_Guid(&guid), S_OK);
        ComPtr<IEnumCtkSwitchboardLine> lines;
        EXPECT_EQ(Lines()->EnumerateLines(VLT_VIRTUAL_LINE, lines.Put()), S_OK);
        ComPtr<ICtkSwitchboardGenericLine> line;
        Platform::ULONG fetched = 0;
        while (lines->Next(1, line.Put(), &fetched) == S_OK && fetched == 1) {
            ComPtr<ICtkSwitchboardVirtualLine> virtualLine;
            EXPECT_EQ(line->QueryInterface(IID_ICtkSwitchboardVirtualLine, virtualLine.PutVoid()), S_OK);
            Bstr lineType;
            // A line whose service type cannot be read, or is another one, is passed over. Types
            // are compared by their GUID, not by name.
            if (virtualLine->get_ServiceType(&lineType) == S_OK && lineType == guid) return Id(virtualLine.Get());
        }
        return "<none>";
    };
    auto found = [&](const char16_t* typeNameText) -> std::string {
        ComPtr<ICtkSwitchboardVirtualLine> line;
        const HRESULT hr = Core().FindServiceLine(Bstr(typeNameText), line.Put());
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << ErrorDescription().Utf8();
        return line ? Id(line.Get()) : "<none>";
    };

    ComPtr<ICtkSwitchboardVirtualLine> first = LineFor(ivr.Get());
    ComPtr<ICtkSwitchboardVirtualLine> second = LineFor(ivr.Get());
    ComPtr<ICtkSwitchboardVirtualLine> third = LineFor(ivr.Get());
    // The first two lines hold the numbers 0 and 1, so the third one gets 2.
    EXPECT_EQ(nameOf(third.Get()), numbered(2));
    EXPECT_EQ(found(u"IVR"), Id(first.Get()));
    EXPECT_EQ(found(u"Music"), "<none>");

    // Bound to another service between two lookups.
    ASSERT_EQ(first->put_Service(music.Get()), S_OK) << ErrorDescription().Utf8();
    // The first line now runs Music, so the IVR lookup must move on to the second line and the
    // Music lookup, empty a moment ago, must find the first.
    EXPECT_EQ(found(u"IVR"), Id(second.Get()));
    EXPECT_EQ(found(u"Music"), Id(first.Get()));

    // Removed: the lookup passes to the next line, and its number is free again.
    ASSERT_EQ(Lines()->Remove(Variant(Bstr(Platform::Utf8ToUtf16(nameOf(second.Get()))))), S_OK);
    // The first line runs Music and the second is gone, which leaves the third as the only IVR
    // line.
    EXPECT_EQ(found(u"IVR"), Id(third.Get()));
    ComPtr<ICtkSwitchboardVirtualLine> fourth = LineFor(ivr.Get());
    // Numbers 0 and 2 are still in use, so the gap left by the removed line is filled before a
    // higher number is used.
    EXPECT_EQ(nameOf(fourth.Get()), numbered(1));

    // Renamed: the new name's number is taken, the old one stays taken by the line's key.
    ComPtr<ICtkLineLifecycle> lifecycle;
    ASSERT_EQ(third->QueryInterface(IID_ICtkLineLifecycle, lifecycle.PutVoid()), S_OK);
    // Setup gives the third line the name with number 3 in place of 2.
    ASSERT_EQ(lifecycle->Setup(Bstr(Platform::Utf8ToUtf16(numbered(3))), Bstr(u"7777777")), S_OK)
        << ErrorDescription().Utf8();
    ComPtr<ICtkSwitchboardVirtualLine> fifth = LineFor(ivr.Get());
    // Every lower number is in use: 0 by the first line, 1 by the fourth, 2 by the key of the
    // renamed line and 3 by its new name. The next free one is 4.
    EXPECT_EQ(nameOf(fifth.Get()), numbered(4));

    // The first line bound back: it comes first again; unbinding keeps the stored service.
    ASSERT_EQ(first->put_Service(ivr.Get()), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(found(u"IVR"), Id(first.Get()));
    // The first line was the only one bound to Music, so binding it back leaves that type without
    // a line.
    EXPECT_EQ(found(u"Music"), "<none>");
    ASSERT_EQ(first->put_Service(nullptr), S_OK) << ErrorDescription().Utf8();
    for (const char16_t* type : {u"IVR", u"Music"}) EXPECT_EQ(found(type), firstByScan(type));

    // The same after a commit, and after a rollback that forgets the session's objects.
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
    // This binding comes after the commit, so the rollback below undoes it and nothing else.
    ASSERT_EQ(third->put_Service(music.Get()), S_OK) << ErrorDescription().Utf8();
    for (const char16_t* type : {u"IVR", u"Music"}) EXPECT_EQ(found(type), firstByScan(type));
    ASSERT_EQ(connection_->RollbackTransaction(), S_OK);
    // The expected lines are worked out anew after the rollback, so an answer remembered from
    // before it would differ from the scan.
    for (const char16_t* type : {u"IVR", u"Music"}) EXPECT_EQ(found(type), firstByScan(type));
    EXPECT_EQ(found(u"Music"), "<none>") << "the rebinding was rolled back";
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
