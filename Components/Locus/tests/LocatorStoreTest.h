// What the locator's store-backed cases share: the toolkit's user fixture (a store seeded with
// the base configuration, the services a user's profile needs, the user directory, property
// manager and user manager as fakes), the toolkit module registered so that it is created by
// class identifier as the locator creates it, the store's provider (also created by class
// identifier) to hand to the locator, and the toolkit's read-write connection of the fixture
// through which a case writes what the locator is to see, with short forms for it.
#pragma once
#include "Components/Configuration/tests/ToolkitUsersTest.h"
#include "Components/Locus/KELvoLocus.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Object.h"

#include <functional>
#include <string>
#include <utility>

namespace KELvo::Locus::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;
using SettingsStore::Tests::ErrorDescription;

// The store's provider, except that the next sessions it is asked for fail, and that its
// commit notifications are offered only when it is told to.
constexpr Platform::HRESULT kNoSession = static_cast<Platform::HRESULT>(0x80040999);

class CFlakyConfiguration final
    : public Platform::ComObject<CFlakyConfiguration, Platform::DispatchImpl<IConfiguration>,
                                 Platform::Via<Platform::IDispatch, IConfiguration>> {
public:
    CFlakyConfiguration(IConfiguration* real, bool notifies) : real_(real), notifies_(notifies) {}

    Platform::HRESULT get_Connection(std::int32_t mode, const Bstr& appName, IConfigConnection** connection) override
    {
        if (failures > 0) {
            --failures;
            return Platform::ComBoundary([] { throw Platform::ComError(kNoSession, "No session is free"); });
        }
        return real_->get_Connection(mode, appName, connection);
    }
    Platform::HRESULT get_ProviderType(Bstr* type) override { return real_->get_ProviderType(type); }
    Platform::HRESULT get_MaxNameLength(std::int32_t* length) override { return real_->get_MaxNameLength(length); }

    int failures = 0;
    // What happens in the store just before a subscriber asks for its commit notifications.
    std::function<void()> beforeSubscription;

protected:
    Platform::HRESULT QueryMore(Platform::REFIID riid, void** ppv) override
    {
        if (notifies_ && riid == Platform::IID_IConnectionPointContainer) {
            // Run once, as the first subscriber asks for the commit notifications.
            if (beforeSubscription) std::exchange(beforeSubscription, nullptr)();
            return real_->QueryInterface(riid, ppv);
        }
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }

private:
    ComPtr<IConfiguration> real_;
    bool notifies_;
};

class LocatorStoreTest : public SettingsStore::Tests::ToolkitUsersTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ToolkitUsersTest::SetUp());
        ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_KIT_MODULE), Platform::S_OK);
        // Internal and virtual lines take their internal address under this prefix.
        ComPtr<ICtkNumberingScheme> scheme;
        ASSERT_EQ(connection_->get_NumberingScheme(scheme.Put()), Platform::S_OK);
        ASSERT_EQ(scheme->put_InternalLinePrefix(Bstr(u"1")), Platform::S_OK) << ErrorDescription().Utf8();
        ASSERT_EQ(connection_->get_Terminals(terminals_.Put()), Platform::S_OK) << ErrorDescription().Utf8();
        ASSERT_EQ(switchboard_->get_Lines(lines_.Put()), Platform::S_OK) << ErrorDescription().Utf8();
        ASSERT_NO_FATAL_FAILURE(Commit());
    }

    // The store's provider, as the locator is given it.
    IConfiguration* Configuration() const { return provider_.Get(); }

    void Commit() { ASSERT_EQ(connection_->CommitTransaction(), Platform::S_OK) << ErrorDescription().Utf8(); }

    // A user of the directory (kAliceId and the rest) imported as a normal user or as one of
    // the anonymous kinds (UT_ANONYMOUS_INTERNAL with kInternalAnonymousId, UT_ANONYMOUS_EXTERNAL
    // with kExternalAnonymousId).
    ComPtr<ICtkUser> ImportUser(const char16_t* id, std::int32_t type = UT_NORMAL_USER) { return Import(id, type); }

    // Terminals are named by their display name, so without one the number stands in.
    ComPtr<ICtkTerminal> AddTerminal(const char16_t* number, const char16_t* displayName = nullptr,
                                     const char16_t* aliases = u"")
    {
        ComPtr<ICtkTerminal> terminal;
        EXPECT_EQ(terminals_->AddNew(Bstr(u"Phone"), Bstr(number), Bstr(displayName ? displayName : number),
                                     Bstr(aliases), Bstr(u""),
                                     terminal.Put()),
                  Platform::S_OK)
            << Platform::Utf16ToUtf8(number) << ": " << ErrorDescription().Utf8();
        return terminal;
    }
    // The user's Terminal put: the user logs on at the terminal (null: logs off).
    static void LogOn(ICtkUser* user, ICtkTerminal* terminal)
    {
        EXPECT_EQ(user->put_Terminal(terminal), Platform::S_OK) << ErrorDescription().Utf8();
    }

    ComPtr<ICtkSwitchboardGenericLine> AddInternalLine(const char16_t* pool = u"Desk")
    {
        ComPtr<ICtkSwitchboardInternalLine> line;
        EXPECT_EQ(lines_->CreateInternalLine(1, Bstr(pool), Bstr(u"Line"), line.Put()), Platform::S_OK)
            << ErrorDescription().Utf8();
        return Generic(line.Get());
    }
    ComPtr<ICtkSwitchboardGenericLine> AddExternalLine(const char16_t* pool = u"Trunk")
    {
        ComPtr<ICtkSwitchboardExternalLine> line;
        EXPECT_EQ(lines_->CreateExternalLine(2, Bstr(pool), Bstr(u"Trunk"), line.Put()), Platform::S_OK)
            << ErrorDescription().Utf8();
        return Generic(line.Get());
    }
    // A virtual line of a service of the given service type (a service type the
    // configuration lacks is made with that text as its identity, letter case kept), owned by
    // the user when one is given.
    ComPtr<ICtkSwitchboardGenericLine> AddServiceLine(const char16_t* serviceType, ICtkUser* owner = nullptr)
    {
        ComPtr<ICtkSwitchboardVirtualLine> line;
        EXPECT_EQ(lines_->CreateVirtualLine(Bstr(ServiceOfType(serviceType)), line.Put()), Platform::S_OK)
            << Platform::Utf16ToUtf8(serviceType) << ": " << ErrorDescription().Utf8();
        if (line && owner) { EXPECT_EQ(line->put_User(owner), Platform::S_OK) << ErrorDescription().Utf8(); }
        return Generic(line.Get());
    }
    // The virtual PBX's side of the user's proxy and stub pair, which the import made.
    static ComPtr<ICtkSwitchboardGenericLine> ProxyLineOf(ICtkUser* user)
    {
        ComPtr<ICtkUserProxyLine> own;
        ComPtr<ICtkSwitchboardProxyLine> line;
        EXPECT_EQ(user->get_ProxyLine(own.Put()), Platform::S_OK) << ErrorDescription().Utf8();
        if (own) { EXPECT_EQ(own->get_SwitchboardLine(line.Put()), Platform::S_OK) << ErrorDescription().Utf8(); }
        return Generic(line.Get());
    }
    static ComPtr<ICtkSwitchboardGenericLine> StubLineOf(ICtkUser* user)
    {
        ComPtr<ICtkUserStubLine> own;
        ComPtr<ICtkSwitchboardStubLine> line;
        EXPECT_EQ(user->get_StubLine(own.Put()), Platform::S_OK) << ErrorDescription().Utf8();
        if (own) { EXPECT_EQ(own->get_SwitchboardLine(line.Put()), Platform::S_OK) << ErrorDescription().Utf8(); }
        return Generic(line.Get());
    }

    void RemoveUser(const char16_t* id)
    {
        EXPECT_EQ(users_->Remove(Variant(Bstr(id))), Platform::S_OK) << ErrorDescription().Utf8();
    }
    // By its number: the terminals' Remove finds a text key by address.
    void RemoveTerminal(ICtkTerminal* terminal)
    {
        Bstr number;
        EXPECT_EQ(terminal->get_Address(&number), Platform::S_OK);
        EXPECT_EQ(terminals_->Remove(Variant(number)), Platform::S_OK) << ErrorDescription().Utf8();
    }
    // By its name: the line list's Remove does not match identities.
    void RemoveLine(ICtkSwitchboardGenericLine* line)
    {
        Bstr name;
        EXPECT_EQ(line->get_Name(&name), Platform::S_OK);
        EXPECT_EQ(lines_->Remove(Variant(name)), Platform::S_OK) << ErrorDescription().Utf8();
    }

    // A toolkit object's identity as the toolkit gives it, and parsed.
    template <class Obj>
    static std::u16string IdentityText(Obj* object)
    {
        Bstr identity;
        if (!object) {
            ADD_FAILURE() << "no object";
            return {};
        }
        EXPECT_EQ(object->get_Identity(&identity), Platform::S_OK);
        return std::u16string(identity.View());
    }
    template <class Obj>
    static Platform::GUID IdentityOf(Obj* object)
    {
        Platform::GUID identity{};
        EXPECT_EQ(Platform::GuidFromString(IdentityText(object), &identity), Platform::S_OK);
        return identity;
    }

    ComPtr<ICtkTerminals> terminals_;
    ComPtr<ICtkSwitchboardLines> lines_;

    // A user's own service line of the given service type with the given number, as a user's
    // FlashAssistant, DialAssistant, CallWaitingAssistant and VoiceMail find theirs.
    ComPtr<ICtkSwitchboardGenericLine> AddUserServiceLine(ICtkUser* user, const char16_t* serviceType,
                                                          const char16_t* number)
    {
        ComPtr<ICtkUserVirtualLines> own;
        ComPtr<ICtkUserVirtualLine> line;
        ComPtr<ICtkSwitchboardVirtualLine> switchboardLine;
        EXPECT_EQ(user->get_VirtualLines(own.Put()), Platform::S_OK) << ErrorDescription().Utf8();
        if (!own) return nullptr;
        EXPECT_EQ(own->CreateLine(Bstr(number), Bstr(ServiceOfType(serviceType)), line.Put()), Platform::S_OK)
            << Platform::Utf16ToUtf8(serviceType) << ": " << ErrorDescription().Utf8();
        if (line) { EXPECT_EQ(line->get_SwitchboardLine(switchboardLine.Put()), Platform::S_OK); }
        return Generic(switchboardLine.Get());
    }

private:
    template <class Line>
    static ComPtr<ICtkSwitchboardGenericLine> Generic(Line* line)
    {
        ComPtr<ICtkSwitchboardGenericLine> generic;
        if (line) { EXPECT_EQ(line->QueryInterface(IID_ICtkSwitchboardGenericLine, generic.PutVoid()), Platform::S_OK); }
        return generic;
    }
    // The name of a service of the type, made (with what it runs) when there is none yet.
    std::u16string ServiceOfType(const char16_t* serviceType)
    {
        ComPtr<ICtkServiceTypes> types;
        EXPECT_EQ(connection_->get_ServiceTypes(types.Put()), Platform::S_OK) << ErrorDescription().Utf8();
        ComPtr<ICtkServiceType> type;
        if (types->get_Item(Variant(Bstr(serviceType)), type.Put()) != Platform::S_OK || !type) {
            ComPtr<IConfigObject> services, folder, made;
            EXPECT_EQ(GetConfigPropertyObject(Core().Config(), u"Services", services.Put()), Platform::S_OK);
            EXPECT_EQ(GetConfigPropertyObject(services.Get(), u"ServiceTypes", folder.Put()), Platform::S_OK);
            const std::u16string name = u"MadeType" + Platform::Utf8ToUtf16(std::to_string(++madeTypes_));
            EXPECT_EQ(folder->CreateObject(Bstr(name), Bstr(u"ServiceType"), Bstr(serviceType), made.Put()),
                      Platform::S_OK)
                << ErrorDescription().Utf8();
            EXPECT_EQ(PutConfigPropertyString(made.Get(), u"Name", Bstr(name)), Platform::S_OK);
            EXPECT_EQ(PutConfigPropertyString(made.Get(), u"ShortName", Bstr(name)), Platform::S_OK);
            EXPECT_EQ(PutConfigPropertyLong(made.Get(), u"AutoAnswer", 0), Platform::S_OK);
            // The connection's list of types was read already: the new type is handed over itself.
            EXPECT_EQ(Core().GetCtkObject(made.Get(), nullptr)->QueryInterface(IID_ICtkServiceType, type.PutVoid()),
                      Platform::S_OK);
        }
        ComPtr<ICtkServices> services;
        EXPECT_EQ(connection_->get_Services(services.Put()), Platform::S_OK) << ErrorDescription().Utf8();
        ComPtr<ICtkService> service;
        Variant typeArgument;
        typeArgument.SetDispatch(type.Get());
        EXPECT_EQ(services->AddNew(typeArgument, service.Put()), Platform::S_OK)
            << Platform::Utf16ToUtf8(serviceType) << ": " << ErrorDescription().Utf8();
        if (!service) return u"";
        // What the service runs: without it no line can be bound to the service.
        ComPtr<IConfigObject> block;
        EXPECT_EQ(ConfigOf(service.Get())->CreateObject(Bstr(u"ServiceBlock"), Bstr(u""), Bstr(), block.Put()),
                  Platform::S_OK);
        EXPECT_EQ(PutConfigPropertyString(block.Get(), u"Script", Bstr(u"Run")), Platform::S_OK);
        Bstr name; // the element name, by which the line list finds the service
        EXPECT_EQ(service->get_ID(&name), Platform::S_OK);
        return std::u16string(name.View());
    }

    int madeTypes_ = 0;
};

// The locator reads the store only through the toolkit, which is the same over either
// backend: its cases run over SQLite.
#define KELVO_LOCATOR_STORE_CASES(Suite)                                                                       \
    INSTANTIATE_TEST_SUITE_P(Sqlite, Suite, ::testing::Values(::Platform::Db::Backend::Sqlite),                \
                             ::KELvo::SettingsStore::Tests::BackendName)

} // namespace KELvo::Locus::Tests
