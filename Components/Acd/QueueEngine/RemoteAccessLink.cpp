#include "Components/Acd/QueueEngine/RemoteAccessLink.h"

#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"

namespace KELvo::Acd {

namespace {
using Platform::HRESULT;
constexpr char kEngineStartedEvent[] = "Global\\IsACDStarted";
} // namespace

std::int32_t ReadFacadeEnginePort()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kAcdSettingsKeyPath, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS)
        return kDefaultFacadeEnginePort;
    std::uint32_t port = 0;
    if (key.QueryDword("TCPPort", port) != Reg::ERROR_SUCCESS) return kDefaultFacadeEnginePort;
    return static_cast<std::int32_t>(port);
}

CRemoteLink::CRemoteLink()
{
    CheckComResult(Platform::CoCreateInstance(CLSID_RemoteAccessor, nullptr, Platform::CLSCTX_ALL, Platform::IID_IUnknown,
                                              accessorUnknown_.PutVoid()));
    CheckComResult(accessorUnknown_->QueryInterface(IID_IKelvoRemoteAccessor, accessor_.PutVoid()));
    CheckComResult(accessor_->Start(kRemoteAccessorPort, kRemoteAccessorThreads, Platform::Bstr(kRemoteAccessorPackage)));
    CheckComResult(Platform::CoCreateInstance(CLSID_CAFacadeEngine, nullptr, Platform::CLSCTX_ALL, IID_ICAFacadeEngine,
                                              facade_.PutVoid()));
    CheckComResult(facade_->Start(ReadFacadeEnginePort()));
}

CRemoteLink::~CRemoteLink() = default;

HRESULT CACDRemoteAccessorInternal::Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CreateInstance(outer, riid, ppv);
}

HRESULT CACDRemoteAccessorInternal::QueryMore(Platform::REFIID riid, void** ppv)
{
    *ppv = nullptr;
    return Platform::ComBoundary([&] {
        {
            Platform::Sync::Event started;
            if (Platform::FAILED(Platform::Sync::Event::Open(kEngineStartedEvent, started)))
                ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - h"));
        }
        Platform::ComPtr<IKelvoConnectionMonitor> monitor;
        {
            std::lock_guard g(lock_);
            if (!monitor_) {
                Platform::ComPtr<IKelvoRemoteAccessor> accessor(link_->Accessor());
                Platform::ComPtr<IKelvoConnectionMonitor> got;
                CheckComResult(accessor->get_ConnectionMonitor(got.Put()));
                accessor_ = accessor;
                monitor_ = got;
            }
            monitor = monitor_;
        }
        return monitor->QueryInterface(riid, ppv);
    });
}

} // namespace KELvo::Acd
