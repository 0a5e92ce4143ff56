// The facade of this computer's server, made through a stand-in factory registered under
// the facade factory's class and ProgID.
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
        account = user.Str();
        if (Platform::FAILED(result)) {
            Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(u"Not a supervisor")).Get());
            return result;
        }
        *out = facade.Get();
        if (*out)
            (*out)->AddRef();
        return Platform::S_OK;
    }
};

class LocalFacade : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory->facade = Platform::ComPtr<Platform::IDispatch>(
            static_cast<Platform::IDispatch*>(static_cast<Acd::Portal::ZEZPortal*>(portal.Get())));
        auto classObject = Platform::ComPtr<Platform::CInstanceFactory>(new Platform::CInstanceFactory(
            Platform::ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(factory.Get()))));
        ASSERT_EQ(Platform::CoRegisterClassObject(Acd::Portal::CLSID_CCPortalFactory, classObject.Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
        ASSERT_EQ(Platform::GetRegistrationStore()->SetValue("CCPortal.CCPortalFactory\\CLSID", "",
                                                             "{99D60C9A-F021-4A79-BA02-E9D07BBC264B}"),
                  Platform::S_OK);
    }
    void TearDown() override
    {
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
    EXPECT_EQ(facade.Get(), static_cast<Acd::Portal::ZEZPortal*>(portal.Get()));
    Bstr expected;
    ASSERT_TRUE(AccountNameFromSid(Platform::Security::Sid::UnixUser(::getuid()), &expected));
    EXPECT_EQ(factory->account, expected.Str());
    EXPECT_NE(factory->account.find(u'\\'), std::u16string::npos);
}

TEST_F(LocalFacade, EachFailingStepIsRaised)
{
    factory->result = Platform::E_ACCESSDENIED;
    try {
        CreateLocalFacade();
        ADD_FAILURE() << "made";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_ACCESSDENIED);
        EXPECT_EQ(e.Description().Str(), u"Not a supervisor");
    }

    factory->result = Platform::S_OK;
    factory->facade = nullptr;
    try {
        CreateLocalFacade();
        ADD_FAILURE() << "made";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
        EXPECT_EQ(e.Description().Str(), u"Assertion failed - spCCPortal.p");
    }

    Platform::GetRegistrationStore()->DeleteTree("CCPortal.CCPortalFactory");
    try {
        CreateLocalFacade();
        ADD_FAILURE() << "made";
    } catch (const Platform::ComError& e) {
        EXPECT_TRUE(Platform::FAILED(e.Error()));
    }
}

} // namespace
