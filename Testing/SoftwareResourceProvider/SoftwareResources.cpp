// The resources of the software provider, one class per resource class, and its pools.
#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/SoftwareResourceProvider/SoftwareObjects.h"

#include <algorithm>

namespace KELvo::Software {

namespace {

using Platform::Bstr;
using Platform::IID;
using Platform::REFIID;
using Platform::Variant;
using Platform::Via;

// One row for each resource class: its ID, its configuration name, whether its resources are
// static, and the interfaces ResourcesHaveInterface reports for it.
struct ClassEntry {
    const GUID* id;
    const char16_t* name;
    bool isStatic;
    std::vector<IID> interfaces; // besides IResourceInfo
};

// The table is built on the first call, which the language makes thread-safe, and is const from
// then on, so pointers into it may be kept and read without a lock.
const std::vector<ClassEntry>& Classes()
{
    static const std::vector<ClassEntry> classes = {
        {&CLSID_PhoneStation, u"PhoneStation", true,
         {IID_IPhoneStation, IID_IPhoneStation2, IID_IRingGenerator, IID_IPhoneDisplay, IID_IPhoneButtonsAndLamps}},
        {&CLSID_CallChannel, u"CallChannel", true, {IID_ICallChannel, IID_IIncomingCallChannel, IID_IOutgoingCallChannel}},
        {&CLSID_StreamPlayer, u"StreamPlayer", false, {IID_IStreamPlayer}},
        {&CLSID_StreamRecorder, u"StreamRecorder", false, {IID_IStreamRecorder}},
        {&CLSID_SignalDetector, u"SignalDetector", false, {IID_ISignalDetector}},
        {&CLSID_SignalGenerator, u"SignalGenerator", false, {IID_ISignalGenerator}},
        {&CLSID_FaxSender, u"FaxSender", false, {IID_IFaxSender}},
        {&CLSID_FaxReceiver, u"FaxReceiver", false, {IID_IFaxReceiver}},
        {&CLSID_TTSResource, u"TTSResource", false, {IID_ITTSResource}},
        {&CLSID_ASRResource, u"ASRResource", false, {IID_IASRResource}},
    };
    return classes;
}

// Gives null for a class without a row; the caller has to check. The row belongs to the table and
// is not to be freed.
const ClassEntry* FindClass(const GUID& id)
{
    for (const ClassEntry& c : Classes())
        if (*c.id == id) return &c;
    return nullptr;
}

// IResourceInfo of every resource class over the shared core.
template <class Impl, class... Itfs>
class CResource : public Platform::ComObject<Impl, IResourceInfo, Itfs...>, public CResourceCore {
public:
    static constexpr bool aggregatable = false;
    CResource(CSoftwarePool& pool, ULONG id) : CResourceCore(pool, id) {}
    // The core is no COM object itself. Through this override Raise and AllocateSResource get from
    // the core to the interface they hand out.
    IResourceInfo* Info() override { return this; }
    HRESULT get_ID(ULONG* ret) override { return GetId(ret); }
    HRESULT get_Provider(IResourceProvider** ret) override { return GetProvider(ret); }
    HRESULT get_ResourceClass(GUID* ret) override { return GetClass(ret); }
    HRESULT get_ResourcePool(IResourcePool** ret) override { return GetPool(ret); }
};

// The common end of the getters: a null pointer gives E_POINTER and nothing is written. T is
// deduced from both arguments, so a literal needs the type spelled out, as in Out<ULONG>(ret, 4),
// while {} takes its type from ret.
template <class T>
HRESULT Out(T* ret, T value)
{
    if (!ret) return Platform::E_POINTER;
    *ret = value;
    return Platform::S_OK;
}

// An array of no elements that still carries its element type, so a client can ask for type and
// bounds as it would with a filled one.
Variant EmptyArray(Platform::VARTYPE type)
{
    return Variant::FromArray(Platform::SafeArray(type, 0));
}

// A phone station that remembers what it is set to and logs its rings. Hook events do not come
// from here: a test raises them through the provider.
class CPhoneStation final
    : public CResource<CPhoneStation, IPhoneStation2, Via<IPhoneStation, IPhoneStation2>, IRingGenerator, IPhoneDisplay,
                       IPhoneButtonsAndLamps> {
public:
    using CResource::CResource;

    HRESULT get_Info(Bstr* ret) override
    {
        return Out(ret, Bstr::FromUtf8("Software phone station " + std::to_string(Id())));
    }
    HRESULT get_Capabilities(SwitchboardPhoneHookSwitchCapabilities* ret) override { return Out(ret, {}); }
    // Volume, gain and hook state are kept per hook switch. A value is stored as given, without a
    // range check, and has no effect beyond being read back.
    HRESULT get_Volume(SwitchboardPhoneHookSwitch h, std::int32_t* ret) override { return Read(volume_, h, ret); }
    HRESULT put_Volume(SwitchboardPhoneHookSwitch h, std::int32_t v) override { return Write(volume_, h, v); }
    HRESULT get_Gain(SwitchboardPhoneHookSwitch h, std::int32_t* ret) override { return Read(gain_, h, ret); }
    HRESULT put_Gain(SwitchboardPhoneHookSwitch h, std::int32_t v) override { return Write(gain_, h, v); }
    HRESULT get_HookSwitchState(SwitchboardPhoneHookSwitch h, SwitchboardPhoneHookSwitchState* ret) override
    {
        // The map holds plain integers, so the value is read into one and then cast to the
        // enumeration. A hook switch never set reads as 0.
        std::int32_t v = 0;
        HRESULT hr = Read(hookStates_, h, &v);
        if (ret) *ret = static_cast<SwitchboardPhoneHookSwitchState>(v);
        return hr;
    }
    // Only stores the state; no event is raised for it.
    HRESULT put_HookSwitchState(SwitchboardPhoneHookSwitch h, SwitchboardPhoneHookSwitchState v) override
    {
        return Write(hookStates_, h, v);
    }

    HRESULT get_NumOfPatterns(ULONG* ret) override { return Out<ULONG>(ret, 4); }
    HRESULT Ring(ULONG ulPattern, ULONG ulVolume, const Bstr& bstrCallerID, const Bstr& bstrCallerIDName) override
    {
        // Station 3 rung with pattern 1, volume 50, caller 100 and name Desk logs "Ring 3 1 50 100
        // Desk". With an empty caller and name the line ends in two spaces, which a test comparing
        // whole lines has to include.
        Pool().Provider().Log("Ring " + std::to_string(Id()) + " " + std::to_string(ulPattern) + " " +
                              std::to_string(ulVolume) + " " + bstrCallerID.Utf8() + " " + bstrCallerIDName.Utf8());
        return Platform::S_OK;
    }

    HRESULT get_Capabilities(SwitchboardPhoneDisplayCapabilities* ret) override { return Out(ret, {2, 16}); }
    HRESULT Set(ULONG, ULONG, const Bstr&) override { return Platform::S_OK; }

    // A station without buttons or lamps.
    HRESULT get_NumButtonLamps(ULONG* ret) override { return Out<ULONG>(ret, 0); }
    HRESULT get_ButtonKinds(Variant* ret) override { return Out(ret, EmptyArray(Platform::VT_I4)); }
    HRESULT get_ButtonFunctions(Variant* ret) override { return Out(ret, EmptyArray(Platform::VT_I4)); }
    HRESULT get_ButtonTexts(Variant* ret) override { return Out(ret, EmptyArray(Platform::VT_BSTR)); }
    // With no buttons or lamps no index can be valid, so these three refuse every one and leave
    // the output alone.
    HRESULT get_ButtonState(std::int32_t, Platform::VARIANT_BOOL*) override { return Platform::E_INVALIDARG; }
    HRESULT get_SupportedLampStates(Variant* ret) override { return Out(ret, EmptyArray(Platform::VT_I4)); }
    HRESULT put_LampState(ULONG, SwitchboardPhoneLampState) override { return Platform::E_INVALIDARG; }
    HRESULT get_LampState(ULONG, SwitchboardPhoneLampState*) override { return Platform::E_INVALIDARG; }

private:
    using Settings = std::map<std::int32_t, std::int32_t>;
    // A key not yet written reads as 0 and is not added by reading. After Write(volume_, 1, 70),
    // key 1 gives 70 and key 2 gives 0.
    HRESULT Read(const Settings& s, std::int32_t key, std::int32_t* ret)
    {
        if (!ret) return Platform::E_POINTER;
        std::lock_guard lock(mutex_);
        auto it = s.find(key);
        *ret = it == s.end() ? 0 : it->second;
        return Platform::S_OK;
    }
    // The last value written for a key wins.
    HRESULT Write(Settings& s, std::int32_t key, std::int32_t value)
    {
        std::lock_guard lock(mutex_);
        s[key] = value;
        return Platform::S_OK;
    }
    // Guards the three maps below; Read and Write are the only ways to them.
    std::mutex mutex_;
    Settings volume_, gain_, hookStates_;
};

// A call channel for both directions. Its requests are logged and answered as the behaviour set by
// the test says; its state is changed by Disconnect and by the control functions further down,
// which also raise the state event.
class CCallChannel final : public CResource<CCallChannel, IIncomingCallChannel, IOutgoingCallChannel,
                                            Via<ICallChannel, IIncomingCallChannel>> {
public:
    using CResource::CResource;

    // One pair of members serves both directions.
    HRESULT get_State(CCR_STATE* ret) override
    {
        std::lock_guard lock(mutex_);
        return Out(ret, state_);
    }
    // Changes the state without raising an event: a test that wants the client told has to raise
    // CCR_STATE_DISCONNECTED itself. An offered call's information stays stored.
    HRESULT Disconnect(CCR_DISCONNECT reason) override
    {
        Pool().Provider().Log("Disconnect " + std::to_string(Id()) + " " + std::to_string(reason));
        SetState(CCR_STATE_DISCONNECTED);
        return Platform::S_OK;
    }

    HRESULT Accept() override { return Logged("Accept"); }
    HRESULT Answer() override { return Logged("Answer"); }
    HRESULT RequestCallInfo() override
    {
        // This mutex is the channel's own, not the one of the same name in CResourceCore that
        // Raise takes, so raising while holding it does not lock twice. Raise only posts the
        // event, so the sink is not called under this lock.
        std::lock_guard lock(mutex_);
        // There are three outcomes: information switched off gives S_FALSE and no event; a channel
        // that was offered a call raises that call's information; one never offered a call raises
        // the failed event.
        if (!behaviour_.callInfoAvailable) return Platform::S_FALSE;
        return offered_ ? Raise(MakeResourceRecord(info_))
                        : Raise(MakeResourceRecord(CallChannelInfoFailedEvent{}));
    }

    // Locking always succeeds, told by event as a real channel tells it.
    HRESULT Lock() override
    {
        // Logged before the result is chosen, so a refused lock shows in the log too.
        Logged("Lock");
        // Anything but S_OK ends here without the event, success codes such as S_FALSE included.
        if (HRESULT hr = Behaviour().lock; hr != Platform::S_OK) return hr;
        return Raise(MakeResourceRecord(OutgoingCallChannelLockEvent{}));
    }
    HRESULT Unlock() override { return Logged("Unlock"); }
    HRESULT MakeCall(const Bstr& strDestAddress, ULONG, const Bstr& strCallingID, const Bstr& strCallingIDName,
                     Platform::VARIANT_BOOL bBlockID, const CCR_DIAL_PARAMS*) override
    {
        // Logged whatever the result will be. Channel 5 calling 200 as 100 with the name Desk and
        // the identity withheld gives "MakeCall 5 200 100 Desk blocked". The state stays as it is
        // and no event follows; the test raises the progress of the call.
        Pool().Provider().Log("MakeCall " + std::to_string(Id()) + " " + strDestAddress.Utf8() + " " +
                              strCallingID.Utf8() + " " + strCallingIDName.Utf8() + (bBlockID ? " blocked" : ""));
        if (HRESULT hr = Behaviour().makeCall; hr != Platform::S_OK) return hr;
        return Platform::S_OK;
    }
    // Replaces all three answers at once; a field the test left alone goes back to its default.
    void SetBehaviour(const ISoftwareProviderControl::ChannelBehaviour& behaviour)
    {
        std::lock_guard lock(mutex_);
        behaviour_ = behaviour;
    }

    // Stores the state only. RaiseChannelStateOn adds the event.
    void SetState(CCR_STATE state)
    {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    // Has to run before the offered state is raised, because a client may call RequestCallInfo as
    // soon as it gets that event. A later offer replaces the information; nothing sets offered_
    // back.
    void SetOffered(const CallChannelInfoEvent& info)
    {
        std::lock_guard lock(mutex_);
        info_ = info;
        offered_ = true;
    }

private:
    // For requests that have no arguments to log: Logged("Accept") on channel 5 writes "Accept 5".
    HRESULT Logged(const char* what)
    {
        Pool().Provider().Log(std::string(what) + " " + std::to_string(Id()));
        return Platform::S_OK;
    }
    // Returns a copy, so that Lock and MakeCall can go on to log or raise without holding the
    // mutex.
    ISoftwareProviderControl::ChannelBehaviour Behaviour()
    {
        std::lock_guard lock(mutex_);
        return behaviour_;
    }
    // Guards the state, the offered call and the behaviour, which the test's thread and the
    // client's may use at the same time.
    std::mutex mutex_;
    CCR_STATE state_ = CCR_STATE_DISCONNECTED;
    CallChannelInfoEvent info_;
    bool offered_ = false;
    ISoftwareProviderControl::ChannelBehaviour behaviour_;
};

// Both answer IStreamFilterInfo too: the filter class a client binds to them.
class CStreamPlayer final : public CResource<CStreamPlayer, IStreamPlayer, Platform::IStreamFilterInfo> {
public:
    using CResource::CResource;
    // The client learns here which filter class to create for the audio. Playback itself is not
    // done in this class, so starting and stopping just succeed.
    HRESULT get_FilterCLSID(GUID* ret) override { return Out(ret, CLSID_LowLevelPlayer); }
    // load() gives Out a plain ULONG; with the atomic itself the two arguments would deduce
    // different types.
    HRESULT get_Volume(ULONG* ret) override { return Out(ret, volume_.load()); }
    HRESULT put_Volume(ULONG v) override { return volume_ = v, Platform::S_OK; }
    HRESULT StartPlayback() override { return Platform::S_OK; }
    HRESULT StopPlayback() override { return Platform::S_OK; }

private:
    // A single value on its own, so an atomic does without a mutex.
    std::atomic<ULONG> volume_{0};
};

// The recorder's counterpart of CStreamPlayer, with a gain in place of the volume and the recorder
// filter.
class CStreamRecorder final : public CResource<CStreamRecorder, IStreamRecorder, Platform::IStreamFilterInfo> {
public:
    using CResource::CResource;
    HRESULT get_FilterCLSID(GUID* ret) override { return Out(ret, CLSID_LowLevelRecorder); }
    HRESULT get_Gain(ULONG* ret) override { return Out(ret, gain_.load()); }
    HRESULT put_Gain(ULONG v) override { return gain_ = v, Platform::S_OK; }
    HRESULT StartRecording() override { return Platform::S_OK; }
    HRESULT StopRecording() override { return Platform::S_OK; }

private:
    std::atomic<ULONG> gain_{0};
};

// Detection and generation happen when the test says so (ISoftwareProviderControl).
class CSignalDetector final : public CResource<CSignalDetector, ISignalDetector> {
public:
    using CResource::CResource;
    HRESULT MonitorDigits(ULONG) override { return Platform::S_OK; }
    HRESULT MonitorCustomTones(ULONG, const SDT_TONE*) override { return Platform::S_OK; }
};

// Logs stops and standard tones in the generation log, apart from the other requests. Digits and
// custom tones succeed without a line. No request raises a completion by itself; the test does
// that with CompleteGeneration.
class CSignalGenerator final : public CResource<CSignalGenerator, ISignalGenerator> {
public:
    using CResource::CResource;
    HRESULT Stop(CE_REASON reason) override
    {
        Pool().Provider().LogGeneration("Stop " + std::to_string(Id()) + " " + std::to_string(reason));
        return Platform::S_OK;
    }
    HRESULT GenerateDigits(const Bstr&, ULONG, ULONG, SGN_MODE, ULONG) override { return Platform::S_OK; }
    HRESULT GenerateStandardTone(SGN_STDTONE tone, ULONG cookie) override
    {
        Pool().Provider().LogGeneration("Tone " + std::to_string(Id()) + " " + std::to_string(tone) + " " +
                                        std::to_string(cookie));
        return Platform::S_OK;
    }
    HRESULT GenerateCustomTones(ULONG, const SGN_TONE*, ULONG) override { return Platform::S_OK; }
};

// For classes of which only the identity matters: the resource can be allocated and asked for Itf.
// It overrides nothing of Itf, so it compiles only while Itf declares no pure method of its own.
template <class Itf>
class CDeclaredResource final : public CResource<CDeclaredResource<Itf>, Itf> {
public:
    using CResource<CDeclaredResource<Itf>, Itf>::CResource;
};

// Gives the resource twice: the first pointer owns it, the second is a bare pointer to its core
// and is valid only while the first is held.
template <class T>
std::pair<ComPtr<Platform::IUnknown>, CResourceCore*> Make(CSoftwarePool& pool, ULONG id)
{
    ComPtr<T> made = T::Make(pool, id);
    CResourceCore* core = made.Get();
    // The cast names one base because a resource inherits IUnknown through several interfaces, and
    // a direct conversion would be ambiguous.
    return {ComPtr<Platform::IUnknown>(static_cast<IResourceInfo*>(made.Get())), core};
}

// The pool's class picks the implementation. The last line takes every class not named above it,
// so a class added to the table needs its own line here or it becomes an ASR resource.
std::pair<ComPtr<Platform::IUnknown>, CResourceCore*> MakeResource(CSoftwarePool& pool, ULONG id)
{
    const GUID& c = pool.Class();
    if (c == CLSID_PhoneStation) return Make<CPhoneStation>(pool, id);
    if (c == CLSID_CallChannel) return Make<CCallChannel>(pool, id);
    if (c == CLSID_StreamPlayer) return Make<CStreamPlayer>(pool, id);
    if (c == CLSID_StreamRecorder) return Make<CStreamRecorder>(pool, id);
    if (c == CLSID_SignalDetector) return Make<CSignalDetector>(pool, id);
    if (c == CLSID_SignalGenerator) return Make<CSignalGenerator>(pool, id);
    if (c == CLSID_FaxSender) return Make<CDeclaredResource<IFaxSender>>(pool, id);
    if (c == CLSID_FaxReceiver) return Make<CDeclaredResource<IFaxReceiver>>(pool, id);
    if (c == CLSID_TTSResource) return Make<CDeclaredResource<ITTSResource>>(pool, id);
    return Make<CDeclaredResource<IASRResource>>(pool, id);
}

} // namespace

// The name must match exactly, case included: "CallChannel" gives CLSID_CallChannel and true for
// static. For an unknown name the result is false and both outputs keep what they held; neither
// pointer may be null.
bool ResourceClassFromName(std::u16string_view name, GUID* resourceClass, bool* isStatic)
{
    for (const ClassEntry& c : Classes())
        if (name == c.name) {
            *resourceClass = *c.id;
            *isStatic = c.isStatic;
            return true;
        }
    return false;
}

// ---- the core of every resource ---------------------------------------------------------

CResourceCore::CResourceCore(CSoftwarePool& pool, ULONG id) : pool_(&pool), id_(id)
{
    // Only stream resources have filters, so for the other classes filter_ stays null and has to
    // be checked before use.
    if (pool.Class() == CLSID_StreamPlayer || pool.Class() == CLSID_StreamRecorder)
        filter_ = std::make_shared<CFilterState>();
}

// The sink, context and group go in under one lock, so that Raise never sends the context of one
// owner to the sink of another.
void CResourceCore::SetOwner(IResourceEventNotification* sink, ULONG context, IResourceGroup* group)
{
    std::lock_guard lock(mutex_);
    sink_ = sink;
    context_ = context;
    group_ = group;
    taken_ = true;
}

// From here on Raise answers E_UNEXPECTED and Take may choose the resource again. Events posted
// earlier hold their own references and still reach the former owner.
void CResourceCore::GiveBack()
{
    std::lock_guard lock(mutex_);
    sink_ = nullptr;
    group_ = nullptr;
    context_ = 0;
    taken_ = false;
}

// Tells the state of the moment only. Take relies on it because it holds the pool's lock until it
// has set the new owner.
bool CResourceCore::Free() const
{
    std::lock_guard lock(mutex_);
    return !taken_;
}

// Sends the record to the present owner through the provider's event queue. S_OK means that the
// event was posted, not that it was delivered; what the sink answers is not passed back.
HRESULT CResourceCore::Raise(Variant record)
{
    ComPtr<IResourceEventNotification> sink;
    ComPtr<IResourceGroup> group;
    ULONG context;
    {
        // The owner is copied under the lock and used outside it, so a sink that calls back into
        // the resource, or a GiveBack at the same time, cannot block on this event.
        std::lock_guard lock(mutex_);
        if (!sink_) return Platform::E_UNEXPECTED;
        sink = sink_;
        group = group_;
        context = context_;
    }
    CSoftwareProvider& provider = pool_->Provider();
    // The time stamp is taken when the event is raised: one raised at tick 1000 and delivered at
    // 1020 reports 1000.
    const ULONG tick = provider.Tick();
    ComPtr<IResourceInfo> info(Info());
    // The closure holds references to the sink, the group and the resource, so they live until the
    // event is delivered. The group is null for a resource got through AllocateSResource.
    provider.Events().Post([sink, group, context, info, tick, record = std::move(record)] {
        sink->RemoteOnEvent(group.Get(), context, info.Get(), tick, &record);
    });
    return Platform::S_OK;
}

HRESULT CResourceCore::GetId(ULONG* ret) const
{
    return Out(ret, id_);
}

HRESULT CResourceCore::GetProvider(IResourceProvider** ret) const
{
    // The pool answers, so this fails with E_UNEXPECTED once the pool has been cleared.
    return pool_->get_Provider(ret);
}

HRESULT CResourceCore::GetClass(GUID* ret) const
{
    return Out(ret, pool_->Class());
}

HRESULT CResourceCore::GetPool(IResourcePool** ret) const
{
    if (!ret) return Platform::E_POINTER;
    *ret = ComPtr<IResourcePool>(pool_.Get()).Detach();
    return Platform::S_OK;
}

// The control operations that need a resource of one class.
HRESULT RaiseChannelStateOn(CResourceCore& resource, CCR_STATE state)
{
    // The cast is not checked: the caller must have made sure that the resource is a call channel,
    // here and in the next three functions. The state is set first, so a client that reads it on
    // getting the event sees the new one. It stays set even if nobody owns the channel and Raise
    // fails.
    static_cast<CCallChannel&>(resource).SetState(state);
    return resource.Raise(MakeResourceRecord(CallChannelStateEvent{state}));
}

HRESULT SetChannelBehaviourOn(CResourceCore& resource, const ISoftwareProviderControl::ChannelBehaviour& behaviour)
{
    // Applies to requests from now on; events already posted are not affected.
    static_cast<CCallChannel&>(resource).SetBehaviour(behaviour);
    return Platform::S_OK;
}

HRESULT OfferCallOnRequestOn(CResourceCore& resource, const CallChannelInfoEvent& info)
{
    // The information is only stored here. The client gets it when it answers the offered state
    // with RequestCallInfo.
    static_cast<CCallChannel&>(resource).SetOffered(info);
    return RaiseChannelStateOn(resource, CCR_STATE_OFFERED);
}

HRESULT OfferCallOn(CResourceCore& resource, const CallChannelInfoEvent& info)
{
    auto& channel = static_cast<CCallChannel&>(resource);
    // Stored as well as raised, so a client that also calls RequestCallInfo gets the same
    // information again.
    channel.SetOffered(info);
    HRESULT hr = RaiseChannelStateOn(resource, CCR_STATE_OFFERED);
    // The state event is posted first and the information follows it. If the channel has no owner,
    // the first post fails and its error, E_UNEXPECTED, is returned without trying the second.
    return Platform::FAILED(hr) ? hr : resource.Raise(MakeResourceRecord(info));
}

// ---- pools ------------------------------------------------------------------------------

CSoftwarePool::CSoftwarePool(CSoftwareProvider& provider, std::u16string name, const GUID& resourceClass, bool isStatic)
    : providerRef_(static_cast<IResourceProvider*>(&provider)), provider_(&provider), name_(std::move(name)),
      class_(resourceClass), static_(isStatic)
{
}

// Appends resources with consecutive IDs: a first ID of 5 and a capacity of 3 make 5, 6 and 7. A
// capacity of 0 makes none.
void CSoftwarePool::Populate(ULONG firstId, ULONG capacity)
{
    std::lock_guard lock(mutex_);
    for (ULONG i = 0; i < capacity; ++i) resources_.push_back(MakeResource(*this, firstId + i));
}

// Empties the pool for good: afterwards the capacity is 0, Take and Find give null, and
// get_Provider fails.
void CSoftwarePool::Clear()
{
    // Declared outside the locked block so that the references are released at the end of the
    // function, with the mutex free. Releasing may run destructors of objects that call back into
    // the pool.
    std::vector<std::pair<ComPtr<Platform::IUnknown>, CResourceCore*>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(resources_);
    }
    // Owners hold records that hold resources: letting go of them ends those cycles too.
    for (const auto& r : dropped) r.second->GiveBack();
    providerRef_ = nullptr;
}

// Finds a resource whether it is taken or not, and gives null for an ID of another pool. The
// pointer is borrowed and holds no reference.
CResourceCore* CSoftwarePool::Find(ULONG id) const
{
    std::lock_guard lock(mutex_);
    for (const auto& r : resources_)
        if (r.second->Id() == id) return r.second;
    return nullptr;
}

CResourceCore* CSoftwarePool::Take(IResourceEventNotification* sink, ULONG context, IResourceGroup* group)
{
    // Held over both the check and SetOwner, so two callers cannot take the same resource. The
    // order of locks is the pool's first, then the resource's.
    std::lock_guard lock(mutex_);
    // The first free one in ID order is taken: with 1 in use and 2 and 3 free it is 2, and once 1
    // is given back it is chosen again before 3.
    for (const auto& r : resources_)
        if (r.second->Free()) {
            r.second->SetOwner(sink, context, group);
            return r.second;
        }
    return nullptr;
}

HRESULT CSoftwarePool::QueryInterface(Platform::REFIID riid, void** ppv)
{
    // One class serves the pools of all resource classes and so implements the capability
    // interfaces of all of them. A pool must show only its own: a signal detector pool asked for
    // IID_ICallChannelPoolInfo answers E_NOINTERFACE.
    const bool wrongPool = (riid == IID_ICallChannelPoolInfo && class_ != CLSID_CallChannel) ||
                           (riid == IID_ISignalDetectorPoolCapabilities && class_ != CLSID_SignalDetector) ||
                           (riid == IID_ISignalGeneratorPoolCapabilities && class_ != CLSID_SignalGenerator);
    if (wrongPool) {
        // COM wants the output null when the interface is refused.
        if (ppv) *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, ppv);
}

HRESULT CSoftwarePool::get_Name(Bstr* ret)
{
    return Out(ret, Bstr(name_));
}

HRESULT CSoftwarePool::get_Provider(IResourceProvider** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = ComPtr<IResourceProvider>(providerRef_).Detach();
    // After Clear there is no provider left to hand out: the output is null and the result
    // E_UNEXPECTED.
    return *ret ? Platform::S_OK : Platform::E_UNEXPECTED;
}

HRESULT CSoftwarePool::get_ResourceClass(GUID* ret)
{
    return Out(ret, class_);
}

HRESULT CSoftwarePool::ResourcesAreStatic(Platform::VARIANT_BOOL* ret)
{
    return Out(ret, static_ ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE);
}

HRESULT CSoftwarePool::ResourcesHaveInterface(const GUID* iid, Platform::VARIANT_BOOL* ret)
{
    // Both pointers are needed, as the interface ID is passed by address too.
    if (!iid || !ret) return Platform::E_POINTER;
    const ClassEntry* c = FindClass(class_);
    // Answered from the class table without asking a resource, so it also works for an empty pool.
    // The two interfaces common to all resources are not in the table and are tested first.
    const bool has = *iid == IID_IResourceInfo || *iid == Platform::IID_IUnknown ||
                     (c && std::find(c->interfaces.begin(), c->interfaces.end(), *iid) != c->interfaces.end());
    return Out(ret, has ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE);
}

// Counts every resource of the pool, taken or free, so it does not tell how many can still be
// allocated.
HRESULT CSoftwarePool::get_Capacity(ULONG* ret)
{
    std::lock_guard lock(mutex_);
    return Out(ret, static_cast<ULONG>(resources_.size()));
}

// Hands out a free resource of a static pool together with a reference for the caller. Errors are
// thrown inside the boundary, which turns them into the returned HRESULT; the output is nulled
// beforehand and stays null on each of them.
HRESULT CSoftwarePool::AllocateSResource(IResourceEventNotification* pSink, ULONG ulContext, IResourceInfo** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = nullptr;
    return Platform::ComBoundary([&] {
        // Tested first, so a dynamic pool gives this error even when the sink is missing as well.
        if (!static_) ThrowComError(RM_E_D_RESOURCE_POOL);
        KELVO_ASSERT_ARG(pSink);
        // The resource is owned from here on and its events go to pSink with ulContext. There is
        // no group, since groups belong to selections.
        CResourceCore* taken = Take(pSink, ulContext, nullptr);
        if (!taken) ThrowComError(RM_E_POOL_IS_DEPLETED);
        *ret = ComPtr<IResourceInfo>(taken->Info()).Detach();
    });
}

HRESULT CSoftwarePool::get_ChannelType(ULONG* ret)
{
    // Fits CCallChannel, which implements the incoming and the outgoing interface in one object.
    return Out<ULONG>(ret, CCR_CHANNEL_BOTH);
}

HRESULT CSoftwarePool::get_ProtocolName(Bstr* ret)
{
    return Out(ret, Bstr(u"Software"));
}

// The three overloads differ only in the structure they fill, one for each capability interface.
// Each gives a value-initialised structure, so no particular capability is announced.
HRESULT CSoftwarePool::get_Capabilities(CCR_CAPABILITIES* ret)
{
    return Out(ret, {});
}

HRESULT CSoftwarePool::get_Capabilities(SDT_CAPABILITIES* ret)
{
    return Out(ret, {});
}

HRESULT CSoftwarePool::get_Capabilities(SGN_CAPABILITIES* ret)
{
    return Out(ret, {});
}

} // namespace KELvo::Software
