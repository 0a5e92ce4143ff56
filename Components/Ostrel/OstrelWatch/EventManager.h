// The supervision event manager: the active object that holds the configuration and the
// subscription to the virtual PBX and runs one recording engine per configuration; the
// storage through which other components file their own recordings; the call marker of
// the mark-for-record block. Every method takes the object's lock for its whole run.
#pragma once
#include "Components/Orb/Orb.h"
#include "Components/Ostrel/OstrelWatch/OstrelWatch.h"
#include "Components/Ostrel/OstrelWatch/RecordingEngine.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/DispatchTable.h"

#include <mutex>
#include <optional>

namespace KELvo::Ostrel {

class CEventManager final
    : public Platform::ComObject<CEventManager, IActiveObject, ISwitchboardEventNotification,
                                 Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::DispatchImpl<IOstrelStorage>, Platform::DispatchImpl<IOstrelCallMarker>,
                                 Platform::ISupportErrorInfo,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IOstrelStorage>>> {
public:
    static constexpr bool aggregatable = false;
    CEventManager();
    ~CEventManager() override;

    // Seeds the share rules of the engines made from now on (the time otherwise).
    void SetRuleSeed(std::uint32_t seed);
    // The running engine; null when none runs.
    ComPtr<CRecordingEngine> Engine();
    std::int32_t MediaFormat();

    // IActiveObject
    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override;
    HRESULT BeforeReload(IConfigObjectReader* reader) override;
    HRESULT Reload(IConfigObjectReader* reader) override;
    HRESULT Unload() override;
    HRESULT Ping() override { return Platform::S_OK; }
    // ISwitchboardEventNotification
    HRESULT OnShutdown() override;
    HRESULT OnLineCreated(ISwitchboardLine* line) override;
    HRESULT OnLineDeleted(ISwitchboardLine* line) override;
    // IWorkingObjectPool
    HRESULT Get(Platform::IUnknown** ret) override;
    HRESULT Get2(const Platform::IID& iid, void** ret) override;
    // IOstrelStorage
    HRESULT CreateOstrelConversation(IOstrelStorageRecord** record) override;
    // IOstrelCallMarker
    HRESULT MarkCall(Platform::IUnknown* call, std::int32_t flags) override;
    HRESULT UnmarkCall(Platform::IUnknown* call) override;
    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(const Platform::IID& iid) override;

private:
    void Start();
    void Subscribe(IVirtualPBX* pbx);
    void Unsubscribe();

    std::recursive_mutex lock_;
    Bstr dialableAddress_, allowed_, denied_;
    std::int32_t mediaFormat_ = 0;
    ComPtr<IWorkingObjectPool> pbxPool_;
    ComPtr<ILocationManager> locator_;
    ComPtr<CRecordingEngine> engineRef_;
    CRecordingEngine* engine_ = nullptr;
    ComPtr<Platform::IConnectionPointContainer> pbxEvents_;
    Platform::DWORD cookie_ = 0;
    std::optional<std::uint32_t> seed_;
    CModuleLock moduleLock_;
};

} // namespace KELvo::Ostrel
