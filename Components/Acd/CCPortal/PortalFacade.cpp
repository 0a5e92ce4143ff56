#include "Components/Acd/CCPortal/PortalFacade.h"

#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/Roles.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Acd::Portal {

using namespace Platform;

HRESULT CCPortalFactory::CreateFacade(const Bstr& bstrUserLogonName, IDispatch** ppFacade)
{
    if (!ppFacade) return E_INVALIDARG;
    *ppFacade = nullptr;
    return ComBoundary([&] {
        // A channel call always carries its client's token; only a caller in this process
        // without one is judged as the process.
        if (!Security::IsCallerInRole(std::u16string_view(kSupervisorsRole), Security::CurrentPeerToken()))
            ThrowComError(E_ACCESSDENIED);
        ComPtr<CCPortalFacade> facade = CCPortalFacade::Make(bstrUserLogonName);
        ComPtr<IDispatch> disp(static_cast<IDispatch*>(static_cast<ZEZPortal*>(facade.Get())));
        if (!disp) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spDisp"));
        *ppFacade = disp.Detach();
    });
}

CCPortalFacade::CCPortalFacade(const Bstr& userLogonName)
{
    events_ = &AddConnectionPoint(DIID_DCCPortalEvents);
    // Admitted as a supervisor, the facade works with the distributor as the server: the
    // distributor would refuse an outside caller the administrator session.
    Security::CServerScope asServer;
    CheckComResult(CoCreateInstance(CLSID_ACDConnection, nullptr, CLSCTX_ALL, IID_IACDConnection, connection_.PutVoid()));
    if (!connection_) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - m_spConnection.p"));
    CheckComResult(connection_->OpenAdministratorSession(administrator_.Put()));
    if (!administrator_) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - m_spAdministrator.p"));
    CheckComResult(connection_->OpenSupervisorSession(supervisor_.Put()));
    if (!supervisor_) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - m_spSupervisor.p"));
    user_ = userLogonName;
    // A name the distributor refuses keeps 0 and creation goes on.
    const auto names = CustomerSessionStateNames();
    for (std::size_t i = 0; i < names.size() && i < customerStates_.size(); ++i) {
        std::int32_t id = 0;
        if (FAILED(connection_->RegisterCustomState(Bstr(names[i]), ACDObjectsType_CustomerSession, Bstr(), &id)))
            id = 0;
        customerStates_[i] = id;
    }
}

CCPortalFacade::~CCPortalFacade()
{
    if (events_) events_->UnadviseAll();
}

std::int32_t CCPortalFacade::CustomerState(std::u16string_view name) const
{
    const auto names = CustomerSessionStateNames();
    for (std::size_t i = 0; i < names.size() && i < customerStates_.size(); ++i)
        if (names[i] == name) return customerStates_[i];
    return 0;
}

HRESULT CCPortalFacade::Read(Bstr* pConfiguration)
{
    if (!pConfiguration) return E_INVALIDARG;
    return E_NOTIMPL;
}

HRESULT CCPortalFacade::Change(const Bstr&, Bstr* pErrors)
{
    if (!pErrors) return E_INVALIDARG;
    return E_NOTIMPL;
}

HRESULT CCPortalFacade::ReadKelvoUsers(Bstr* pUsers)
{
    if (!pUsers) return E_INVALIDARG;
    return E_NOTIMPL;
}

HRESULT CCPortalFacade::ReadCounters(Bstr* pCounters)
{
    if (!pCounters) return E_INVALIDARG;
    return ComBoundary([&] {
        Security::CServerScope asServer;
        Variant value;
        CheckComResult(connection_->get_Property(Bstr(u"CountersConfiguration"), &value));
        Variant text;
        CheckComResult(ChangeType(text, value, VT_BSTR));
        *pCounters = text.Str();
    });
}

HRESULT CCPortalFacade::get_AgentControl(IDispatch** pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    return E_NOTIMPL;
}

HRESULT CCPortalFacade::get_CountersControl(IDispatch** pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    return E_NOTIMPL;
}

HRESULT CCPortalFacade::get_AlertControl(IDispatch** pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    return E_NOTIMPL;
}

HRESULT CCPortalFacade::InterfaceSupportsErrorInfo(const IID& riid) { return riid == IID_ZEZPortal ? S_OK : S_FALSE; }

} // namespace KELvo::Acd::Portal
