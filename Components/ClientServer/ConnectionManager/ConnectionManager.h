// The client connection manager and its objects. Connection 0 is the only one: the server
// the user chose with SelectServer (or SetServer), remembered below HKEY_CURRENT_USER.
// GetConnection answers c_hrThisComputer for this computer, whose facade the caller makes in
// its own process; another computer is reached over the client-access channel: TCP to the
// facade engine, a sign-on with the user's Kerberos ticket, then the engine's broker, whose
// GetFacade gives the facade CreateObject answers (as a ZEZPortal).
#pragma once
#include "Components/ClientServer/ConnectionManager/ClientConnectionManager.h"
#include "Components/ClientServer/ConnectionManager/ServerSettings.h"
#include "Components/ClientServer/RemoteLink/Client/RemoteDispatch.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <functional>
#include <memory>
#include <optional>

namespace KELvo::Connections {

using Platform::HRESULT;

// How a connection signs on for the service principal: the user's Kerberos ticket
// (KRB5CCNAME) through "Negotiate" unless a test says otherwise.
using SignOnFunction = std::function<HRESULT(RemoteLink::CRemoteClient& client, const std::string& principal)>;
// The server's choice: the current settings (nothing when none) and the default port in,
// the confirmed settings out, or nothing when the user cancelled. Installed by the dialog.
using ServerChooser =
    std::function<std::optional<ServerSettings>(const std::optional<ServerSettings>& current, std::uint16_t defaultPort)>;

void SetServerChooser(ServerChooser chooser);

class CClientConnection final
    : public Platform::ComObject<CClientConnection, Platform::DispatchImpl<IClientConnection>,
                                 Platform::Via<Platform::IDispatch, IClientConnection>> {
public:
    CClientConnection(ServerSettings settings, SignOnFunction signOn)
        : settings_(std::move(settings)), signOn_(std::move(signOn))
    {
    }
    HRESULT CreateObject(const Platform::Bstr& classId, std::int32_t reserved, Platform::IUnknown** object) override;

private:
    HRESULT Open();

    ServerSettings settings_;
    SignOnFunction signOn_;
    std::shared_ptr<RemoteLink::CRemoteSession> session_;
    Platform::ComPtr<Platform::IDispatch> broker_;
};

class CClientConnectionManager final
    : public Platform::ComObject<CClientConnectionManager, Platform::DispatchImpl<IClientConnectionManager>,
                                 Platform::Via<Platform::IDispatch, IClientConnectionManager>> {
public:
    HRESULT SetServer(std::int32_t index, const Platform::Bstr& computer, std::int32_t port,
                      const Platform::Bstr& servicePrincipal) override;
    HRESULT GetConnection(std::int32_t index, IClientConnection** connection) override;
    HRESULT SelectServer(std::int32_t parentWindow, std::int32_t defaultPort, Platform::VARIANT_BOOL* confirmed) override;
    HRESULT IsConfigured(std::int32_t index, Platform::VARIANT_BOOL* configured) override;
    HRESULT GetConnectionSettings(std::int32_t index, IClientConnectionSettings** settings) override;

    // For tests: how connections sign on.
    void SetSignOn(SignOnFunction signOn) { signOn_ = std::move(signOn); }

private:
    SignOnFunction signOn_;
};

// Checks a server choice as the dialog does: a port in range, and a computer other than
// this one that resolves (kHostNotFound with its text otherwise).
HRESULT CheckServerSettings(const ServerSettings& settings, std::string* error);

} // namespace KELvo::Connections
