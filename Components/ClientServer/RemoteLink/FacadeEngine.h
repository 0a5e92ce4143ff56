// The facade engine: a private remote accessor on a port of its own with one broker
// published on it, through which a signed-on desktop user gets a facade that acts for the
// user's account. Facades come from factories registered below the suite's DeskGate key;
// the broker makes each factory once and asks it for a new facade on every request.
#pragma once
#include "Components/ClientServer/RemoteLink/FacadeFactory.h"
#include "Components/ClientServer/RemoteLink/RemoteLink.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace KELvo::RemoteLink {

using Platform::HRESULT;

// The name desktop clients fetch the broker by.
inline constexpr char16_t kFacadeBrokerName[] = u"{395BE9F5-D033-466D-869F-8CE607F97CB5}";
// The server's version (4.0.636.0) and the oldest client version served (2.30.115.3), as
// two words each: major and minor in the first, build and revision in the second.
inline constexpr std::int32_t kServerVersionHigh = 0x00040000;
inline constexpr std::int32_t kServerVersionLow = 0x027C0000;
inline constexpr std::int32_t kMinClientVersionHigh = 0x0002001E;
inline constexpr std::int32_t kMinClientVersionLow = 0x00730003;
// A factory identifier with no key below DeskGate.
inline constexpr Platform::HRESULT kFactoryNotRegistered = static_cast<Platform::HRESULT>(0x80040700);

class CCAFacadeBroker final
    : public Platform::ComObject<CCAFacadeBroker, Platform::DispatchImpl<ICAFacadeBroker>,
                                 Platform::Via<Platform::IDispatch, ICAFacadeBroker>, IKelvoTypeLibraryIdentity,
                                 Platform::ISupportErrorInfo> {
public:
    ~CCAFacadeBroker() override;

    HRESULT GetFacade(std::int32_t clientVersionHigh, std::int32_t clientVersionLow, const Platform::Bstr& factoryClsid,
                      Platform::IDispatch** facade) override;
    HRESULT GetVersion(std::int32_t* versionHigh, std::int32_t* versionLow) override;

    // The broker's type: ICAFacadeBroker of its type library, which the channel names to
    // the clients that fetch the broker.
    HRESULT GetTypeInfoCount(Platform::UINT* count) override;
    HRESULT GetTypeInfo(Platform::UINT index, Platform::LCID lcid, Platform::ITypeInfo** info) override;
    HRESULT GetTypeLibrary(Platform::GUID* pLibrary, Platform::WORD* pMajor, Platform::WORD* pMinor) override;
    HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

private:
    Platform::ComPtr<ICAFacadeFactory> Factory(const Platform::Bstr& factoryClsid);

    std::mutex cacheLock_;
    // By the identifier's text exactly as clients wrote it: another letter case is another
    // entry (and another factory object).
    std::map<std::u16string, Platform::ComPtr<ICAFacadeFactory>> factories_;
};

class CCAFacadeEngine final
    : public Platform::ComObject<CCAFacadeEngine, Platform::DispatchImpl<ICAFacadeEngine>,
                                 Platform::Via<Platform::IDispatch, ICAFacadeEngine>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    // Creates the private accessor; a failure to create it fails the engine's creation.
    CCAFacadeEngine();
    ~CCAFacadeEngine() override;

    HRESULT Start(std::int32_t lPort) override;
    HRESULT Stop() override;
    HRESULT IsRunning(Platform::VARIANT_BOOL* pvbRunning) override;
    HRESULT get_ConnectionMonitor(Platform::IDispatch** ppCM) override;
    HRESULT RegisterInstance(const Platform::Bstr& bstrID, IKelvoRemoteObject* pRemoteObject) override;
    HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

    // For tests and the process's own use: the private accessor.
    IKelvoRemoteAccessor* Accessor() const { return accessor_.Get(); }

private:
    std::mutex lock_;
    Platform::ComPtr<IKelvoRemoteAccessor> accessor_;
    Platform::ComPtr<CCAFacadeBroker> broker_;
    std::atomic<bool> running_{false};
};

} // namespace KELvo::RemoteLink
