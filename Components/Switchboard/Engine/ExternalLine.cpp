// The external line's configuration, its channel pool and the lock objects it lends; the
// calls are in ExternalLineCalls.cpp.
#include "Components/Switchboard/Engine/ExternalLine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/SwitchboardModule.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Components/Switchboard/Model/SwitchboardMessages.h"
#include "Platform/Com/Variant.h"

#include <cstdio>

namespace KELvo {

namespace {

using Platform::Bstr;
using Platform::Variant;

constexpr std::int32_t kRequired = 1;
constexpr std::uint16_t kCategoryGeneral = 1;
constexpr std::uint16_t kCategoryConfiguration = 2;

constexpr Platform::CategoryInfo kActiveObjects{Platform::MakeGuid("{EE3623B1-02CE-11d3-9602-00000101371B}"),
                                                u"KELvo Active Objects"};
constexpr Platform::CategoryInfo kLines{Platform::MakeGuid("{6AE25670-07CA-4f5c-8A2D-4772BD349548}"),
                                        u"KELvo Switchboard Lines"};
constexpr const Platform::CategoryInfo* kLineCategories[] = {&kActiveObjects, &kLines};

void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
}

Variant ReadRequired(IConfigObjectReader* reader, const char16_t* name, Platform::VARTYPE type)
{
    Variant value;
    Check(reader->GetPropertyValue(Bstr(name), type, kRequired, &value));
    return value;
}

Bstr ReadText(IConfigObjectReader* reader, const char16_t* name)
{
    Variant v = ReadRequired(reader, name, Platform::VT_BSTR);
    return v.Type() == Platform::VT_BSTR ? v.Str() : Bstr(u"");
}

std::string Hex(HRESULT hr, const char* format)
{
    char text[16];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(hr));
    return text;
}

template <class F>
HRESULT Boundary(F&& body)
{
    try {
        return body();
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

} // namespace

const Platform::CoClassInfo ClassInfo_SwitchboardExternalLine{CLSID_SwitchboardExternalLine,
                                                              u"KELvo.Switchboard.Line.External.1",
                                                              u"KELvo.Switchboard.Line.External", u"External Line",
                                                              kLineCategories, 2};

// A trunk offers none of the private line operations: its calls come from the channels
// and from the lines that route to it.
CExternalLine::CExternalLine()
    : CLineBase(0, ClassInfo_SwitchboardExternalLine),
      channels_([this](bool busy) { SetBusy(busy); })
{
}

CExternalLine::~CExternalLine() = default;

HRESULT CExternalLine::get_Kind(SwitchboardLineKind* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = SwitchboardLineKind_External;
    return Platform::S_OK;
}

void CExternalLine::FillCapabilities(SwitchboardLineCapabilities& caps)
{
    caps.lMaxNumActiveCalls = 1;
    caps.lMaxNumOnHoldCalls = 0;
    caps.lMaxNumOnHoldPendingCalls = 0;
    caps.lMaxNumConference = 8;
    caps.AnswerMode = SwitchboardAnswerMode_None;
    caps.lRingPatterns = 0;
    caps.bHasPhone = Platform::VARIANT_FALSE;
}

CallerIdentity CExternalLine::CallerId()
{
    CallerIdentity id;
    get_DialableAddress(&id.number);
    id.name = NameCopy();
    return id;
}

ExternalLineConfiguration CExternalLine::Configuration()
{
    std::lock_guard lock(LineLock());
    return config_;
}

// ---- Configuration ----

void CExternalLine::ReadExternalConfiguration(IConfigObjectReader* reader, ExternalLineConfiguration& out)
{
    out.attendantAddress = ReadText(reader, u"AttendantAddress");
    out.callerIdPrefix = ReadText(reader, u"CallerIDPrefix");
    out.pool = ReadText(reader, u"Pool");
    Variant order = ReadRequired(reader, u"AllocationOrder", Platform::VT_I4);
    out.allocationOrder = order.Type() == Platform::VT_I4 ? order.I4() : 0;
}

HRESULT CExternalLine::Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    autoAnswer_ = ReadEngineSetting("ExternalAutoAnswer", 1) != 0;
    if (HRESULT hr = CLineBase::Load(pReader, plRegisterFlags); Platform::FAILED(hr)) return hr;
    return Boundary([&] {
        ExternalLineConfiguration config;
        ReadExternalConfiguration(pReader, config);
        std::lock_guard lock(LineLock());
        config_ = config;
        return Platform::S_OK;
    });
}

HRESULT CExternalLine::BeforeReload(IConfigObjectReader* pReader)
{
    return Boundary([&] {
        ExternalLineConfiguration config;
        ReadExternalConfiguration(pReader, config);
        // The channels were taken from the pool at the start: another pool needs a restart.
        if (config.pool.View() != Configuration().pool.View()) {
            const Bstr name = NameCopy();
            WriteEngineEvent(kCategoryConfiguration, MSG_SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM, {name.Utf8(), "Pool"});
            ThrowComErrorMessage(SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM, name, u"Pool");
        }
        return CLineBase::BeforeReload(pReader);
    });
}

HRESULT CExternalLine::Reload(IConfigObjectReader* pReader)
{
    return Boundary([&] {
        ExternalLineConfiguration config;
        ReadExternalConfiguration(pReader, config);
        {
            std::lock_guard lock(LineLock());
            config_.attendantAddress = config.attendantAddress;
            config_.callerIdPrefix = config.callerIdPrefix;
            config_.allocationOrder = config.allocationOrder;
        }
        return CLineBase::Reload(pReader);
    });
}

// ---- Start, pool, shutdown ----

HRESULT CExternalLine::Start()
{
    SwitchboardLineState state{};
    get_State(&state);
    if (state == SwitchboardLineState_OutOfOrder) {
        HRESULT hr = CLineBase::Start();
        ReleasePool();
        return hr;
    }
    try {
        TakePool();
    } catch (const ComError&) {
        // What was taken before the failure goes back: an out-of-order line lends nothing.
        ReleasePool();
        SetState(SwitchboardLineState_OutOfOrder);
    } catch (const std::bad_alloc&) {
        ReleasePool();
        SetState(SwitchboardLineState_OutOfOrder);
    }
    return CLineBase::Start();
}

void CExternalLine::OutOfOrder(std::uint32_t message, const Bstr& pool)
{
    WriteEngineEvent(kCategoryConfiguration, message, {NameCopy().Utf8(), pool.Utf8()});
    SetState(SwitchboardLineState_OutOfOrder);
}

void CExternalLine::TakePool()
{
    const Bstr poolName = Configuration().pool;
    ComPtr<IResourceProvider> provider = CallResourceProvider();
    Platform::GUID resourceClass = CLSID_CallChannel;
    ComPtr<IResourcePool> pool;
    if (Platform::FAILED(provider->FindResourcePool(poolName, &resourceClass, pool.Put())) || !pool)
        return OutOfOrder(MSG_SWITCHBOARD_E_POOL_NOT_FOUND, poolName);
    Platform::ULONG capacity = 0;
    Check(pool->get_Capacity(&capacity));
    if (capacity == 0) return OutOfOrder(MSG_SWITCHBOARD_POOL_EMPTY, poolName);

    ComPtr<CResourceEventSink> sink;
    {
        std::lock_guard lock(LineLock());
        if (!sink_) sink_ = CResourceEventSink::Make(static_cast<IResourceEventHandler*>(this));
        sink = sink_;
    }
    {
        std::lock_guard lock(channels_.Mutex());
        for (;;) {
            ComPtr<IResourceInfo> resource;
            const HRESULT hr = pool->AllocateSResource(sink.Get(), 0, resource.Put());
            if (hr == RM_E_POOL_IS_DEPLETED) break;
            Check(hr);
            if (!resource) ThrowComError(Platform::E_UNEXPECTED);
            ComPtr<ICallChannel> channel;
            Check(resource->QueryInterface(IID_ICallChannel, channel.PutVoid()));
            Platform::ULONG id = 0;
            Check(resource->get_ID(&id));
            channels_.Add(id, channel);
            channels_.Free(channel.Get());
        }
    }
    PostStep([](CExternalLine& line) { line.CheckAttendantAddress(); });
}

// A wrong attendant address shows at the start, not at the first incoming call.
void CExternalLine::CheckAttendantAddress()
{
    Translate(Configuration().attendantAddress, ATF_DontLock);
}

void CExternalLine::ReleasePool()
{
    ComPtr<CResourceEventSink> sink;
    {
        std::lock_guard lock(LineLock());
        sink = std::move(sink_);
    }
    if (sink) sink->Detach();
    std::vector<ChannelEntry> gone = channels_.Clear(); // released here, outside the lock
}

void CExternalLine::Shutdown()
{
    try {
        ReleasePool();
    } catch (...) {
    }
    try {
        CLineBase::Shutdown();
    } catch (...) {
    }
}

void CExternalLine::WentOutOfOrder() { ReleasePool(); }

bool CExternalLine::CanTakeOutgoingCallNow()
{
    std::lock_guard lock(channels_.Mutex());
    return channels_.HasFree();
}

HRESULT CExternalLine::GetLock(IUnknown** ppLock)
{
    if (!ppLock) return Platform::E_POINTER;
    *ppLock = nullptr;
    return Boundary([&] {
        std::unique_lock lock(channels_.Mutex());
        ComPtr<ICallChannel> channel = channels_.LowestFree();
        if (!channel) return Platform::S_FALSE;
        ComPtr<IResourceInfo> info;
        Check(channel->QueryInterface(IID_IResourceInfo, info.PutVoid()));
        ComPtr<IOutgoingCallChannel> outgoing;
        Check(channel->QueryInterface(IID_IOutgoingCallChannel, outgoing.PutVoid()));
        const HRESULT hr = outgoing->Lock();
        if (hr == Platform::S_OK) {
            channels_.Take(channel.Get());
            lock.unlock();
            ComPtr<ISwitchboardLineInternal> self(static_cast<ISwitchboardLineInternal*>(this));
            *ppLock = ComPtr<IUnknown>(static_cast<IExternalLineLock*>(
                                           CChannelLock::Make(channels_, std::move(self), std::move(outgoing)).Get()))
                          .Detach();
            return Platform::S_OK;
        }
        lock.unlock();
        if (Platform::FAILED(hr) && ReadEngineSetting("ReportExternalLockFailed", 0) != 0) {
            Bstr description;
            GetErrorDescriptionFromObject(outgoing.Get(), IID_IOutgoingCallChannel, &description);
            Platform::ULONG id = 0;
            info->get_ID(&id);
            WriteEngineEvent(kCategoryGeneral, MSG_SWITCHBOARD_CHANNEL_LOCK_FAILED,
                             {NameCopy().Utf8(), std::to_string(id), Hex(hr, "0x%08x"), description.Utf8()});
        }
        return Platform::S_FALSE;
    });
}

HRESULT CreateExternalLine(IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CreateLineObject<CExternalLine>(outer, riid, ppv);
}

} // namespace KELvo
