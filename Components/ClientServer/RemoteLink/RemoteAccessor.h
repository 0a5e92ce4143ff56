// The class server modules run the channel through: it owns one socket server, starts and
// stops it, publishes singleton objects under names, counts the connections and hands out
// the connection monitor.
#pragma once
#include "Components/ClientServer/RemoteLink/ConnectionMonitor.h"
#include "Components/ClientServer/RemoteLink/DirectoryAccounts.h"
#include "Components/ClientServer/RemoteLink/RemoteLink.h"
#include "Components/ClientServer/RemoteLink/RemoteServer.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <memory>

namespace KELvo::RemoteLink {

class CRemoteAccessor final
    : public Platform::ComObject<CRemoteAccessor, Platform::DispatchImpl<IKelvoRemoteAccessor>,
                                 Platform::Via<Platform::IDispatch, IKelvoRemoteAccessor>, Platform::ISupportErrorInfo> {
public:
    CRemoteAccessor();
    ~CRemoteAccessor() override;

    HRESULT Shutdown() override;
    HRESULT Start(std::int32_t lPort, std::int32_t lNumberOfThreads, const Platform::Bstr& bstrAuthProtocol) override;
    HRESULT get_ActiveConnections(std::int32_t* plNumber) override;
    HRESULT RegisterInstance(const Platform::Bstr& bstrID, IKelvoRemoteObject* pRemoteObject) override;
    HRESULT RegisterInstance2(const Platform::Bstr& bstrID, Platform::IDispatch* pRemoteObject) override;
    HRESULT get_ConnectionMonitor(IKelvoConnectionMonitor** ppCM) override;
    HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

    // For tests and the process's own use: the server (its port once started).
    CRemoteServer& Server() { return *server_; }

private:
    std::unique_ptr<CRemoteServer> server_;
    // Kerberos sign-ons become directory accounts while the accessor runs with a Kerberos
    // package.
    std::unique_ptr<CDirectoryAccountMapping> accounts_;
    Platform::ComPtr<CConnectionMonitor> monitor_;
};

} // namespace KELvo::RemoteLink
