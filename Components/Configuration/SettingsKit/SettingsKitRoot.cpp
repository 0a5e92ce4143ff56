#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo {

using Platform::HRESULT;

HRESULT CSettingsKit::get_Connection(std::int32_t mode, Platform::IUnknown* configConnection, ICtkConnection** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<IConfigConnection> session;
        if (configConnection) {
            if (HRESULT hr = configConnection->QueryInterface(IID_IConfigConnection, session.PutVoid()); Platform::FAILED(hr))
                ThrowComError(hr);
        } else {
            session = OpenToolkitConnection(mode);
        }
        ComPtr<CtkConnection> connection;
        try {
            connection = CtkConnection::Make();
        } catch (const std::exception&) {
            ThrowComError(Platform::E_OUTOFMEMORY);
        }
        connection->Init(session.Get());
        *out = ComPtr<ICtkConnection>(static_cast<ICtkConnection*>(connection.Get())).Detach();
    });
}

HRESULT CSettingsKit::get_ProviderType(Platform::Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Platform::Bstr();
    return Platform::ComBoundary([&] {
        ComPtr<IConfiguration> configuration;
        if (HRESULT hr = Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                                    configuration.PutVoid());
            Platform::FAILED(hr))
            ThrowComErrorInfo(hr);
        return configuration->get_ProviderType(out);
    });
}

HRESULT CSettingsKit::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == Platform::IID_IDispatch || riid == IID_ISettingsKit ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo
