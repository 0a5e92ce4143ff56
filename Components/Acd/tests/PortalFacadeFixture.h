// The call-center facade's cases over a live distributor: the supervisors' role held by one
// account, the distributor's connection and the facade's factory served in the process, the
// module clock virtual; and a sink that writes down the configurations the facade sends.
#pragma once
#include "Components/Acd/CCPortal/PortalFacade.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassFactory.h"
#include "Components/Common/Security/Roles.h"
#include "Platform/Security/Sid.h"
#include "Platform/Security/Token.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/VirtualClock.h"

#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Acd::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Security::Token;
namespace Reg = Platform::Registry;

inline const Token kSupervisor = Token::ForAccount(Platform::Security::Sid::Parse("S-1-5-21-1-2-3-2001"), {});
inline const Token kOutsider = Token::ForAccount(Platform::Security::Sid::Parse("S-1-5-21-1-2-3-2002"), {});

// Writes down the configurations the facade sends.
class CPortalEventsSink final : public Platform::ComObject<CPortalEventsSink, Platform::IDispatch> {
public:
    HRESULT GetTypeInfoCount(Platform::UINT*) override { return Platform::E_NOTIMPL; }
    HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID,
                          Platform::DISPID*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Invoke(Platform::DISPID id, Platform::REFIID, Platform::LCID, Platform::WORD, Platform::DISPPARAMS* params,
                   Platform::Variant*, Platform::EXCEPINFO*, Platform::UINT*) override
    {
        std::lock_guard g(lock_);
        if (id == 1 && params && params->cArgs == 1 && params->rgvarg[0].Type() == Platform::VT_BSTR)
            configurations_.push_back(params->rgvarg[0].Str().Utf8());
        else
            configurations_.push_back("?");
        return Platform::S_OK;
    }
    std::size_t Count()
    {
        std::lock_guard g(lock_);
        return configurations_.size();
    }
    std::vector<std::string> Configurations()
    {
        std::lock_guard g(lock_);
        return configurations_;
    }

protected:
    HRESULT QueryMore(Platform::REFIID riid, void** ppv) override
    {
        if (riid != Portal::DIID_DCCPortalEvents) return Platform::E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<Platform::IDispatch*>(this);
        return Platform::S_OK;
    }

private:
    std::mutex lock_;
    std::vector<std::string> configurations_;
};

class PortalFacadeFixture : public AcdLiveObjectsTest {
protected:
    void SetUp() override
    {
        AcdLiveObjectsTest::SetUp();
        ProcessTimers(); // made on the real clock: it outlives the case's virtual one
        SetModuleClock(&clock_);
        RegisterClassObject(CLSID_ACDConnection, &CACDConnection::Create, &connectionCookie_);
        RegisterClassObject(Portal::CLSID_CCPortalFactory, &Platform::CreatorOf<Portal::CCPortalFactory>, &factoryCookie_);
        Reg::Key roles;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Roles"), roles), 0);
        ASSERT_EQ(roles.SetString("Kelvo Call Center Supervisors", "S-1-5-21-1-2-3-2001"), 0);
    }
    void TearDown() override
    {
        Platform::CoRevokeClassObject(connectionCookie_);
        Platform::CoRevokeClassObject(factoryCookie_);
        Reg::Key roles;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath("Roles"), roles) == 0)
            roles.DeleteValue("Kelvo Call Center Supervisors");
        SetModuleClock(nullptr);
        AcdLiveObjectsTest::TearDown();
    }

    Testing::VirtualClock clock_;
    Testing::CAcdRemoteStandIns standIns_;
    Platform::DWORD connectionCookie_ = 0, factoryCookie_ = 0;
};

} // namespace KELvo::Acd::Tests
