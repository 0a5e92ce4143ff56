// The distributor's hold on the client-access channel: while any connection object or
// internal remote-accessor object lives, one remote accessor runs on its fixed port and one
// facade engine on the configured port. Made (and both started) by the first holder,
// released by the last; neither is stopped, they end with their last reference.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/ClientServer/RemoteLink/RemoteLink.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::Acd {

inline constexpr std::int32_t kRemoteAccessorPort = 12331;
inline constexpr std::int32_t kRemoteAccessorThreads = 2;
inline constexpr char16_t kRemoteAccessorPackage[] = u"Negotiate";
inline constexpr std::int32_t kDefaultFacadeEnginePort = 12330;

// TCPPort under the ACD key when it is a REG_DWORD; 12330 otherwise (nothing is written).
std::int32_t ReadFacadeEnginePort();

class CRemoteLink {
public:
    // Creates the accessor and starts it, then the facade engine and starts it; the first
    // failure raises its HRESULT and releases what was made.
    CRemoteLink();
    ~CRemoteLink();
    CRemoteLink(const CRemoteLink&) = delete;
    CRemoteLink& operator=(const CRemoteLink&) = delete;

    IKelvoRemoteAccessor* Accessor() const { return accessor_.Get(); }
    ICAFacadeEngine* FacadeEngine() const { return facade_.Get(); }

private:
    Platform::ComPtr<Platform::IUnknown> accessorUnknown_;
    Platform::ComPtr<IKelvoRemoteAccessor> accessor_;
    Platform::ComPtr<ICAFacadeEngine> facade_;
};

// KELvo.ACD.RemoteAccessor.Internal: answers IUnknown itself and hands every other query
// to the accessor's connection monitor, once the engine has started.
class CACDRemoteAccessorInternal final : public Platform::ComObject<CACDRemoteAccessorInternal, Platform::IUnknown> {
public:
    static constexpr bool aggregatable = false;
    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

protected:
    Platform::HRESULT QueryMore(Platform::REFIID riid, void** ppv) override;

private:
    CModuleLock moduleLock_;
    SharedInstanceUse<CRemoteLink> link_;
    std::mutex lock_;
    Platform::ComPtr<IKelvoRemoteAccessor> accessor_;
    Platform::ComPtr<IKelvoConnectionMonitor> monitor_;
};

} // namespace KELvo::Acd
