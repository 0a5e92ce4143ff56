// The objects of the software resource provider: the provider (an active object), its
// pools and resources, the groups and switch hubs it makes.
//
// References: the provider holds its pools and switch hubs, a pool its resources, and
// every pool, resource and group holds its provider, so a client's resource keeps the
// provider alive. Unload breaks these cycles (the manager unloads every object at
// shutdown): it stops the event thread, drops what it still had to deliver, and lets go of
// pools, resources and hubs.
//
// Lock order: a group's, pool's or hub's lock, then the provider's state lock; no lock is
// held while a sink runs (sinks run on the event thread only).
#pragma once
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Testing/SoftwareResourceProvider/EventThread.h"
#include "Testing/SoftwareResourceProvider/LowLevelFilters.h"
#include "Testing/SoftwareResourceProvider/SoftwareProviderControl.h"
#include "Testing/SoftwareResourceProvider/SoftwareProviderModule.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Software {

using Platform::ComPtr;
using Platform::GUID;
using Platform::HRESULT;
using Platform::ULONG;

class CSoftwareProvider;
class CSoftwarePool;
class CSoftwareGroup;
struct CFilterState;

// What every resource has, whatever its class.
class CResourceCore {
public:
    CResourceCore(CSoftwarePool& pool, ULONG id);
    virtual ~CResourceCore() = default;

    ULONG Id() const { return id_; }
    CSoftwarePool& Pool() const { return *pool_; }
    virtual IResourceInfo* Info() = 0;

    // Who hears the resource's events: the sink given at allocation (static resources) or
    // the group it was selected for (dynamic ones). False when no one does.
    void SetOwner(IResourceEventNotification* sink, ULONG context, IResourceGroup* group);
    bool Free() const;
    // Frees a resource taken by a selection that could not be completed.
    void GiveBack();
    // Delivers the record on the provider's event thread to the owner as it is then.
    HRESULT Raise(Platform::Variant record);
    // What the low-level filters of a stream player or recorder share with the test; null
    // for other classes.
    std::shared_ptr<CFilterState> FilterState() const { return filter_; }

protected:
    HRESULT GetId(ULONG* ret) const;
    HRESULT GetProvider(IResourceProvider** ret) const;
    HRESULT GetClass(GUID* ret) const;
    HRESULT GetPool(IResourcePool** ret) const;

private:
    // A call may release its resources after the provider has unloaded and its pools let go
    // of it: the module's code must stay until the last resource is gone.
    Platform::ServerLock serverLock_{SoftwareProviderModule()};
    ComPtr<CSoftwarePool> pool_;
    const ULONG id_;
    mutable std::mutex mutex_; // guards the owner
    ComPtr<IResourceEventNotification> sink_;
    ULONG context_ = 0;
    ComPtr<IResourceGroup> group_;
    bool taken_ = false;
    std::shared_ptr<CFilterState> filter_;
};

// A pool of one class: static pools hand out their resources one at a time, dynamic pools
// serve selections.
class CSoftwarePool final : public Platform::ComObject<CSoftwarePool, IResourcePool, ICallChannelPoolInfo,
                                                       ISignalDetectorPoolCapabilities,
                                                       ISignalGeneratorPoolCapabilities> {
public:
    static constexpr bool aggregatable = false;
    CSoftwarePool(CSoftwareProvider& provider, std::u16string name, const GUID& resourceClass, bool isStatic);

    // Makes `capacity` resources numbered from firstId.
    void Populate(ULONG firstId, ULONG capacity);
    void Clear();
    CSoftwareProvider& Provider() const { return *provider_; }
    const GUID& Class() const { return class_; }
    bool Static() const { return static_; }
    const std::u16string& PoolName() const { return name_; }
    CResourceCore* Find(ULONG id) const;
    // A free resource taken for the group, or null when none is left.
    CResourceCore* Take(IResourceEventNotification* sink, ULONG context, IResourceGroup* group);

    // IResourcePool
    HRESULT get_Name(Platform::Bstr* ret) override;
    HRESULT get_Provider(IResourceProvider** ret) override;
    HRESULT get_ResourceClass(GUID* ret) override;
    HRESULT ResourcesAreStatic(Platform::VARIANT_BOOL* ret) override;
    HRESULT ResourcesHaveInterface(const GUID* iid, Platform::VARIANT_BOOL* ret) override;
    HRESULT get_Capacity(ULONG* ret) override;
    HRESULT AllocateSResource(IResourceEventNotification* pSink, ULONG ulContext, IResourceInfo** ret) override;
    // ICallChannelPoolInfo
    HRESULT get_ChannelType(ULONG* ret) override;
    HRESULT get_ProtocolName(Platform::Bstr* ret) override;
    HRESULT get_Capabilities(CCR_CAPABILITIES* ret) override;
    // The detector and generator pools' capabilities.
    HRESULT get_Capabilities(SDT_CAPABILITIES* ret) override;
    HRESULT get_Capabilities(SGN_CAPABILITIES* ret) override;

protected:
    // Only the pools of the class answer its pool interfaces.
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;

private:
    Platform::ServerLock serverLock_{SoftwareProviderModule()}; // outlives Clear, as its resources do
    ComPtr<IResourceProvider> providerRef_;
    CSoftwareProvider* provider_;
    const std::u16string name_;
    const GUID class_;
    const bool static_;
    mutable std::mutex mutex_; // guards resources_
    std::vector<std::pair<ComPtr<Platform::IUnknown>, CResourceCore*>> resources_;
};

// One group of media resources of a call: a selected static resource, the dynamic ones
// selected for it (by event), and whether it joined a hub as a monitor.
class CSoftwareGroup final : public Platform::ComObject<CSoftwareGroup, IResourceGroup> {
public:
    static constexpr bool aggregatable = false;
    CSoftwareGroup(CSoftwareProvider& provider, IResourceEventNotification* sink, ULONG context, ULONG number);

    ULONG Number() const { return number_; }
    void SetMonitor(bool monitor);

    HRESULT get_Provider(IResourceProvider** ret) override;
    HRESULT SelectSResource(Platform::IUnknown* pResource) override;
    HRESULT get_SResource(IResourceInfo** ret) override;
    HRESULT SelectDResource(const GUID* ResourceClass, ULONG ulTimeout, ULONG ulCookie) override;
    HRESULT SelectMultipleDResources(ULONG ulResourceClassesSize, const GUID* parrResourceClasses, ULONG ulTimeout,
                                     ULONG ulCookie) override;
    HRESULT get_IsMonitor(Platform::VARIANT_BOOL* ret) override;

private:
    // On the event thread: takes one free resource of each class, all or none, and tells
    // the sink which (or why not).
    void Select(std::vector<GUID> classes, ULONG cookie, bool multiple);

    ComPtr<CSoftwareProvider> provider_;
    ComPtr<IResourceEventNotification> sink_;
    const ULONG context_;
    const ULONG number_;
    std::mutex mutex_; // guards the fields below
    ComPtr<IResourceInfo> sResource_;
    bool monitor_ = false;
};

// A switch hub: its parties with their monitor flags, until it is shut down.
class CSoftwareSwitchHub final : public Platform::ComObject<CSoftwareSwitchHub, ISwitchHub> {
public:
    static constexpr bool aggregatable = false;
    CSoftwareSwitchHub(CSoftwareProvider& provider, ULONG number, ULONG maxParties);

    bool IsShutDown();
    HRESULT EnumerateParties(IEnumResourceGroup** ret) override;
    HRESULT AddParty(IResourceGroup* pGroup, Platform::VARIANT_BOOL vbAsMonitor) override;
    HRESULT RemoveParty(IResourceGroup* pGroup) override;
    HRESULT get_MaxPartiesNum(ULONG* ret) override;
    HRESULT Shutdown() override;

private:
    CSoftwareProvider* provider_; // the provider holds its hubs
    const ULONG number_;
    const ULONG maxParties_;
    std::mutex mutex_; // guards the fields below
    std::vector<std::pair<ComPtr<IResourceGroup>, bool>> parties_;
    bool shutDown_ = false;
};

// The provider: its name, pools and hub size come from its configuration object
// (README.md tells the properties).
class CSoftwareProvider final
    : public Platform::ComObject<CSoftwareProvider, IResourceProvider, Platform::DispatchImpl<IWorkingObjectPool>,
                                 IActiveObject, ISoftwareProviderControl> {
public:
    CSoftwareProvider();
    ~CSoftwareProvider() override;

    CEventThread& Events() { return events_; }
    // The provider's millisecond tick count on its clock.
    ULONG Tick() const;
    void Log(std::string line);
    void LogGeneration(std::string line);
    // The pools of the class, in configuration order.
    std::vector<ComPtr<CSoftwarePool>> PoolsOf(const GUID& resourceClass, bool dynamicOnly);
    CResourceCore* FindResource(ULONG id);
    std::chrono::milliseconds SelectionDelay();
    // The reason selections of the class fail, or empty.
    std::u16string SelectionFailure(const GUID& resourceClass);

    // IResourceProvider
    HRESULT get_Name(Platform::Bstr* ret) override;
    HRESULT EnumerateSResourceClasses(IEnumRSRCID** ret) override;
    HRESULT EnumerateDResourceClasses(IEnumRSRCID** ret) override;
    HRESULT EnumerateResourcePools(const GUID* ResourceClass, IEnumResourcePool** ret) override;
    HRESULT FindResourcePool(const Platform::Bstr& bstrResourcePoolName, const GUID* ResourceClass,
                             IResourcePool** ret) override;
    HRESULT CreateGroup(IResourceEventNotification* pSink, ULONG ulContext, IResourceGroup** ret) override;
    HRESULT get_MaxPartiesInSwitchHub(ULONG* ret) override;
    HRESULT CreateSwitchHub(ISwitchHub** ret) override;
    HRESULT EnumerateSwitchHubs(IEnumSwitchHub** ret) override;
    // IWorkingObjectPool: the provider is its own working object.
    HRESULT Get(Platform::IUnknown** ret) override;
    HRESULT Get2(Platform::REFIID iid, void** ret) override { return QueryInterface(iid, ret); }
    // IActiveObject
    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT BeforeReload(IConfigObjectReader* pReader) override;
    HRESULT Reload(IConfigObjectReader* pReader) override;
    HRESULT Unload() override;
    HRESULT Ping() override;
    // ISoftwareProviderControl
    void SetClock(Platform::Sync::Clock& clock) override;
    void SetSelectionDelay(std::chrono::milliseconds delay) override;
    void FailSelections(const GUID& resourceClass, const std::u16string& reason) override;
    HRESULT RaiseHookState(ULONG resource, bool offHook) override;
    HRESULT RaiseHookFlash(ULONG resource) override;
    bool WaitForEvents() override;
    HRESULT OfferCall(ULONG resource, const std::u16string& callerId, const std::u16string& callerName,
                      const std::u16string& calledId, const std::u16string& calledName) override;
    HRESULT RaiseChannelState(ULONG resource, CCR_STATE state) override;
    HRESULT OfferCallOnRequest(ULONG resource, const std::u16string& callerId, const std::u16string& callerName,
                               const std::u16string& calledId, const std::u16string& calledName) override;
    HRESULT SetChannelBehaviour(ULONG resource, const ChannelBehaviour& behaviour) override;
    HRESULT RaiseDigit(ULONG resource, char digit, SDT_MODE mode) override;
    HRESULT RaiseCustomTone(ULONG resource, ULONG cookie) override;
    HRESULT CompleteGeneration(ULONG resource, CE_REASON reason, ULONG cookie) override;
    std::vector<std::string> Requests() override;
    std::vector<std::string> Generations() override;
    bool WaitForRequest(const std::string& request, std::chrono::milliseconds timeout) override;
    HRESULT SetFilterBehaviour(ULONG resource, const FilterBehaviour& behaviour) override;
    HRESULT SetRecorderSignal(ULONG resource, std::vector<std::uint8_t> signal) override;
    HRESULT PlayedAudio(ULONG resource, std::vector<std::uint8_t>* audio) override;
    HRESULT FilterReports(ULONG resource, std::vector<std::string>* reports) override;
    std::vector<std::string> RequestsSince(std::size_t first) override;

private:
    // The resource when it exists and is of the class, raising the record for it.
    HRESULT RaiseOn(ULONG resource, const GUID& resourceClass, Platform::Variant record);
    ComPtr<IEnumRSRCID> ClassesEnum(bool statics);

    Platform::ServerLock serverLock_;
    CEventThread events_;
    std::mutex mutex_; // the provider's state lock: guards the fields below
    std::u16string name_;
    ULONG maxParties_ = 8;
    std::vector<ComPtr<CSoftwarePool>> pools_;
    std::vector<ComPtr<CSoftwareSwitchHub>> hubs_;
    ULONG nextHub_ = 1;
    ULONG nextGroup_ = 1;
    std::chrono::milliseconds selectionDelay_{0};
    std::map<GUID, std::u16string> failures_;
    std::vector<std::string> requests_;
    std::vector<std::string> generations_;
    std::condition_variable logged_; // told when a request is logged
};

// The resource classes by name ("PhoneStation", "CallChannel", ...), for configurations.
bool ResourceClassFromName(std::u16string_view name, GUID* resourceClass, bool* isStatic);

} // namespace KELvo::Software
