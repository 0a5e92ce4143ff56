/*
 * Connects a phone line to a station taken from a named resource pool, rings it and turns its hook
 * events into steps of the line. Load reads the pool name and the ringing pattern, and Start
 * allocates the station together with an event sink. A station that cannot be had puts the line
 * out of order instead of making Start fail. LineLock guards pool_, station_ and sink_: methods
 * copy or move them out under it and talk to the station after leaving it.
 */
#include "Components/Switchboard/Engine/InternalLine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/Engine/PhoneObject.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Components/Switchboard/Model/SwitchboardMessages.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"
#include "Platform/Com/ErrorInfo.h"

namespace KELvo {

namespace {

using Platform::Bstr;
using Platform::Variant;

constexpr std::uint16_t kCategoryConfiguration = 2;
constexpr std::int32_t kReadScalar = 1;
constexpr std::uint32_t kFullVolume = 0xFFFF;

constexpr Platform::CategoryInfo kActiveObjects{Platform::MakeGuid("{EE3623B1-02CE-11d3-9602-00000101371B}"),
                                                u"KELvo Active Objects"};
constexpr Platform::CategoryInfo kLines{Platform::MakeGuid("{6AE25670-07CA-4f5c-8A2D-4772BD349548}"),
                                        u"KELvo Switchboard Lines"};
// The class information below passes the length of this array as a separate 2, so the two have to
// change together.
constexpr const Platform::CategoryInfo* kLineCategories[] = {&kActiveObjects, &kLines};

Variant Read(IConfigObjectReader* reader, const char16_t* name, Platform::VARTYPE type)
{
    Variant value;
    CheckComResult(reader->GetPropertyValue(Bstr(name), type, kReadScalar, &value));
    return value;
}

Bstr ReadPool(IConfigObjectReader* reader)
{
    Variant v = Read(reader, u"Pool", Platform::VT_BSTR);
    // A value of another type, such as an empty one, becomes an empty name and not an error.
    return v.Type() == Platform::VT_BSTR ? v.Str() : Bstr();
}

std::int32_t ReadPattern(IConfigObjectReader* reader)
{
    Variant converted;
    // The reader is asked for a VT_I4, but the answer is converted all the same, so that I4 below
    // reads the right member whatever type came back. A value that cannot be converted fails the
    // load.
    CheckComResult(Platform::ChangeType(converted, Read(reader, u"RingingPattern", Platform::VT_I4), Platform::VT_I4));
    return converted.I4();
}

} // namespace

const Platform::CoClassInfo ClassInfo_SwitchboardInternalLine{CLSID_SwitchboardInternalLine,
                                                              u"KELvo.Switchboard.Line.Internal.1",
                                                              u"KELvo.Switchboard.Line.Internal", u"Internal Line",
                                                              kLineCategories, 2};

CInternalLine::CInternalLine() : CPhoneLine(ClassInfo_SwitchboardInternalLine) {}

HRESULT CInternalLine::get_Kind(SwitchboardLineKind* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = SwitchboardLineKind_Internal;
    return Platform::S_OK;
}

HRESULT CInternalLine::get_Phone(ISwitchboardPhone** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = CreateSwitchboardPhone().Detach();
    // Detach hands the reference to the caller. A null result of the creation is reported as lack
    // of memory.
    return *pVal ? Platform::S_OK : Platform::E_OUTOFMEMORY;
}

void CInternalLine::FillCapabilities(SwitchboardLineCapabilities& caps)
{
    // The number of ring patterns comes from the station that Start binds. Asked for earlier,
    // RingPatternCount would find no station and give 0.
    WaitUntilStarted();
    caps.lMaxNumActiveCalls = 1;
    caps.lMaxNumOnHoldCalls = -1;
    caps.lMaxNumOnHoldPendingCalls = -1;
    caps.lMaxNumConference = 8;
    caps.AnswerMode = SwitchboardAnswerMode_Hold;
    caps.lRingPatterns = RingPatternCount();
    caps.bHasPhone = Platform::VARIANT_TRUE;
}

// ---- Configuration ----

HRESULT CInternalLine::Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    if (HRESULT hr = CPhoneLine::Load(pReader, plRegisterFlags); Platform::FAILED(hr)) return hr;
    return FailedLoad(Platform::ComBoundary([&] {
        // Both settings are read before either is stored, so a failed read leaves the pool and the
        // pattern as they were.
        Bstr pool = ReadPool(pReader);
        const std::int32_t pattern = ReadPattern(pReader);
        SetRingingPattern(pattern);
        std::lock_guard lock(LineLock());
        pool_ = std::move(pool);
    }));
}

HRESULT CInternalLine::BeforeReload(IConfigObjectReader* pReader)
{
    HRESULT hr = Platform::ComBoundary([&] {
        const Bstr pool = ReadPool(pReader);
        // The value is not used: the read shows that the pattern can be read and converted before
        // Reload has to apply it.
        ReadPattern(pReader);
        Bstr current;
        {
            std::lock_guard lock(LineLock());
            current = pool_;
        }
        // The station cannot move to another pool while the line holds it.
        if (!(pool == current)) SettingError(u"Pool");
    });
    if (Platform::FAILED(hr)) return hr;
    return CPhoneLine::BeforeReload(pReader);
}

HRESULT CInternalLine::Reload(IConfigObjectReader* pReader)
{
    // Only the pattern is taken over. The pool needs no second read, since BeforeReload accepts no
    // other name than the current one.
    HRESULT hr = Platform::ComBoundary([&] { SetRingingPattern(ReadPattern(pReader)); });
    if (Platform::FAILED(hr)) return hr;
    return CPhoneLine::Reload(pReader);
}

// ---- The phone station ----

HRESULT CInternalLine::Start()
{
    // The station is bound first, so that the base start already sees the line out of order if
    // that went wrong.
    BindStation();
    return CPhoneLine::Start();
}

void CInternalLine::BindStation()
{
    // The line may be out of order before any station is sought. It then gives up the handset it
    // may still have from an earlier start.
    SwitchboardLineState state{};
    get_State(&state);
    if (state == SwitchboardLineState_OutOfOrder) {
        DetachHandset();
        return;
    }
    Bstr pool;
    {
        std::lock_guard lock(LineLock());
        pool = pool_;
    }
    const Bstr name = NameCopy();
    try {
        ComPtr<IResourceProvider> provider = CallResourceProvider();
        Platform::GUID stationClass = CLSID_PhoneStation;
        ComPtr<IResourcePool> stations;
        // A missing pool and an empty one are configuration mistakes, so each gets an event with
        // the names of line and pool. The failures that are thrown further down only change the
        // state.
        if (Platform::FAILED(provider->FindResourcePool(pool, &stationClass, stations.Put())) || !stations) {
            WriteEngineEvent(kCategoryConfiguration, MSG_SWITCHBOARD_E_POOL_NOT_FOUND, {name.Utf8(), pool.Utf8()});
            SetState(SwitchboardLineState_OutOfOrder);
            return;
        }
        std::uint32_t capacity = 0;
        CheckComResult(stations->get_Capacity(&capacity));
        if (capacity == 0) {
            WriteEngineEvent(kCategoryConfiguration, MSG_SWITCHBOARD_POOL_EMPTY, {name.Utf8(), pool.Utf8()});
            SetState(SwitchboardLineState_OutOfOrder);
            return;
        }
        ComPtr<CResourceEventSink> sink;
        {
            std::lock_guard lock(LineLock());
            // The sink is made once and used again if the line is started another time;
            // DetachHandset takes it away, and the next binding then makes a new one.
            if (!sink_) sink_ = CResourceEventSink::Make(static_cast<IResourceEventHandler*>(this));
            sink = sink_;
        }
        ComPtr<IResourceInfo> resource;
        CheckComResult(stations->AllocateSResource(sink.Get(), 0, resource.Put()));
        ComPtr<IPhoneStation> station;
        CheckComResult(resource->QueryInterface(IID_IPhoneStation, station.PutVoid()));
        ComPtr<IUnknown> identity;
        // COM promises a stable pointer only when an object is asked for IUnknown, so the identity
        // is queried for and not taken from the resource or station pointer.
        CheckComResult(resource->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()));
        {
            std::lock_guard lock(LineLock());
            station_ = station;
        }
        SetStationIdentity(identity);
        // An early translation of the dial-assistant address warms the translator up for
        // the first off-hook; what it answers does not matter.
        const Bstr assistant = DialAssistantAddress();
        // The translation runs as a posted step, so binding does not wait for it. The address is
        // captured by value because the local one is gone by then.
        PostStep([this, assistant] { Translate(assistant, ATF_DontLock); });
    } catch (const ComError&) {
        SetState(SwitchboardLineState_OutOfOrder);
    }
}

void CInternalLine::DetachHandset()
{
    CPhoneLine::DetachHandset();
    ComPtr<CResourceEventSink> sink;
    ComPtr<IPhoneStation> station;
    {
        std::lock_guard lock(LineLock());
        // Both references move into locals declared outside the lock's scope, so that the sink is
        // detached and the station released without holding it. A second call finds both empty and
        // skips the detach.
        sink = std::move(sink_);
        station = std::move(station_);
    }
    if (sink) sink->Detach();
}

ComPtr<IRingGenerator> CInternalLine::RingGenerator()
{
    ComPtr<IPhoneStation> station;
    {
        std::lock_guard lock(LineLock());
        station = station_;
    }
    ComPtr<IRingGenerator> ring;
    // The result is not looked at: without a station, or with one that has no ring generator, the
    // pointer stays null and the callers test that.
    if (station) station->QueryInterface(IID_IRingGenerator, ring.PutVoid());
    return ring;
}

void CInternalLine::RingHandset(std::int32_t pattern, const Bstr& id, const Bstr& name)
{
    ComPtr<IPhoneStation> station;
    {
        std::lock_guard lock(LineLock());
        station = station_;
    }
    // No station means nothing to ring and is no error. A station without a ring generator does
    // fail the call, which is why RingGenerator, which hides that case, is not used here.
    if (!station) return;
    ComPtr<IRingGenerator> ring;
    CheckComResult(station->QueryInterface(IID_IRingGenerator, ring.PutVoid()));
    CheckComResult(ring->Ring(static_cast<std::uint32_t>(pattern), kFullVolume, id, name));
}

void CInternalLine::SilenceHandset()
{
    // Pattern 0 at volume 0 stops the ringing. The result is ignored, so silencing goes on quietly
    // when the station does not answer.
    if (ComPtr<IRingGenerator> ring = RingGenerator()) ring->Ring(0, 0, Bstr(), Bstr());
}

std::int32_t CInternalLine::RingPatternCount()
{
    // Starts at 0, which is also the answer when there is no ring generator.
    std::uint32_t count = 0;
    if (ComPtr<IRingGenerator> ring = RingGenerator()) ring->get_NumOfPatterns(&count);
    return static_cast<std::int32_t>(count);
}

void CInternalLine::TakeEventRecord(const ResourceEventRecord& record)
{
    // The step runs later, when the caller's record may be gone, so it works on its own copy.
    Variant copy = record.record;
    PostStep([this, copy] {
        if (auto* hook = ResourceRecordAs<PhoneStationHookStateEvent>(copy)) {
            // Any value but VARIANT_FALSE counts as off-hook. The time is put together from two
            // halves: a high part of 1 and a low part of 5 give 4294967296 + 5 = 4294967301. The
            // high part is made unsigned first, so that a negative one is not shifted as a signed
            // number.
            if (hook->vbIsOffHook != Platform::VARIANT_FALSE)
                OffHook(static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                                                       hook->lPerfCounterHigh))
                                                   << 32) |
                                                  hook->ulPerfCounterLow));
            else
                OnHook();
        } else if (ResourceRecordAs<PhoneStationHookFlashEvent>(copy)) {
            Flash();
        } else {
            // Any other kind of record is an error, raised inside the posted step and so not seen
            // by whoever delivered the record.
            ThrowComError(Platform::E_UNEXPECTED);
        }
    });
}

HRESULT CreateInternalLine(IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CreateLineObject<CInternalLine>(outer, riid, ppv);
}

} // namespace KELvo
