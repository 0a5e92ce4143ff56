// The call-center facade's cases over a live distributor: the supervisors' role held by one
// account, the distributor's connection and the facade's factory served in the process, the
// module clock virtual; and a sink that writes down the configurations the facade sends.
#pragma once
#include "Components/Acd/tests/PortalEventRecorder.h"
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

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Acd::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Security::Token;
namespace Reg = Platform::Registry;

// SetUp writes this account's SID, the one ending in 2001, as the value of the supervisors' role,
// so this token stands for a holder of the role.
inline const Token kSupervisor = Token::ForAccount(Platform::Security::Sid::Parse("S-1-5-21-1-2-3-2001"), {});
// Its SID ends in 2002, which SetUp writes under no role, so a case can use it for a caller the
// facade has to turn away.
inline const Token kOutsider = Token::ForAccount(Platform::Security::Sid::Parse("S-1-5-21-1-2-3-2002"), {});

// The live connection, altered as a case asks: refusing to register one customer-session
// state name, or handing out the agent states' ids moved by an offset, as a distributor
// that numbered its states anew would. The fixture resets both.
class CAlteredConnection final
    : public Platform::ComObject<CAlteredConnection, Platform::DispatchImpl<IACDConnection>,
                                 Platform::Via<Platform::IDispatch, IACDConnection>> {
public:
    // Has the same signature as CACDConnection::Create, so a case can register it as a class
    // object's creator in the real connection's place.
    static HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        return CreateInstance(outer, riid, ppv);
    }
    // Each instance makes an engine connection of its own and forwards to it. The call goes
    // straight to CACDConnection::Create and not through the registered class object; otherwise,
    // with this class registered in the connection's place, it would end up creating itself.
    CAlteredConnection() { CheckComResult(CACDConnection::Create(nullptr, IID_IACDConnection, inner_.PutVoid())); }
    HRESULT RegisterCustomState(const Bstr& name, ACDObjectsType type, const Bstr& display, std::int32_t* id) override
    {
        // The refusal comes before the call is forwarded, so the engine never hears of the refused
        // name. The same name registered for another type of object still goes through.
        if (type == ACDObjectsType_CustomerSession && name.View() == refusedCustomerState) return Platform::E_FAIL;
        const HRESULT hr = inner_->RegisterCustomState(name, type, display, id);
        // Only agent states are moved, and only when the engine succeeded and the caller gave
        // somewhere to put the identifier. With an offset of 100, an engine state 3 is handed out
        // as 103.
        if (Platform::SUCCEEDED(hr) && id && type == ACDObjectsType_Agent) *id += agentStateOffset.load();
        return hr;
    }
    HRESULT OpenSupervisorSession(IACDSupervisorSession** s) override { return inner_->OpenSupervisorSession(s); }
    HRESULT OpenAdministratorSession(IACDAdministratorSession** s) override { return inner_->OpenAdministratorSession(s); }
    HRESULT GetQueueByID(const Bstr& a, IACDQueue** b) override { return inner_->GetQueueByID(a, b); }
    HRESULT GetAgentByLoginName(const Bstr& a, IACDAgent** b) override { return inner_->GetAgentByLoginName(a, b); }
    HRESULT GetCustomerSessionByID(const Bstr& a, IACDCustomerSession** b) override
    {
        return inner_->GetCustomerSessionByID(a, b);
    }
    HRESULT GetAgentSessionByID(const Bstr& a, IACDAgentSession** b) override { return inner_->GetAgentSessionByID(a, b); }
    HRESULT GetWorkstationByName(const Bstr& a, IACDWorkstation** b) override { return inner_->GetWorkstationByName(a, b); }
    HRESULT RestoreAgentSessions(const Bstr& a, IACDAgentSessionCollection** b) override
    {
        return inner_->RestoreAgentSessions(a, b);
    }
    HRESULT RestoreCustomerSessions(const Bstr& a, IACDCustomerSessionCollection** b) override
    {
        return inner_->RestoreCustomerSessions(a, b);
    }
    HRESULT GetStateName(std::int32_t a, ACDObjectsType b, Bstr* c) override
    {
        // Takes the offset off again before asking the engine, the reverse of RegisterCustomState:
        // with an offset of 100, a client's 103 is looked up as 3. Identifiers of other object
        // types pass unchanged.
        return inner_->GetStateName(b == ACDObjectsType_Agent ? a - agentStateOffset.load() : a, b, c);
    }
    HRESULT GetRegisteredStates(ACDObjectsType a, Platform::Variant* b) override { return inner_->GetRegisteredStates(a, b); }
    HRESULT GetStateDisplayName(std::int32_t a, ACDObjectsType b, Bstr* c) override
    {
        // Undoes the offset as GetStateName does; the two must stay in step with
        // RegisterCustomState, or a moved identifier would find the wrong name or none.
        return inner_->GetStateDisplayName(b == ACDObjectsType_Agent ? a - agentStateOffset.load() : a, b, c);
    }
    HRESULT GetRegisteredStates2(ACDObjectsType a, Platform::Variant* b) override
    {
        return inner_->GetRegisteredStates2(a, b);
    }
    HRESULT get_Statistics(IACDRuntimeStatistics** a) override { return inner_->get_Statistics(a); }
    HRESULT get_Property(const Bstr& a, Platform::Variant* b) override { return inner_->get_Property(a, b); }
    HRESULT put_Property(const Bstr& a, const Platform::Variant* b) override { return inner_->put_Property(a, b); }
    HRESULT CreateSessionParameters(const Bstr& a, const Bstr& b, const Bstr& c, Platform::VARIANT_BOOL d,
                                    IACDSessionCreationParameters** e) override
    {
        return inner_->CreateSessionParameters(a, b, c, d, e);
    }
    HRESULT get_Properties(IACDProperties** a) override { return inner_->get_Properties(a); }
    HRESULT Shutdown() override { return inner_->Shutdown(); }

    // Static, because a class factory makes the instances and a case has no pointer to them. The
    // values therefore apply to every altered connection in the process and outlive the case
    // unless reset.
    inline static std::u16string refusedCustomerState;
    // Atomic, so a case can move the numbering while a connection is in use; each call loads the
    // value afresh.
    inline static std::atomic<std::int32_t> agentStateOffset{0};

private:
    ComPtr<IACDConnection> inner_;
};

// Writes down the configurations the facade sends.
class CPortalEventsSink final : public PortalEventRecorder<CPortalEventsSink, std::string> {
public:
    // The base's QueryMore answers for this interface identifier, which is how the sink passes for
    // the facade's event dispinterface.
    static const Platform::IID& EventsIid() { return Portal::DIID_DCCPortalEvents; }
    static std::string Read(Platform::DISPID id, Platform::DISPPARAMS* params)
    {
        // Only member 1 with exactly one string argument counts as a configuration. The argument
        // count is checked before the first argument is touched.
        if (id == 1 && params && params->cArgs == 1 && params->rgvarg[0].Type() == Platform::VT_BSTR)
            return params->rgvarg[0].Str().Utf8();
        // Any other call is still recorded, so it counts towards WaitFor and shows up in the
        // compared list instead of vanishing.
        return "?";
    }
    std::vector<std::string> Configurations() { return Entries(); }
};

// Adds to the live-objects fixture what the facade needs around it: class objects for the
// connection and the factory, the supervisors' role in the registry and a virtual module clock. A
// derived fixture that overrides SetUp or TearDown must call these.
class PortalFacadeFixture : public AcdLiveObjectsTest {
protected:
    void SetUp() override
    {
        AcdLiveObjectsTest::SetUp();
        ProcessTimers(); // made on the real clock: it outlives the case's virtual one
        // The module is given the address of a fixture member, so TearDown has to take it back
        // before the fixture is destroyed.
        SetModuleClock(&clock_);
        // The cookies of both registrations are kept for TearDown; a class object left registered
        // would go on serving later cases.
        RegisterClassObject(CLSID_ACDConnection, &CACDConnection::Create, &connectionCookie_);
        RegisterClassObject(Portal::CLSID_CCPortalFactory, &Platform::CreatorOf<Portal::CCPortalFactory>, &factoryCookie_);
        Reg::Key roles;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Roles"), roles), 0);
        // The value's name is the role and its data the SID of the one account that holds it, the
        // same as in kSupervisor.
        ASSERT_EQ(roles.SetString("Kelvo Call Center Supervisors", "S-1-5-21-1-2-3-2001"), 0);
    }
    void TearDown() override
    {
        // Both alterations are statics, so without this a refused name or an offset would leak
        // into the next case.
        CAlteredConnection::refusedCustomerState.clear();
        CAlteredConnection::agentStateOffset = 0;
        Platform::CoRevokeClassObject(connectionCookie_);
        Platform::CoRevokeClassObject(factoryCookie_);
        Reg::Key roles;
        // Opens the key and doesn't create it, so a SetUp that stopped before writing the role
        // leaves nothing new behind. Only this fixture's value is removed, not the key.
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath("Roles"), roles) == 0)
            roles.DeleteValue("Kelvo Call Center Supervisors");
        // Detaches the module from clock_ before the base tears down its objects and before the
        // member itself goes.
        SetModuleClock(nullptr);
        AcdLiveObjectsTest::TearDown();
    }

    Testing::VirtualClock clock_;
    // As a member it is in place before SetUp runs and stays until after TearDown, so it covers
    // the whole life of the base's live objects.
    Testing::CAcdRemoteStandIns standIns_;
    Platform::DWORD connectionCookie_ = 0, factoryCookie_ = 0;
};

} // namespace KELvo::Acd::Tests
