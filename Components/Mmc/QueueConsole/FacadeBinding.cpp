// How the model finds its facade: through the client connection manager, whose server is
// either another computer (an object made there) or this one (the facade made here).
#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Components/Mmc/QueueConsole/LocalFacade.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::QueueConsole {

using namespace Platform;

// The manager is created on the first call and kept in m_manager, so later calls get the same
// object. It is stored only after the creation and the null check have passed, and a failed
// attempt leaves the member empty for the next call to try again.
ComPtr<Connections::IClientConnectionManager> CObjConfiguration::GetConnectionManager()
{
    if (m_manager) return m_manager;
    ComPtr<Connections::IClientConnectionManager> manager;
    CheckComResult(CoCreateInstance(Connections::CLSID_ClientConnectionManager, nullptr, CLSCTX_ALL,
                                    Connections::IClientConnectionManager::iid, manager.PutVoid()));
    if (!manager) ThrowComErrorDescription(E_FAIL, "Assertion failed - spCM.p");
    m_manager = manager;
    return manager;
}

ComPtr<ZEZPortal> CObjConfiguration::GetFacade()
{
    if (m_facade) return m_facade;
    ComPtr<Connections::IClientConnectionManager> manager = GetConnectionManager();
    ComPtr<Connections::IClientConnection> connection;
    HRESULT hr = manager->GetConnection(0, connection.Put());
    ComPtr<ZEZPortal> facade;
    // This code is an answer, not an error, so it is compared before FAILED is tested; no
    // connection object is needed on this branch.
    if (hr == Connections::c_hrThisComputer) {
        facade = CreateLocalFacade();
    } else {
        if (FAILED(hr)) ThrowComErrorInfo(hr);
        if (!connection) ThrowComErrorDescription(E_FAIL, "Assertion failed - spConnection.p");
        ComPtr<IUnknown> object;
        hr = connection->CreateObject(Bstr(Acd::Portal::c_wstrFacadeID), 0, object.Put());
        if (FAILED(hr)) ThrowComErrorInfo(hr);
        if (!object || FAILED(object.As(&facade)) || !facade)
            ThrowComErrorDescription(E_FAIL, "Assertion failed - spCCPortal.p");
    }
    // Reached only with a usable facade from either branch, since a failing step raises its error
    // before the model is given anything.
    AttachFacade(facade.Get());
    return facade;
}

} // namespace KELvo::QueueConsole
