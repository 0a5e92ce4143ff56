#include "Components/MediaServer/Provider/MediaServerProvider.h"

#include "Components/MediaServer/Provider/CallChannels.h"
#include "Components/MediaServer/Provider/MediaPipe.h"
#include "Components/MediaServer/Provider/ResourceGroup.h"
#include "Components/MediaServer/Provider/ResourceObject.h"
#include "Components/MediaServer/Provider/Trace.h"
#include "Components/MediaServer/Provider/VoxcoreBridgeModule.h"
#include "Components/MediaServer/utils/log.h"
#include "Components/Orb/OrbDisplayName.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"
#include "Platform/Com/Record.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/VarCmp.h"
#include "Platform/Fiber/Runtime.h"

#include <algorithm>

namespace VoxcoreBridge {

namespace {

using Platform::Bstr;
using Platform::Variant;

constexpr std::int32_t kRegisterFlags = 0x111;
constexpr std::int32_t kReadRequired = 1;
// Reader flags: the read is recorded as this provider's, so the property's object reloads it
// when it changes; a missing property is no failure.
constexpr std::int32_t kReadRecordReferrer = 1;
constexpr std::int32_t kReadOptional = 2;
constexpr Platform::LCID kUserDefaultLocale = 0x0400;
// A reader that waits for the command-pipe reader to end has this long; the reader ends at
// its pending read as soon as the pipe is closed.
constexpr Platform::DWORD kReaderEndMs = 30000;

// The resource events' descriptions: without them no event could be delivered, so the
// provider does not start.
HRESULT CheckEventRecords()
{
    KELvo::RegisterResourceRecordTypes();
    const GUID raised[] = {
        KELvo::ResourceRecordType<KELvo::CallChannelStateEvent>::id,
        KELvo::ResourceRecordType<KELvo::CallChannelInfoEvent>::id,
        KELvo::ResourceRecordType<KELvo::SignalDetectorToneDetectedEvent>::id,
        KELvo::ResourceRecordType<KELvo::SignalGeneratorCompleteEvent>::id,
        KELvo::ResourceRecordType<KELvo::DResourceSelectionEvent>::id,
        KELvo::ResourceRecordType<KELvo::DResourceSelectionFailedEvent>::id,
    };
    for (const GUID& type : raised) {
        ComPtr<Platform::IRecordInfo> info;
        if (HRESULT hr = Platform::GetRecordInfoFromGuid(type, info.Put()); Platform::FAILED(hr)) return hr;
    }
    return Platform::S_OK;
}

} // namespace

MediaServerProvider::MediaServerProvider() : serverLock_(Module())
{
    poolEvents_ = &AddConnectionPoint(KELvo::IID_IResourcePoolEventNotification);
}

MediaServerProvider::~MediaServerProvider()
{
    Unload();
}

utils::ref<ClauseQueue> MediaServerProvider::GetClauseQueue() const
{
    return queue_;
}

utils::ref<EventDispatch> MediaServerProvider::Events() const
{
    return events_;
}

void MediaServerProvider::OnSipControllerEvent(const CommandPipeHeader& header, const std::uint8_t* body)
{
    CallChannelRegistry::Instance().OnSipControllerEvent(header, body);
}

// ---- IActiveObject ----------------------------------------------------------------------

HRESULT MediaServerProvider::Load(KELvo::IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    return Platform::ComBoundary([&]() -> HRESULT {
        if (loaded_) return Platform::E_UNEXPECTED;
        if (HRESULT hr = CheckEventRecords(); Platform::FAILED(hr)) return hr;
        if (HRESULT hr = Platform::Fiber::Start(); Platform::FAILED(hr)) return hr;
        utils::start_log_manager(kProviderLogsKey);
        OpenRpTrace();
        queue_ = utils::ref<ClauseQueue>(new ClauseQueue());
        if (HRESULT hr = queue_->start(); Platform::FAILED(hr)) {
            Unwind(3);
            return hr;
        }
        events_ = utils::ref<EventDispatch>(new EventDispatch(queue_, this));
        if (HRESULT hr = CommandPipeClient::Instance().Connect(events_.get()); Platform::FAILED(hr)) {
            Unwind(2);
            return hr;
        }
        if (HRESULT hr = MediaPipeClient::Instance().Connect(); Platform::FAILED(hr)) {
            Unwind(1);
            return hr;
        }
        if (HRESULT hr = MakeBuiltinPools(); Platform::FAILED(hr)) {
            MediaPipeClient::Instance().Stop();
            Unwind(1);
            return hr;
        }
        loaded_ = true;
        if (plRegisterFlags) *plRegisterFlags = kRegisterFlags;
        RecordAsReaderOfPools(pReader);
        return Platform::S_OK;
    });
}

void MediaServerProvider::RecordAsReaderOfPools(KELvo::IConfigObjectReader* reader)
{
    // The list is filled at the first find, from the fixed path, which the manager does not
    // count as a read of this provider's: without this read, a pool added while the server
    // runs would reach the list only at the provider's second reload, and a line of the new
    // pool would find the old list and stay out of order. The read loads the list the fixed
    // path finds later, so nothing is loaded twice; its pools may take this provider's queue
    // already. A list that cannot be read is left to the find, which reports it.
    if (!reader) return;
    Variant read;
    (void)reader->GetPropertyValue(Bstr(u"Pools"), Platform::VT_UNKNOWN, kReadRecordReferrer | kReadOptional, &read);
}

void MediaServerProvider::Unwind(int from)
{
    if (from <= 2) {
        queue_->stop(true);
        if (from <= 1) {
            CommandPipeClient::Instance().Close();
            // The reader runs code of this module: it must have ended before the module
            // may go.
            CommandPipeClient::Instance().WaitReaderEnded(kReaderEndMs);
        }
    }
    events_ = nullptr;
    queue_ = nullptr;
    CloseRpTrace();
    utils::stop_log_manager();
    Platform::Fiber::Stop();
}

HRESULT MediaServerProvider::BeforeReload(KELvo::IConfigObjectReader*)
{
    return Platform::S_OK;
}

HRESULT MediaServerProvider::Reload(KELvo::IConfigObjectReader* pReader)
{
    std::vector<ComPtr<KELvo::IResourcePool>> previous; // released after the lock, whatever the outcome
    return Platform::ComBoundary([&]() -> HRESULT {
        std::lock_guard<std::mutex> g(lock_);
        previous.swap(pools_);
        if (!pReader) return Platform::E_POINTER;
        Variant read;
        if (HRESULT hr = pReader->GetPropertyValue(Bstr(u"Pools"), Platform::VT_UNKNOWN, kReadRequired, &read);
            Platform::FAILED(hr))
            return hr;
        if ((read.Type() != Platform::VT_UNKNOWN && read.Type() != Platform::VT_DISPATCH) || !read.Unknown())
            return Platform::DISP_E_TYPEMISMATCH;
        ComPtr<KELvo::IValue> value;
        if (HRESULT hr = read.Unknown()->QueryInterface(KELvo::IID_IValue, value.PutVoid()); Platform::FAILED(hr))
            return hr;
        return AppendPools(value.Get());
    });
}

HRESULT MediaServerProvider::Unload()
{
    if (!loaded_) return Platform::S_OK;
    loaded_ = false;
    // The pools hold the provider (the built-in ones, and a SIP trunk pool through its
    // configuration): the list lets go of them all, or neither side would ever be freed. A
    // later FindResourcePool fills it again. Taking the lock also lets a FindResourcePool or
    // Reload in progress finish first.
    std::vector<ComPtr<KELvo::IResourcePool>> listed;
    {
        std::lock_guard<std::mutex> g(lock_);
        listed.swap(pools_);
    }
    listed.clear();
    ReleaseBuiltinPools();
    MediaPipeClient::Instance().Stop();
    const utils::ref<ClauseQueue> stopped = queue_;
    {
        std::lock_guard<std::mutex> g(abandonedLock_);
        stopping_ = stopped.get();
    }
    Unwind(1);
    // Nothing runs on the queue any more: what clients let go of meanwhile, and the calls of
    // this provider's channels, are let go of without a word to the service.
    std::vector<DynamicResourceBase*> abandoned;
    {
        std::lock_guard<std::mutex> g(abandonedLock_);
        stopping_ = nullptr;
        abandoned.swap(abandoned_);
    }
    for (DynamicResourceBase* resource : abandoned) resource->EndAbandoned();
    // Those waiting for the service's word on what they play or detect hold themselves, and
    // through their group the provider: no word comes any more, so they let go, and those
    // no client holds are freed with their group.
    std::vector<DynamicResourceBase*> selfHeld;
    {
        std::lock_guard<std::mutex> g(abandonedLock_);
        selfHeld.swap(selfHeld_);
    }
    for (DynamicResourceBase* resource : selfHeld) resource->LetGoOfItself();
    std::vector<ComPtr<SwitchHub>> cut;
    {
        std::lock_guard<std::mutex> g(abandonedLock_);
        cut.swap(cutHubs_);
    }
    for (const ComPtr<SwitchHub>& hub : cut) hub->CutParties();
    CallChannelRegistry::Instance().DropCalls(stopped.get());
    return Platform::S_OK;
}

void MediaServerProvider::EndWhenStopped(DynamicResourceBase* resource, const ClauseQueue* queue)
{
    {
        std::lock_guard<std::mutex> g(abandonedLock_);
        if (queue && queue == stopping_) {
            abandoned_.push_back(resource);
            return;
        }
    }
    resource->EndAbandoned(); // its queue has stopped already
}

void MediaServerProvider::CutWhenStopped(SwitchHub* hub, const ClauseQueue* queue)
{
    {
        std::lock_guard<std::mutex> g(abandonedLock_);
        if (queue && queue == stopping_) {
            cutHubs_.push_back(ComPtr<SwitchHub>(hub));
            return;
        }
    }
    hub->CutParties(); // its queue has stopped already
}

void MediaServerProvider::HoldsItself(DynamicResourceBase* resource, bool holds)
{
    std::lock_guard<std::mutex> g(abandonedLock_);
    const auto at = std::find(selfHeld_.begin(), selfHeld_.end(), resource);
    if (holds && at == selfHeld_.end())
        selfHeld_.push_back(resource);
    else if (!holds && at != selfHeld_.end())
        selfHeld_.erase(at);
}

HRESULT MediaServerProvider::Ping()
{
    return Platform::S_OK;
}

// ---- IWorkingObjectPool -----------------------------------------------------------------

HRESULT MediaServerProvider::Get(Platform::IUnknown** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = static_cast<KELvo::IWorkingObjectPool*>(this);
    AddRef();
    return Platform::S_OK;
}

HRESULT MediaServerProvider::Get2(Platform::REFIID iid, void** ret)
{
    return QueryInterface(iid, ret);
}

// ---- pools ------------------------------------------------------------------------------

HRESULT MediaServerProvider::MakeBuiltinPools()
{
    std::vector<ComPtr<BuiltinPool>> made;
    for (BuiltinPoolKind kind : {BuiltinPoolKind::Detector, BuiltinPoolKind::Generator, BuiltinPoolKind::Player,
                                 BuiltinPoolKind::Recorder}) {
        try {
            made.push_back(BuiltinPool::Make(kind, static_cast<KELvo::IResourceProvider*>(this)));
        } catch (const std::bad_alloc&) {
            while (!made.empty()) made.pop_back(); // the latest first
            return Platform::E_OUTOFMEMORY;
        }
    }
    builtins_ = std::move(made);
    return Platform::S_OK;
}

void MediaServerProvider::ReleaseBuiltinPools()
{
    std::vector<ComPtr<BuiltinPool>> pools;
    pools.swap(builtins_);
    while (!pools.empty()) pools.pop_back();
}

HRESULT MediaServerProvider::AppendPools(KELvo::IValue* value)
{
    ComPtr<KELvo::IValueCollection> collection;
    if (HRESULT hr = value->GetInterface(KELvo::IID_IValueCollection, collection.PutVoid()); Platform::FAILED(hr))
        return hr;
    if (!collection) return Platform::DISP_E_TYPEMISMATCH;
    ComPtr<Platform::IEnumVARIANT> items;
    if (HRESULT hr = collection->EnumerateValues(items.Put()); Platform::FAILED(hr)) return hr;
    if (!items) return Platform::E_UNEXPECTED;
    std::vector<ComPtr<KELvo::IResourcePool>> found;
    for (;;) {
        Variant item;
        Platform::ULONG fetched = 0;
        if (items->Next(1, &item, &fetched) != Platform::S_OK) break;
        // An item that is no pool is passed over.
        Variant object;
        if (Platform::FAILED(Platform::ChangeType(object, item, Platform::VT_UNKNOWN)) || !object.Unknown()) continue;
        ComPtr<KELvo::IWorkingObjectPool> working;
        if (Platform::FAILED(object.Unknown()->QueryInterface(KELvo::IID_IWorkingObjectPool, working.PutVoid())))
            continue;
        ComPtr<KELvo::IResourcePool> pool;
        if (Platform::FAILED(working->Get2(KELvo::IID_IResourcePool, pool.PutVoid())) || !pool) continue;
        found.push_back(std::move(pool));
    }
    for (const ComPtr<BuiltinPool>& builtin : builtins_) found.emplace_back(builtin.Get());
    pools_ = std::move(found);
    return Platform::S_OK;
}

HRESULT MediaServerProvider::FindResourcePool(const Bstr& bstrResourcePoolName, const GUID* ResourceClass,
                                              KELvo::IResourcePool** ret)
{
    if (ret) *ret = nullptr;
    if (!ResourceClass) return Platform::E_POINTER;
    return Platform::ComBoundary([&]() -> HRESULT {
        std::lock_guard<std::mutex> g(lock_);
        if (pools_.empty()) {
            // The fixed path, not this provider's own configuration object, is read here.
            ComPtr<KELvo::IActiveObjectManager> manager;
            if (HRESULT hr = Platform::CoCreateInstance(KELvo::CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_ALL,
                                                        KELvo::IID_IActiveObjectManager, manager.PutVoid());
                Platform::FAILED(hr))
                return hr;
            ComPtr<KELvo::IValue> value;
            HRESULT hr = KELvo::Orb::BindOrbDisplayName(manager.Get(), kFixedPoolsPath, KELvo::IID_IValue, value.PutVoid());
            if (Platform::FAILED(hr)) return hr;
            if (!value) return Platform::DISP_E_TYPEMISMATCH;
            if (hr = AppendPools(value.Get()); Platform::FAILED(hr)) return hr;
        }
        if (pools_.empty()) return Platform::E_FAIL;
        for (const ComPtr<KELvo::IResourcePool>& pool : pools_) {
            GUID poolClass;
            if (Platform::FAILED(pool->get_ResourceClass(&poolClass)) || poolClass != *ResourceClass) continue;
            if (!bstrResourcePoolName.IsNull()) {
                Bstr name;
                if (Platform::FAILED(pool->get_Name(&name))) continue;
                // Letter case counts; a pool without a name has the empty one.
                if (Platform::VarBstrCmp(name, bstrResourcePoolName, kUserDefaultLocale, 0) != Platform::VARCMP_EQ)
                    continue;
            }
            if (!ret) return Platform::E_POINTER;
            *ret = ComPtr<KELvo::IResourcePool>(pool).Detach();
            return Platform::S_OK;
        }
        return Platform::E_FAIL;
    });
}

// ---- IResourceProvider ------------------------------------------------------------------

HRESULT MediaServerProvider::get_Name(Bstr* ret)
{
    if (!ret) return Platform::E_POINTER;
    return Platform::ComBoundary([&] { *ret = Bstr(u"MediaServerProvider"); });
}

HRESULT MediaServerProvider::EnumerateSResourceClasses(KELvo::IEnumRSRCID** ret)
{
    if (ret) *ret = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT MediaServerProvider::EnumerateDResourceClasses(KELvo::IEnumRSRCID** ret)
{
    if (ret) *ret = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT MediaServerProvider::EnumerateResourcePools(const GUID*, KELvo::IEnumResourcePool** ret)
{
    if (ret) *ret = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT MediaServerProvider::CreateGroup(KELvo::IResourceEventNotification* pSink, ULONG ulContext,
                                         KELvo::IResourceGroup** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = nullptr;
    utils::ref<ClauseQueue> queue = GetClauseQueue();
    if (!queue) return Platform::E_UNEXPECTED; // not loaded
    return Platform::ComBoundary(
        [&] { *ret = ResourceGroup::Make(this, std::move(queue), Events(), pSink, ulContext).Detach(); });
}

HRESULT MediaServerProvider::get_MaxPartiesInSwitchHub(ULONG* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = kMaxPartiesInSwitchHub;
    return Platform::S_OK;
}

HRESULT MediaServerProvider::CreateSwitchHub(KELvo::ISwitchHub** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = nullptr;
    utils::ref<ClauseQueue> queue = GetClauseQueue();
    if (!queue) return Platform::E_UNEXPECTED; // not loaded
    return Platform::ComBoundary([&] { *ret = SwitchHub::Make(this, std::move(queue)).Detach(); });
}

HRESULT MediaServerProvider::EnumerateSwitchHubs(KELvo::IEnumSwitchHub** ret)
{
    if (ret) *ret = nullptr;
    return Platform::E_NOTIMPL;
}

} // namespace VoxcoreBridge
