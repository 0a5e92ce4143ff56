#pragma once
// The active object through which the telephony resource manager reaches the media service.
//
// Load starts, in this order, the fiber runtime, the "rp" trace with its log writer, the
// provider's clause queue, the command pipe, the media pipe and the four built-in pools; a
// step that fails undoes every earlier one. Unload takes them down again and waits until the
// clause queue and the command-pipe reader have ended, so no code of the module runs on a
// fiber once it returns.
//
// The pool list holds the configured pools ("Pools" of the configuration, in its order),
// then the built-in pools; it is filled by Reload or, when empty, by the first
// FindResourcePool from the fixed configuration path.
#include "Components/MediaServer/Provider/BuiltinPools.h"
#include "Components/MediaServer/Provider/EventDispatch.h"
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <string_view>
#include <vector>

namespace VoxcoreBridge {

class DynamicResourceBase;
class SwitchHub;

inline constexpr std::string_view kProviderLogsKey = "software\\VORQUEN\\Resource Provider\\Logs";
inline constexpr std::u16string_view kFixedPoolsPath =
    u"KELvo.ORB:\\Switchboard\\ResourceManager\\Providers\\Provider\\Pools";
inline constexpr ULONG kMaxPartiesInSwitchHub = 32;

class MediaServerProvider final
    : public Platform::ComObject<MediaServerProvider, KELvo::IResourceProvider, KELvo::IActiveObject,
                                 Platform::DispatchImpl<KELvo::IWorkingObjectPool>,
                                 Platform::ConnectionPointContainerImpl>,
      private CallChannelHook {
public:
    MediaServerProvider();
    ~MediaServerProvider() override;

    // The queue every event and every resource object's work runs on; null when stopped.
    utils::ref<ClauseQueue> GetClauseQueue() const;
    // The event registry; null when stopped.
    utils::ref<EventDispatch> Events() const;
    // A dynamic resource whose last client reference went while its queue was stopping: it
    // is ended once the queue has stopped (at once when it has).
    void EndWhenStopped(DynamicResourceBase* resource, const ClauseQueue* queue);
    // A resource that holds itself while it waits for the service (a generator with requests,
    // a monitoring detector), or no longer does: Unload makes those still listed let go.
    void HoldsItself(DynamicResourceBase* resource, bool holds);
    // A hub whose parties could not be taken out because its queue was stopping or had
    // stopped: it and its parties hold each other, and through them the provider, so their
    // links are cut once the queue has stopped (at once when it has).
    void CutWhenStopped(SwitchHub* hub, const ClauseQueue* queue);

    // IResourceProvider
    HRESULT get_Name(Platform::Bstr* ret) override;
    HRESULT EnumerateSResourceClasses(KELvo::IEnumRSRCID** ret) override;
    HRESULT EnumerateDResourceClasses(KELvo::IEnumRSRCID** ret) override;
    HRESULT EnumerateResourcePools(const GUID* ResourceClass, KELvo::IEnumResourcePool** ret) override;
    HRESULT FindResourcePool(const Platform::Bstr& bstrResourcePoolName, const GUID* ResourceClass,
                             KELvo::IResourcePool** ret) override;
    HRESULT CreateGroup(KELvo::IResourceEventNotification* pSink, ULONG ulContext,
                        KELvo::IResourceGroup** ret) override;
    HRESULT get_MaxPartiesInSwitchHub(ULONG* ret) override;
    HRESULT CreateSwitchHub(KELvo::ISwitchHub** ret) override;
    HRESULT EnumerateSwitchHubs(KELvo::IEnumSwitchHub** ret) override;

    // IActiveObject
    HRESULT Load(KELvo::IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT BeforeReload(KELvo::IConfigObjectReader* pReader) override;
    HRESULT Reload(KELvo::IConfigObjectReader* pReader) override;
    HRESULT Unload() override;
    HRESULT Ping() override;

    // IWorkingObjectPool
    HRESULT Get(Platform::IUnknown** ret) override;
    HRESULT Get2(Platform::REFIID iid, void** ret) override;

private:
    void OnSipControllerEvent(const CommandPipeHeader& header, const std::uint8_t* body) override;

    // Appends every pool the collection value holds (items that are no pool are skipped),
    // then the built-in pools. Under lock_.
    HRESULT AppendPools(KELvo::IValue* value);
    HRESULT MakeBuiltinPools();
    void ReleaseBuiltinPools();
    // The end of Load: reads "Pools" through the reader only so that the manager counts
    // this provider among the list's readers.
    void RecordAsReaderOfPools(KELvo::IConfigObjectReader* reader);
    // Undoes Load from its step `from` on (3: queue, 2: command pipe, 1: media pipe).
    void Unwind(int from);

    Platform::ServerLock serverLock_;
    Platform::ConnectionPoint* poolEvents_ = nullptr;
    mutable std::mutex lock_; // the pool list; the running parts below change only in Load and Unload
    std::vector<ComPtr<KELvo::IResourcePool>> pools_;
    std::vector<ComPtr<BuiltinPool>> builtins_;
    utils::ref<ClauseQueue> queue_;
    utils::ref<EventDispatch> events_;
    bool loaded_ = false;

    std::mutex abandonedLock_;
    const ClauseQueue* stopping_ = nullptr; // the queue Unload is stopping
    std::vector<DynamicResourceBase*> abandoned_;
    std::vector<DynamicResourceBase*> selfHeld_; // under abandonedLock_
    std::vector<ComPtr<SwitchHub>> cutHubs_;      // under abandonedLock_
};

} // namespace VoxcoreBridge
