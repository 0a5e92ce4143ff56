// The facade of this computer's server, made through a stand-in factory registered under
// the facade factory's class and ProgID, and the model's binding through a stand-in
// connection manager: this computer takes that facade, another computer the object made
// there, and a failure to reach the other computer never falls back to this one.
#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Components/Mmc/QueueConsole/LocalFacade.h"
#include "Components/Mmc/QueueConsole/tests/FakePortal.h"

#include "Components/Common/Module/AccountHelpers.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/InstanceFactory.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/Security/Sid.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace KELvo;
using namespace KELvo::QueueConsole;
using Platform::Bstr;
using Platform::HRESULT;

class StandInFactory final : public Platform::ComObject<StandInFactory, ICAFacadeFactory> {
public:
    Platform::ComPtr<Platform::IDispatch> facade;
    HRESULT result = Platform::S_OK;
    std::u16string account;

    HRESULT CreateFacade(const Bstr& user, Platform::IDispatch** out) override
    {
        // Recorded before the result is looked at, so an empty account means that the factory was
        // not called at all.
        account = user.Str();
        if (Platform::FAILED(result)) {
            // The error info has to be set before the failing return, because the caller turns
            // both into one ComError with this description.
            Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(u"Not a supervisor")).Get());
            return result;
        }
        *out = facade.Get();
        // The caller receives its own reference, as COM requires of an out pointer. A null facade
        // still returns S_OK, which gives the tests a success without an object.
        if (*out)
            (*out)->AddRef();
        return Platform::S_OK;
    }
};

// Registers the factory the way the console looks it up: the ProgID leads to a class id, and the
// class id to the class object that holds this fixture's factory.
class LocalFacade : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The casts go through ZEZPortal to pick one definite IDispatch of the portal, the
        // interface CreateFacade hands out.
        factory->facade = Platform::ComPtr<Platform::IDispatch>(
            static_cast<Platform::IDispatch*>(static_cast<Acd::Portal::ZEZPortal*>(portal.Get())));
        auto classObject = Platform::ComPtr<Platform::CInstanceFactory>(new Platform::CInstanceFactory(
            Platform::ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(factory.Get()))));
        ASSERT_EQ(Platform::CoRegisterClassObject(Acd::Portal::CLSID_CCPortalFactory, classObject.Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
        // This class id must be the one of CLSID_CCPortalFactory registered above, or the ProgID
        // would lead to no class object.
        ASSERT_EQ(Platform::GetRegistrationStore()->SetValue("CCPortal.CCPortalFactory\\CLSID", "",
                                                             "{99D60C9A-F021-4A79-BA02-E9D07BBC264B}"),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        // Both entries outlive the fixture unless removed, and a later test would then meet this
        // test's factory.
        Platform::CoRevokeClassObject(cookie);
        Platform::GetRegistrationStore()->DeleteTree("CCPortal.CCPortalFactory");
    }

    Platform::ComPtr<StandInFactory> factory{new StandInFactory};
    Platform::ComPtr<QueueConsoleTesting::FakePortal> portal{new QueueConsoleTesting::FakePortal};
    Platform::DWORD cookie = 0;
};

TEST_F(LocalFacade, MadeForThisProcessesAccount)
{
    const Platform::ComPtr<Acd::Portal::ZEZPortal> facade = CreateLocalFacade();
    // Compares interface pointers, so the facade has to be the very object the factory gave, not
    // another one.
    EXPECT_EQ(facade.Get(), static_cast<Acd::Portal::ZEZPortal*>(portal.Get()));
    Bstr expected;
    // The expected name is worked out from the current user id, so the test does not depend on who
    // runs it.
    ASSERT_TRUE(AccountNameFromSid(Platform::Security::Sid::UnixUser(::getuid()), &expected));
    EXPECT_EQ(factory->account, expected.Str());
    // The account has to carry a domain or computer part before the backslash.
    EXPECT_NE(factory->account.find(u'\\'), std::u16string::npos);
}

TEST_F(LocalFacade, EachFailingStepIsRaised)
{
    // The steps fail one after another: first the factory refuses, then it succeeds without an
    // object, and last the ProgID is gone.
    factory->result = Platform::E_ACCESSDENIED;
    try {
        CreateLocalFacade();
        ADD_FAILURE() << "made";
    } catch (const Platform::ComError& e) {
        // Code and description both have to survive the way from the factory's error info into the
        // exception.
        EXPECT_EQ(e.Error(), Platform::E_ACCESSDENIED);
        EXPECT_EQ(e.Description().Str(), u"Not a supervisor");
    }

    factory->result = Platform::S_OK;
    // S_OK with a null facade must not pass as success; it is raised as E_FAIL with the assertion
    // text.
    factory->facade = nullptr;
    try {
        CreateLocalFacade();
        ADD_FAILURE() << "made";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
        EXPECT_EQ(e.Description().Str(), u"Assertion failed - spCCPortal.p");
    }

    // Without the ProgID the factory cannot be found, though its class object is still registered.
    // Only a failing code is asked for, not a certain one.
    Platform::GetRegistrationStore()->DeleteTree("CCPortal.CCPortalFactory");
    try {
        CreateLocalFacade();
        ADD_FAILURE() << "made";
    } catch (const Platform::ComError& e) {
        EXPECT_TRUE(Platform::FAILED(e.Error()));
    }
}

// The manager as the model meets it: connection 0 is this computer (c_hrThisComputer) or a
// connection whose CreateObject gives `remote` or fails with `createResult`.
class StandInConnection final
    : public Platform::ComObject<StandInConnection, Platform::DispatchImpl<Connections::IClientConnection>,
                                 Platform::Via<Platform::IDispatch, Connections::IClientConnection>> {
public:
    Platform::ComPtr<Platform::IUnknown> remote;
    HRESULT createResult = Platform::S_OK;
    std::u16string classId;
    HRESULT CreateObject(const Bstr& id, std::int32_t, Platform::IUnknown** out) override
    {
        // Kept so that a test can check which class the model asked the other computer to create.
        classId = id.Str();
        if (Platform::FAILED(createResult)) {
            // Set ahead of the return so that the server's own text reaches the ComError the model
            // raises.
            Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(u"The server does not answer.")).Get());
            return createResult;
        }
        *out = remote.Get();
        if (*out) (*out)->AddRef();
        return Platform::S_OK;
    }
};

class StandInManager final
    : public Platform::ComObject<StandInManager, Platform::DispatchImpl<Connections::IClientConnectionManager>,
                                 Platform::Via<Platform::IDispatch, Connections::IClientConnectionManager>> {
public:
    Platform::ComPtr<StandInConnection> connection{new StandInConnection};
    // By default the manager says that connection 0 is this computer, which sends the model to the
    // local factory.
    HRESULT connectionResult = Connections::c_hrThisComputer;
    int connections = 0;
    HRESULT SetServer(std::int32_t, const Bstr&, std::int32_t, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT GetConnection(std::int32_t index, Connections::IClientConnection** out) override
    {
        // Counts the requests, which shows whether the model keeps its facade or asks again.
        ++connections;
        // c_hrThisComputer is not S_OK, so it leaves here without a connection; the model has to
        // read the code itself, not the out pointer.
        if (index != 0 || connectionResult != Platform::S_OK) return connectionResult;
        *out = connection.Get();
        (*out)->AddRef();
        return Platform::S_OK;
    }
    HRESULT SelectServer(std::int32_t, std::int32_t, Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT IsConfigured(std::int32_t, Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT GetConnectionSettings(std::int32_t, Connections::IClientConnectionSettings**) override
    {
        return Platform::E_NOTIMPL;
    }
};

// Adds the connection manager to the local factory. Both are registered in each test, so a wrong
// turn to the local facade would succeed and be seen, instead of failing for lack of a factory.
class FacadeBinding : public LocalFacade {
protected:
    void SetUp() override
    {
        LocalFacade::SetUp();
        // The casts name one base path from the manager to IUnknown, step by step.
        auto classObject = Platform::ComPtr<Platform::CInstanceFactory>(new Platform::CInstanceFactory(
            Platform::ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(static_cast<Platform::IDispatch*>(
                static_cast<Connections::IClientConnectionManager*>(manager.Get()))))));
        ASSERT_EQ(Platform::CoRegisterClassObject(Connections::CLSID_ClientConnectionManager, classObject.Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE,
                                                  &managerCookie),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the manager first, then the factory entries of the
        // base fixture.
        Platform::CoRevokeClassObject(managerCookie);
        LocalFacade::TearDown();
    }
    Acd::Portal::ZEZPortal* Local() { return static_cast<Acd::Portal::ZEZPortal*>(portal.Get()); }

    Platform::ComPtr<StandInManager> manager{new StandInManager};
    Platform::ComPtr<QueueConsoleTesting::FakePortal> remotePortal{new QueueConsoleTesting::FakePortal};
    Platform::DWORD managerCookie = 0;
};

TEST_F(FacadeBinding, ThisComputerTakesTheLocalFacadeAndKeepsIt)
{
    CObjConfiguration model;
    EXPECT_EQ(model.GetFacade().Get(), Local());
    // Binding a facade reads nothing yet; the model still reports that its data has to be read.
    EXPECT_TRUE(model.NeedsRead());
    // Facade only returns what is already bound, while GetFacade binds when needed.
    EXPECT_EQ(model.Facade().Get(), Local());
    EXPECT_FALSE(factory->account.empty());
    // Kept: neither the manager nor the factory is asked again.
    factory->account.clear();
    EXPECT_EQ(model.GetFacade().Get(), Local());
    EXPECT_EQ(manager->connections, 1);
    EXPECT_TRUE(factory->account.empty());
    // The manager is kept across a reset, dropped by Detach.
    const auto kept = model.GetConnectionManager();
    model.Reset();
    EXPECT_EQ(model.GetConnectionManager().Get(), kept.Get());
    // Detach also lets go of the facade, which Facade then reports as null without binding again.
    model.Detach();
    EXPECT_FALSE(model.Facade());
}

TEST_F(FacadeBinding, AnotherComputerTakesTheObjectMadeThere)
{
    // With S_OK the manager hands out a connection, and the facade must come from its
    // CreateObject.
    manager->connectionResult = Platform::S_OK;
    // Handed over as plain IUnknown, so the model has to get the ZEZPortal interface from it by
    // itself.
    manager->connection->remote = Platform::ComPtr<Platform::IUnknown>(
        static_cast<Platform::IUnknown*>(static_cast<Acd::Portal::ZEZPortal*>(remotePortal.Get())));
    CObjConfiguration model;
    EXPECT_EQ(model.GetFacade().Get(), static_cast<Acd::Portal::ZEZPortal*>(remotePortal.Get()));
    // The same class id that the local ProgID leads to, this time created on the other computer.
    EXPECT_EQ(manager->connection->classId, u"{99D60C9A-F021-4A79-BA02-E9D07BBC264B}");
    // The local factory was never called.
    EXPECT_TRUE(factory->account.empty());
}

TEST_F(FacadeBinding, AFailingServerNeverFallsBackToThisComputer)
{
    struct Case {
        const char* what;
        HRESULT connection, create;
        bool object;
        HRESULT expected;
        std::u16string text;
    } cases[] = {
        {"the server does not answer", Platform::S_OK, Platform::RPC_S_SERVER_UNAVAILABLE, true,
         Platform::RPC_S_SERVER_UNAVAILABLE, u"The server does not answer."},
        {"the manager has no connection", Platform::E_ACCESSDENIED, Platform::S_OK, true, Platform::E_ACCESSDENIED, u""},
        {"the server makes nothing", Platform::S_OK, Platform::S_OK, false, Platform::E_FAIL,
         u"Assertion failed - spCCPortal.p"},
    };
    for (const auto& c : cases) {
        manager->connectionResult = c.connection;
        manager->connection->createResult = c.create;
        manager->connection->remote =
            c.object ? Platform::ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(
                           static_cast<Acd::Portal::ZEZPortal*>(remotePortal.Get())))
                     : nullptr;
        // The factory is shared by the rows, so its record is emptied for each one; the model is
        // new each time and holds no facade from the row before.
        factory->account.clear();
        CObjConfiguration model;
        try {
            model.GetFacade();
            ADD_FAILURE() << c.what << ": bound";
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), c.expected) << c.what;
            // The row without a text sets no error info, so only its code is compared.
            if (!c.text.empty()) EXPECT_EQ(e.Description().Str(), c.text) << c.what;
        }
        // After a failure nothing stays bound, and the local factory, though registered and
        // working, was left alone.
        EXPECT_FALSE(model.Facade()) << c.what;
        EXPECT_TRUE(factory->account.empty()) << c.what << ": the local facade was made";
    }
}

TEST_F(FacadeBinding, NoManagerIsRaised)
{
    Platform::CoRevokeClassObject(managerCookie);
    // Cleared so that TearDown does not pass the already revoked cookie again.
    managerCookie = 0;
    CObjConfiguration model;
    try {
        model.GetFacade();
        ADD_FAILURE() << "bound";
    } catch (const Platform::ComError& e) {
        EXPECT_TRUE(Platform::FAILED(e.Error()));
    }
    // A missing manager is an error as well; it is not taken to mean that this computer is the
    // server.
    EXPECT_TRUE(factory->account.empty());
}

} // namespace
