#include "Components/Ostrel/OstrelWatch/EventManager.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"
#include "Components/Ostrel/OstrelWatch/StorageRecord.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Ostrel {

using Platform::HRESULT;
using Platform::Variant;

namespace {

constexpr Platform::DWORD kAnyServer = 23;
constexpr std::int32_t kRegistrationFlags = 0x111;

// A text property that may be missing or of another type: both read as empty.
Bstr ReadOptionalText(IConfigObjectReader* reader, const char16_t* name)
{
    Variant value;
    if (reader->GetPropertyValue(Bstr(name), Platform::VT_BSTR, 3, &value) < 0 || value.Type() != Platform::VT_BSTR)
        return Bstr(u"");
    return value.Str();
}

} // namespace

CEventManager::CEventManager()
{
    static std::once_flag first;
    std::call_once(first, [] { OstrelCounters().Reset(); });
}

CEventManager::~CEventManager()
{
    if (engine_) engine_->Stop();
    Unsubscribe();
}

void CEventManager::SetRuleSeed(std::uint32_t seed)
{
    std::lock_guard guard(lock_);
    seed_ = seed;
}

ComPtr<CRecordingEngine> CEventManager::Engine()
{
    std::lock_guard guard(lock_);
    return ComPtr<CRecordingEngine>(engine_);
}

std::int32_t CEventManager::MediaFormat()
{
    std::lock_guard guard(lock_);
    return mediaFormat_;
}

HRESULT CEventManager::Load(IConfigObjectReader* reader, std::int32_t* flags)
{
    std::lock_guard guard(lock_);
    if (flags) *flags = kRegistrationFlags;
    if (const HRESULT hr = BeforeReload(reader); hr < 0) return hr;
    return Reload(reader);
}

HRESULT CEventManager::BeforeReload(IConfigObjectReader*)
{
    std::lock_guard guard(lock_);
    return Platform::ComBoundary([&] {
        locator_ = nullptr;
        CheckComResult(Platform::CoCreateInstance(CLSID_LocationManager, nullptr, kAnyServer, ILocationManager::iid,
                                                  locator_.PutVoid()));
        return Unload();
    });
}

HRESULT CEventManager::Reload(IConfigObjectReader* reader)
{
    std::lock_guard guard(lock_);
    return Platform::ComBoundary([&] {
        if (!reader) ThrowComError(Platform::E_INVALIDARG);
        if (engine_) { // a reload without BeforeReload: the running engine stops first
            engine_->Stop();
            Unsubscribe();
            engine_ = nullptr;
        }
        engineRef_ = nullptr;
        pbxPool_ = nullptr;
        allowed_ = denied_ = dialableAddress_ = Bstr();
        Variant pool;
        CheckComResult(reader->GetPropertyValue(Bstr(u"Switchboard"), Platform::VT_UNKNOWN, 0, &pool));
        if (pool.Type() != Platform::VT_UNKNOWN || !pool.Unknown()) ThrowComError(Platform::E_INVALIDARG);
        CheckComResult(pool.Unknown()->QueryInterface(IWorkingObjectPool::iid, pbxPool_.PutVoid()));
        allowed_ = ReadOptionalText(reader, u"Allowed");
        denied_ = ReadOptionalText(reader, u"Denied");
        Variant format;
        if (reader->GetPropertyValue(Bstr(u"MediaFormat"), Platform::VT_I4, 3, &format) >= 0 &&
            format.Type() == Platform::VT_I4)
            mediaFormat_ = format.I4();
        Variant address;
        CheckComResult(reader->GetPropertyValue(Bstr(u"DialableAddress"), Platform::VT_BSTR, 1, &address));
        if (address.Type() == Platform::VT_BSTR) dialableAddress_ = address.Str();
        Start();
        return Platform::S_OK;
    });
}

void CEventManager::Start()
{
    ComPtr<IVirtualPBX> pbx;
    CheckComResult(pbxPool_->Get2(IVirtualPBX::iid, pbx.PutVoid()));
    if (!pbx) ThrowComError(Platform::E_NOINTERFACE);
    auto engine = CRecordingEngine::Make();
    EngineConfiguration configuration;
    configuration.mediaFormat = mediaFormat_;
    configuration.allowed = std::u16string(allowed_.View());
    configuration.denied = std::u16string(denied_.View());
    configuration.pbx = pbx;
    configuration.recorderAddress = dialableAddress_;
    configuration.locator = locator_;
    configuration.seed = seed_;
    try {
        engine->Configure(configuration);
    } catch (...) {
        engine->Stop();
        throw;
    }
    engineRef_ = engine;
    engine_ = engine.Get();
    try {
        Subscribe(pbx.Get());
    } catch (...) {
        engine_->Stop();
        engine_ = nullptr;
        throw;
    }
}

void CEventManager::Subscribe(IVirtualPBX* pbx)
{
    Unsubscribe();
    ComPtr<Platform::IConnectionPointContainer> container;
    CheckComResult(pbx->QueryInterface(Platform::IConnectionPointContainer::iid, container.PutVoid()));
    cookie_ = AdviseConnectionPoint(container.Get(), ISwitchboardEventNotification::iid,
                                    static_cast<ISwitchboardEventNotification*>(this));
    pbxEvents_ = container;
}

void CEventManager::Unsubscribe()
{
    if (!pbxEvents_) return;
    try {
        UnadviseConnectionPoint(pbxEvents_.Get(), ISwitchboardEventNotification::iid, cookie_);
    } catch (const Platform::ComError&) {
        // A PBX that has gone keeps no subscription.
    }
    pbxEvents_ = nullptr;
    cookie_ = 0;
}

HRESULT CEventManager::Unload()
{
    std::lock_guard guard(lock_);
    return Platform::ComBoundary([&] {
        if (engine_) {
            engine_->Stop();
            Unsubscribe();
            engine_ = nullptr;
        }
        return Platform::S_OK;
    });
}

HRESULT CEventManager::OnShutdown()
{
    std::lock_guard guard(lock_);
    return Platform::ComBoundary([&] {
        if (!engine_) return Platform::S_OK;
        engine_->Stop();
        engineRef_ = nullptr;
        Unsubscribe();
        engine_ = nullptr;
        Start();
        return Platform::S_OK;
    });
}

HRESULT CEventManager::OnLineCreated(ISwitchboardLine* line)
{
    std::lock_guard guard(lock_);
    return Platform::ComBoundary([&] {
        if (engine_) engine_->AttachLine(line);
        return Platform::S_OK;
    });
}

HRESULT CEventManager::OnLineDeleted(ISwitchboardLine* line)
{
    std::lock_guard guard(lock_);
    return Platform::ComBoundary([&] {
        if (engine_) engine_->DetachLine(line);
        return Platform::S_OK;
    });
}

HRESULT CEventManager::Get(Platform::IUnknown** ret)
{
    if (!ret) return Platform::E_POINTER;
    std::lock_guard guard(lock_);
    *ret = static_cast<IActiveObject*>(this);
    (*ret)->AddRef();
    return Platform::S_OK;
}

HRESULT CEventManager::Get2(const Platform::IID& iid, void** ret)
{
    if (!ret) return Platform::E_POINTER;
    std::lock_guard guard(lock_);
    *ret = nullptr;
    return QueryInterface(iid, ret);
}

HRESULT CEventManager::CreateOstrelConversation(IOstrelStorageRecord** record)
{
    if (!record) return Platform::E_INVALIDARG;
    std::lock_guard guard(lock_);
    return Platform::ComBoundary([&] {
        *record = nullptr;
        auto made = COstrelStorageRecord::Make();
        *record = static_cast<IOstrelStorageRecord*>(made.Detach());
        return Platform::S_OK;
    });
}

HRESULT CEventManager::MarkCall(Platform::IUnknown* call, std::int32_t flags)
{
    ComPtr<ISwitchboardCall> target;
    if (!call || call->QueryInterface(ISwitchboardCall::iid, target.PutVoid()) < 0 || !target)
        return Platform::E_INVALIDARG;
    std::lock_guard guard(lock_);
    target->put_AppSpecific(flags); // a refused mark is not the caller's failure
    return Platform::S_OK;
}

HRESULT CEventManager::UnmarkCall(Platform::IUnknown* call) { return MarkCall(call, 0); }

HRESULT CEventManager::InterfaceSupportsErrorInfo(const Platform::IID& iid)
{
    return iid == IOstrelStorage::iid || iid == IActiveObject::iid || iid == Platform::IDispatch::iid
               ? Platform::S_OK
               : Platform::S_FALSE;
}

} // namespace KELvo::Ostrel
