#include "Components/ClientServer/RemoteLink/RemoteAccessor.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Security/GssapiPackage.h"

namespace KELvo::RemoteLink {

using namespace Platform;

namespace {
HRESULT Fail(const ComError& e)
{
    SetErrorInfo(0, e.Info().Get());
    return e.Error();
}
} // namespace

CRemoteAccessor::CRemoteAccessor() : server_(std::make_unique<CRemoteServer>()), monitor_(CConnectionMonitor::Make())
{
    monitor_->SetParent(server_.get());
    server_->SetMonitor(monitor_.Get());
}

CRemoteAccessor::~CRemoteAccessor()
{
    // A client still holding the monitor finds it without a parent from now on.
    monitor_->SetParent(nullptr);
    server_.reset();
    accounts_.reset();
    monitor_ = nullptr;
}

HRESULT CRemoteAccessor::Shutdown()
{
    server_->Shutdown();
    accounts_.reset();
    return S_OK;
}

HRESULT CRemoteAccessor::Start(std::int32_t lPort, std::int32_t lNumberOfThreads, const Bstr& bstrAuthProtocol)
{
    if (server_->Running()) return S_FALSE;
    if (!bstrAuthProtocol.IsNull() && !bstrAuthProtocol.Empty()) server_->package = bstrAuthProtocol.Utf8();
    if (lPort > 0) server_->port = lPort;
    // Threads beyond 64 add nothing but contention; the workers all wait on one set.
    if (lNumberOfThreads > 0) server_->threadCount = std::min(lNumberOfThreads, 63) + 1;
    server_->limits = ServerLimits::FromSettings();
    // The server's Kerberos key: a keytab only the server may read (checked when acquired).
    Registry::Key key;
    std::string keytab;
    const bool keytabSet = OpenSuiteKey("RemoteLink", Registry::KEY_READ, key) == 0 && key.QueryString("Keytab", keytab) == 0;
    if (keytabSet) Security::SetAcceptorKeytab(keytab);
    const bool networkSignOn = server_->package == "Kerberos" || server_->package == "Negotiate";
    // A fresh install has no key yet: the channel runs for what needs it in this host and
    // refuses remote sign-ons until the administrator sets one. A key that is set but
    // unusable still stops the start.
    server_->startWithoutCredentials = networkSignOn && !keytabSet;
    // Signed-on principals need the user directory's accounts and groups to call anything.
    if (networkSignOn) accounts_ = std::make_unique<CDirectoryAccountMapping>();
    try {
        server_->Start();
    } catch (const ComError& e) {
        accounts_.reset();
        return Fail(e);
    }
    return S_OK;
}

HRESULT CRemoteAccessor::get_ActiveConnections(std::int32_t* plNumber)
{
    if (!plNumber) return E_INVALIDARG;
    *plNumber = server_->ConnectionCount();
    return S_OK;
}

HRESULT CRemoteAccessor::RegisterInstance(const Bstr& bstrID, IKelvoRemoteObject* pRemoteObject)
{
    if (bstrID.IsNull()) return E_INVALIDARG;
    server_->RegisterRemoteObject(std::u16string(bstrID.View()), pRemoteObject);
    return S_OK;
}

HRESULT CRemoteAccessor::RegisterInstance2(const Bstr& bstrID, IDispatch* pRemoteObject)
{
    if (bstrID.IsNull()) return E_INVALIDARG;
    server_->RegisterDispatchObject(std::u16string(bstrID.View()), pRemoteObject);
    return S_OK;
}

HRESULT CRemoteAccessor::get_ConnectionMonitor(IKelvoConnectionMonitor** ppCM)
{
    if (!ppCM) return E_INVALIDARG;
    *ppCM = ComPtr<IKelvoConnectionMonitor>(monitor_.Get()).Detach();
    return S_OK;
}

HRESULT CRemoteAccessor::InterfaceSupportsErrorInfo(const IID& riid)
{
    return riid == IKelvoRemoteAccessor::iid ? S_OK : S_FALSE;
}

} // namespace KELvo::RemoteLink
