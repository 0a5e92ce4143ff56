// Who is connected, from where, since when and how: one information object per client
// connection, filled by the connection and read by server modules through the monitor.
// It outlives its connection while anyone holds it; only QOS and Objects need the
// connection and fail once it is gone.
#pragma once
#include "Components/ClientServer/RemoteLink/RemoteLink.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::RemoteLink {

using Platform::HRESULT;

// What an information object asks of its connection.
class IConnectionEnumerator {
public:
    // Every object of both tables, the remote objects first.
    virtual void AppendObjects(std::vector<Platform::ComPtr<Platform::IUnknown>>& out) = 0;
    virtual int Socket() = 0;

protected:
    ~IConnectionEnumerator() = default;
};

// The monitor's side of connection events (a null monitor hears nothing).
class IConnectionEvents {
public:
    virtual void OnConnectionDropped(IKelvoConnectionInfo* info) = 0;
    virtual void OnNewConnection(IKelvoConnectionInfo* info) = 0;
    virtual void OnAuthenticationFailed(IKelvoConnectionInfo* info) = 0;
    virtual void OnAuthenticationCompleted(IKelvoConnectionInfo* info) = 0;

protected:
    ~IConnectionEvents() = default;
};

class CConnectionInfo final : public Platform::ComObject<CConnectionInfo, Platform::DispatchImpl<IKelvoConnectionInfo>,
                                                         Platform::Via<Platform::IDispatch, IKelvoConnectionInfo>> {
public:
    // addressText is "address:port"; ipv4 in network order, for the reverse lookup.
    CConnectionInfo(const std::string& addressText, std::uint32_t ipv4, IConnectionEnumerator* enumerator);

    HRESULT get_ConnectionNumber(std::int32_t* pVal) override;
    HRESULT get_ConnectionState(std::int32_t* pVal) override;
    HRESULT get_LoginName(Platform::Bstr* pVal) override;
    HRESULT get_WorkstationName(Platform::Bstr* pVal) override;
    HRESULT get_WorkstationAddress(Platform::Bstr* pVal) override;
    HRESULT get_AuthenticationPackage(Platform::Bstr* pVal) override;
    HRESULT get_TransportVersion(std::int16_t* pVal) override;
    HRESULT get_ConnectTime(Platform::DATE* pVal) override;
    HRESULT get_QOS(Platform::Bstr* pVal) override;
    HRESULT get_Objects(IKelvoObjectCollection** pVal) override;

    // Set by the connection.
    void SetState(ConnectionState state) { state_ = state; }
    void SetSignOn(const std::string& loginName, const std::string& package, std::uint16_t version);
    void Detach();

private:
    std::mutex lock_; // the enumerator, the strings and the cached name
    std::atomic<std::int32_t> state_{CS_InProgress};
    std::int32_t number_;
    Platform::DATE connectTime_;
    std::string address_;
    std::uint32_t ipv4_;
    std::string loginName_;
    std::string package_;
    std::uint16_t version_ = 0;
    std::string workstationName_;
    IConnectionEnumerator* enumerator_;
};

// Fixed lists of held items, as the monitor and the information object hand them out.

Platform::ComPtr<IKelvoConnectionInfoCollection> MakeConnectionInfoCollection(
    std::vector<Platform::ComPtr<IKelvoConnectionInfo>> items);
Platform::ComPtr<IKelvoObjectCollection> MakeObjectCollection(std::vector<Platform::ComPtr<Platform::IUnknown>> items);

} // namespace KELvo::RemoteLink
