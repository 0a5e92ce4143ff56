// The call's media: its generator and detector slots, the client selections, the dispatch
// of resource events and the media state.
#include "Components/Switchboard/Engine/CallMedia.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/Engine/CallStates.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/SwitchboardCall.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"

#include <utility>

namespace KELvo {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using LineEvents = CQueuedConnectionPoint<ISwitchboardLinePrivateEventNotification>;
using CallEvents = ISwitchboardCallResourceEventNotification;

// Wraps a function object as a queue task, so that a lambda can be handed to the timer. Whatever
// the lambda captures, such as a reference to the call, lives as long as the task does.
class CMediaTask final : public CTask {
public:
    explicit CMediaTask(std::function<void()> fn) : fn_(std::move(fn)) {}
    void Run() override { fn_(); }

private:
    std::function<void()> fn_;
};

// Turns a failed HRESULT into a ComError exception. Callers therefore set their slot state before
// or after a checked call with care, since nothing below a failing call runs.
void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComError(hr);
}

// Read at each use rather than cached here; any value but 0 turns the reports on, for successes as
// well as failures.
bool ReportsSelectionFailures() { return ReadEngineSetting("ReportResourceSelectionFailed", 1) != 0; }

// COM promises the same IUnknown pointer for one object whichever interface it is asked through,
// so the result can serve as a map key. Null gives null; a failing query throws.
ComPtr<IUnknown> IdentityOf(IUnknown* object)
{
    ComPtr<IUnknown> identity;
    if (object) Check(object->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()));
    return identity;
}

} // namespace

// Makes a deep copy, because the caller's frequency arrays need not outlive the call while the
// tones may wait for a detector. A count of zero or less gives an empty list.
std::vector<DetectorTone> CopyDetectorTones(std::int32_t count, const SDT_TONE* tones)
{
    std::vector<DetectorTone> copy;
    for (std::int32_t i = 0; i < count; ++i) {
        DetectorTone t;
        t.tone = tones[i];
        if (tones[i].arrFrequencies)
            t.frequencies.assign(tones[i].arrFrequencies, tones[i].arrFrequencies + tones[i].ulFrequenciesSize);
        // The size follows what was really copied: a tone with a null frequency array gets size 0,
        // whatever size it claimed.
        t.tone.ulFrequenciesSize = static_cast<std::uint32_t>(t.frequencies.size());
        t.tone.arrFrequencies = nullptr; // pointed at the copy when handed on
        copy.push_back(std::move(t));
    }
    return copy;
}

// Drops the separators '-', '.' and space and refuses any other character outside the dialable
// set. "1-800.5 #" gives "18005#"; "12x4" returns false and leaves "12" in cleaned, so the output
// counts only when the result is true. An empty string is accepted.
bool CleanDigitsToGenerate(std::u16string_view digits, std::u16string* cleaned)
{
    static constexpr std::u16string_view kDialable = u"0123456789ABCDabcd*#,!";
    cleaned->clear();
    for (char16_t c : digits) {
        if (c == u'-' || c == u'.' || c == u' ') continue;
        if (kDialable.find(c) == std::u16string_view::npos) return false;
        cleaned->push_back(c);
    }
    return true;
}

CCallMedia::CCallMedia(CSwitchboardCall& call) : call_(call) {}

// Gives back what the slots still hold. Each gauge was raised when its resource arrived, so it is
// lowered only for a slot that has one.
CCallMedia::~CCallMedia()
{
    duration_.Cancel();
    // The sink refers to this object as its event handler, so it must be detached before the
    // object is gone.
    if (sink_) sink_->Detach();
    if (generator_) DecrementCounter(EngineCounter::GeneratorsInUse);
    if (digitDetector_) DecrementCounter(EngineCounter::DetectorsInUse);
    if (toneDetector_) DecrementCounter(EngineCounter::DetectorsInUse);
}

// Binds the duration timer even when there is no provider, in which case the call simply stays
// without a group. If the provider fails, the exception leaves before sink_ and group_ are set, so
// the two are stored together or not at all.
void CCallMedia::CreateGroup(IResourceProvider* provider)
{
    if (call_.engine_) duration_.Bind(&call_.engine_->TimerQueue());
    if (!provider) return;
    auto sink = CResourceEventSink::Make(static_cast<IResourceEventHandler*>(this));
    ComPtr<IResourceGroup> group;
    if (HRESULT hr = provider->CreateGroup(sink.Get(), 0, group.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    std::lock_guard<std::mutex> g(groupLock_);
    sink_ = sink;
    group_ = group;
}

// Returns a reference of the caller's own, so the group stays usable even if ReleaseGroup runs
// right afterwards. Null before CreateGroup, without a provider and after the release.
ComPtr<IResourceGroup> CCallMedia::Group()
{
    std::lock_guard<std::mutex> g(groupLock_);
    return group_;
}

// Takes the group out under the lock but detaches outside it, since Detach can wait for a delivery
// and Group() must not be blocked meanwhile. sink_ keeps its reference, so the destructor detaches
// it again.
void CCallMedia::ReleaseGroup()
{
    ComPtr<CResourceEventSink> sink;
    ComPtr<IResourceGroup> group;
    {
        std::lock_guard<std::mutex> g(groupLock_);
        sink = sink_;
        group = std::move(group_);
    }
    // Waits for a record being handed over; later ones are dropped.
    if (sink) sink->Detach();
}

// The mask keeps the counter to 28 bits and the offset keeps the result at 3 or above: a masked
// value of 0 gives 3, and 0x0FFFFFFF gives 0x10000002. The result therefore stays positive when
// cast to a signed 32-bit cookie, and numbers repeat only after 2^28 calls.
std::uint32_t CCallMedia::NextClientCookie() { return ((cookieCounter_.fetch_add(1) + 1) & 0x0FFFFFFF) + 3; }

// Divides by the engine's ticks per millisecond, or by the module clock's when the call has no
// engine. The division truncates, so anything under one millisecond counts as 0.
std::int32_t CCallMedia::MillisecondsSince(std::int64_t start) const
{
    const std::int64_t perMs = call_.engine_ ? call_.engine_->TicksPerMillisecond() : kPerformanceFrequency / 1000;
    return static_cast<std::int32_t>((ModulePerformanceCounter() - start) / perMs);
}

// The cookie tells the slots apart when the answer arrives: Selected and SelectionFailed switch on
// it, and any cookie that is not one of the three slot cookies is treated as a client's selection.
void CCallMedia::SelectOwn(const Platform::GUID& resourceClass, std::uint32_t cookie)
{
    // The answer comes as an event; what the group says now changes nothing.
    if (ComPtr<IResourceGroup> group = Group()) group->SelectDResource(&resourceClass, kOwnSelectionTimeout, cookie);
}

// Cookie and tick are unsigned inside the engine and signed in the event interface; the casts keep
// their bits.
void CCallMedia::GenerateComplete(CE_REASON reason, std::uint32_t cookie, std::uint32_t tick)
{
    call_.RaiseLineEvent(LineEvents::MakeCall(&ISwitchboardLinePrivateEventNotification::OnGenerateComplete,
                                              call_.Self(), reason, static_cast<std::int32_t>(cookie),
                                              static_cast<std::int32_t>(tick)));
}

// ---- Signal generator ----------------------------------------------------------------

void CCallMedia::Generate(GenerationRequest request)
{
    {
        std::lock_guard<std::recursive_mutex> g(slotLock_);
        // Read before the request is moved into pending_, because a request still waiting must be
        // reportable by its cookie if it is stopped or its selection fails.
        const std::uint32_t cookie = std::visit([](const auto& r) { return r.cookie; }, request);
        switch (generatorState_) {
        case SlotState::Active:
            // stopFlag_ is cleared so that the end event of this interruption does not make
            // GenerationEnded release the generator the new request is using.
            generator_->Stop(CE_REASON_INTERRUPTED);
            duration_.Cancel();
            stopFlag_ = false;
            StartGeneration(request);
            break;
        case SlotState::Idle:
            // Only an idle slot asks for a generator. While selecting or cancelling, an answer is
            // already on its way and the new request takes it over, which also undoes a cancel.
            generatorAsked_ = ModulePerformanceCounter();
            SelectOwn(CLSID_SignalGenerator, kGeneratorCookie);
            [[fallthrough]];
        case SlotState::Selecting:
        case SlotState::Cancelling:
            // A request that waits replaces the one that waited before, which is never heard of.
            generatorCookie_ = cookie;
            generatorState_ = SlotState::Selecting;
            pending_ = std::move(request);
            break;
        }
    }
    // Called after slotLock_ is released, because the lines that hear the notice may take locks of
    // their own.
    PassDialToneNotice();
}

// Needs slotLock_ held and a generator in the slot. The new generation number makes the duration
// timers of earlier generations stale, including one that has fired but whose posted step has not
// yet run.
void CCallMedia::StartGeneration(GenerationRequest& request)
{
    ++generation_;
    // Digits arm no duration timer; their end is reported by the generator itself.
    if (auto* digits = std::get_if<DigitsRequest>(&request)) {
        generatorCookie_ = digits->cookie;
        Check(generator_->GenerateDigits(digits->digits, digits->toneDuration, digits->spaceDuration, digits->mode,
                                         digits->cookie));
    } else if (auto* tone = std::get_if<StandardToneRequest>(&request)) {
        generatorCookie_ = tone->cookie;
        duration_.Cancel();
        ArmDuration(tone->duration);
        const bool dialTone = tone->tone == SGN_STDTONE_DIAL || tone->tone == SGN_STDTONE_STUTTERDIAL;
        const std::int64_t before = ModulePerformanceCounter();
        Check(generator_->GenerateStandardTone(tone->tone, tone->cookie));
        if (dialTone) {
            StoreCounter(EngineCounter::DialToneStartTime, MillisecondsSince(before));
            // Only noted here, under slotLock_; PassDialToneNotice tells the other lines once the
            // lock is free.
            dialToneStarted_ = true;
        }
    } else {
        auto& custom = std::get<CustomTonesRequest>(request);
        generatorCookie_ = custom.cookie;
        duration_.Cancel();
        ArmDuration(custom.duration);
        Check(generator_->GenerateCustomTones(static_cast<std::uint32_t>(custom.tones.size()), custom.tones.data(),
                                              custom.cookie));
    }
}

// Tells the lines of the other hub members that this call began a dial tone or stutter dial tone.
// Must be called without slotLock_ held by the caller, as the lock is re-entrant and would
// otherwise stay held during the callbacks.
void CCallMedia::PassDialToneNotice()
{
    {
        std::lock_guard<std::recursive_mutex> g(slotLock_);
        // Reads and clears the flag in one step under the lock, so a started tone is passed on
        // once even if two threads get here together.
        if (!std::exchange(dialToneStarted_, false)) return;
    }
    ComPtr<ISwitchboardCallHubInternal> hub;
    ComPtr<IUnknown> hubGuard;
    call_.GetCallHub(&hub, &hubGuard);
    if (!hub) return;
    // A snapshot of the members: no lock of the hub is held while their lines hear of it.
    ComPtr<IEnumSwitchboardCall> members;
    if (Platform::FAILED(hub->EnumerateCalls(members.Put())) || !members) return;
    const ISwitchboardCallInternal* self = &call_;
    for (;;) {
        ComPtr<ISwitchboardCall> member;
        std::uint32_t fetched = 0;
        if (members->Next(1, member.Put(), &fetched) != Platform::S_OK || !fetched) break;
        ComPtr<ISwitchboardCallInternal> internal;
        if (Platform::FAILED(member->QueryInterface(IID_ISwitchboardCallInternal, internal.PutVoid())) ||
            internal.Get() == self)
            continue;
        // Only the engine's own calls answer the internal interface; the member's reference
        // keeps its parent line alive.
        static_cast<CSwitchboardCall*>(internal.Get())->line_->HubDialToneStarted(internal.Get());
    }
}

// A duration of -1 means no limit: no timer is armed and the tone goes on until it is stopped or
// replaced.
void CCallMedia::ArmDuration(std::int32_t duration)
{
    if (duration == -1) return;
    // The timer task holds a reference, so the call and its media still exist when the timer
    // fires.
    ComPtr<CSwitchboardCall> call(&call_);
    const std::uint64_t generation = generation_;
    duration_.Arm(static_cast<std::uint32_t>(duration), std::make_unique<CMediaTask>([call, generation] {
                      // The timer only posts a step to the call. Say generation 5's timer fires
                      // just as generation 6 starts: the step arrives with 5, DurationExpired
                      // finds generation_ at 6, and the new tone plays on.
                      call->Post([generation](CSwitchboardCall& c) { c.media_->DurationExpired(generation); });
                  }));
}

void CCallMedia::DurationExpired(std::uint64_t generation)
{
    std::lock_guard<std::recursive_mutex> g(slotLock_);
    // The slot is not released here. The generator's end event does that in GenerationEnded, which
    // also reports the completion to the client.
    if (generatorState_ == SlotState::Active && generation == generation_) Check(generator_->Stop(CE_REASON_COMPLETED));
}

void CCallMedia::StopGeneration()
{
    std::lock_guard<std::recursive_mutex> g(slotLock_);
    StopGenerationLocked();
}

// Needs slotLock_ held. Does nothing when the slot is idle or already cancelling, so repeated
// stops raise no second completion.
void CCallMedia::StopGenerationLocked()
{
    switch (generatorState_) {
    case SlotState::Active:
        // Marks the interruption as asked for, so that the end event releases the generator. It is
        // set before Stop so the mark is there whenever the event is handled.
        stopFlag_ = true;
        duration_.Cancel();
        Check(generator_->Stop(CE_REASON_INTERRUPTED));
        break;
    case SlotState::Selecting:
        // The selection cannot be recalled, so the slot waits in Cancelling and Selected gives the
        // generator back on arrival. No generator ever ran the request, so its completion is
        // raised here.
        generatorState_ = SlotState::Cancelling;
        pending_.reset();
        GenerateComplete(CE_REASON_INTERRUPTED, generatorCookie_, ModuleTickCount());
        break;
    case SlotState::Idle:
    case SlotState::Cancelling: break;
    }
}

// Needs slotLock_ held. The gauge falls only when a generator was really held, so calling it twice
// does not count twice.
void CCallMedia::ReleaseGenerator()
{
    generatorState_ = SlotState::Idle;
    stopFlag_ = false;
    if (generator_) {
        generator_ = nullptr;
        DecrementCounter(EngineCounter::GeneratorsInUse);
    }
}

// Example: cookie 10 is playing when Generate brings cookie 11. The end of 10 arrives as
// interrupted with stopFlag_ false, so the generator stays with 11 and the client hears only that
// 10 ended. An event that finds the slot no longer active is dropped, its end having been dealt
// with already.
void CCallMedia::GenerationEnded(const ResourceEventRecord& event, const SignalGeneratorCompleteEvent& ended)
{
    if (generatorState_ != SlotState::Active) return;
    // An interruption that no client asked for came from a newer generation, which goes on.
    if (ended.Reason == CE_REASON_COMPLETED || ended.Reason == CE_REASON_FAILED || stopFlag_) {
        duration_.Cancel();
        ReleaseGenerator();
    }
    GenerateComplete(ended.Reason, ended.ulCookie, event.timeStamp);
}

// ---- Signal detectors ----------------------------------------------------------------

void CCallMedia::StartDigitDetection()
{
    std::lock_guard<std::recursive_mutex> g(slotLock_);
    switch (digitState_) {
    case SlotState::Active: Check(digitDetector_->MonitorDigits(static_cast<std::uint32_t>(digitModes_.load()))); break;
    case SlotState::Idle:
        digitAsked_ = ModulePerformanceCounter();
        SelectOwn(CLSID_SignalDetector, kDigitDetectorCookie);
        digitState_ = SlotState::Selecting;
        break;
    case SlotState::Selecting: break;
    // The selection asked for earlier is still outstanding; taking back the cancel reuses it
    // instead of asking for a second detector.
    case SlotState::Cancelling: digitState_ = SlotState::Selecting; break;
    }
}

void CCallMedia::StopDigitDetection()
{
    std::lock_guard<std::recursive_mutex> g(slotLock_);
    StopDigitsLocked();
}

// Needs slotLock_ held. A selection under way becomes Cancelling, and its detector is given back
// when it arrives.
void CCallMedia::StopDigitsLocked()
{
    switch (digitState_) {
    case SlotState::Active: {
        // The slot is emptied before the detector is told to stop, so it is consistent even if
        // MonitorDigits throws. The local reference keeps the detector alive for that last call.
        digitState_ = SlotState::Idle;
        ComPtr<ISignalDetector> detector = digitDetector_;
        ReleaseDetector(digitDetector_);
        Check(detector->MonitorDigits(0));
        break;
    }
    case SlotState::Selecting: digitState_ = SlotState::Cancelling; break;
    case SlotState::Idle:
    case SlotState::Cancelling: break;
    }
}

// Replaces the whole set of monitored tones. Without a detector the tones wait in storedTones_,
// the newest set winning, and Selected applies them.
void CCallMedia::StartToneDetection(std::vector<DetectorTone> tones)
{
    std::lock_guard<std::recursive_mutex> g(slotLock_);
    switch (toneState_) {
    case SlotState::Active: {
        std::vector<SDT_TONE> list;
        for (DetectorTone& t : tones) {
            list.push_back(t.tone);
            // The pointer leads into tones, which lives until the function returns, so it is valid
            // during MonitorCustomTones.
            list.back().arrFrequencies = t.frequencies.data();
        }
        Check(toneDetector_->MonitorCustomTones(static_cast<std::uint32_t>(list.size()), list.data()));
        break;
    }
    case SlotState::Idle:
        SelectOwn(CLSID_SignalDetector, kToneDetectorCookie);
        [[fallthrough]];
    case SlotState::Selecting:
    case SlotState::Cancelling:
        toneState_ = SlotState::Selecting;
        storedTones_ = std::move(tones);
        break;
    }
}

// Follows the same order as the digit slot: the slot is emptied first, then the detector is told
// to stop through a local reference.
void CCallMedia::StopToneDetection()
{
    std::lock_guard<std::recursive_mutex> g(slotLock_);
    switch (toneState_) {
    case SlotState::Active: {
        toneState_ = SlotState::Idle;
        ComPtr<ISignalDetector> detector = toneDetector_;
        ReleaseDetector(toneDetector_);
        Check(detector->MonitorCustomTones(0, nullptr));
        break;
    }
    case SlotState::Selecting:
        toneState_ = SlotState::Cancelling;
        storedTones_.clear();
        break;
    case SlotState::Idle:
    case SlotState::Cancelling: break;
    }
}

// Takes the slot by reference and empties it. An empty slot is ignored, so the shared detector
// gauge falls once for each detector held.
void CCallMedia::ReleaseDetector(ComPtr<ISignalDetector>& detector)
{
    if (!detector) return;
    detector = nullptr;
    DecrementCounter(EngineCounter::DetectorsInUse);
}

// The modes act as a bit mask: with digitModes_ at 1, a digit of Mode 2 gives 0 and is dropped,
// while with 3 it is passed on.
void CCallMedia::DigitDetected(const ResourceEventRecord& event, const SignalDetectorToneDetectedEvent& digit)
{
    if ((digitModes_.load() & digit.Mode) == 0) return;
    call_.RaiseLineEvent(LineEvents::MakeCall(&ISwitchboardLinePrivateEventNotification::OnMonitorDigit, call_.Self(),
                                              digit.btDigit, digit.Mode, static_cast<std::int32_t>(event.timeStamp)));
}

// ---- Selections ----------------------------------------------------------------------

void CCallMedia::Selected(const ResourceEventRecord&, const DResourceSelectionEvent& selected)
{
    if (call_.engine_ && ReportsSelectionFailures()) call_.engine_->ReportAllocationSuccess(selected.pResource.Get());
    if (!selected.pResource) ThrowComError(Platform::E_POINTER);
    // A resource that comes to a slot that no longer waits for one goes back at once.
    auto unexpected = [](auto& resource, EngineCounter gauge) {
        resource = nullptr;
        DecrementCounter(gauge);
        ThrowComError(Platform::E_UNEXPECTED);
    };
    switch (selected.ulCookie) {
    case kGeneratorCookie: {
        ComPtr<ISignalGenerator> generator;
        Check(selected.pResource->QueryInterface(IID_ISignalGenerator, generator.PutVoid()));
        IncrementCounter(EngineCounter::GeneratorsInUse);
        StoreCounter(EngineCounter::GeneratorSelectionTime, MillisecondsSince(generatorAsked_));
        std::optional<GenerationRequest> request = std::move(pending_);
        // Moving from an optional leaves it engaged, so without the reset pending_ would still
        // look like a waiting request.
        pending_.reset();
        if (generatorState_ == SlotState::Selecting) {
            generator_ = generator;
            generatorState_ = SlotState::Active;
            if (request) StartGeneration(*request);
        } else if (generatorState_ == SlotState::Cancelling) {
            // The request was stopped while selecting and its end already reported. The local
            // reference is dropped on return, which is all it takes to let the generator go.
            generatorState_ = SlotState::Idle;
            DecrementCounter(EngineCounter::GeneratorsInUse);
        } else {
            unexpected(generator, EngineCounter::GeneratorsInUse);
        }
        return;
    }
    case kDigitDetectorCookie: {
        ComPtr<ISignalDetector> detector;
        Check(selected.pResource->QueryInterface(IID_ISignalDetector, detector.PutVoid()));
        IncrementCounter(EngineCounter::DetectorsInUse);
        StoreCounter(EngineCounter::DetectorSelectionTime, MillisecondsSince(digitAsked_));
        if (digitState_ == SlotState::Selecting) {
            digitDetector_ = detector;
            digitState_ = SlotState::Active;
            // Applies the modes as they stand now, which may differ from those in force when the
            // detector was asked for.
            Check(detector->MonitorDigits(static_cast<std::uint32_t>(digitModes_.load())));
        } else if (digitState_ == SlotState::Cancelling) {
            digitState_ = SlotState::Idle;
            DecrementCounter(EngineCounter::DetectorsInUse);
        } else {
            unexpected(detector, EngineCounter::DetectorsInUse);
        }
        return;
    }
    case kToneDetectorCookie: {
        ComPtr<ISignalDetector> detector;
        Check(selected.pResource->QueryInterface(IID_ISignalDetector, detector.PutVoid()));
        IncrementCounter(EngineCounter::DetectorsInUse);
        std::vector<DetectorTone> tones = std::move(storedTones_);
        storedTones_.clear();
        if (toneState_ == SlotState::Selecting) {
            toneDetector_ = detector;
            toneState_ = SlotState::Active;
            // The stored tones carry null frequency pointers; only here, on the list handed to the
            // detector, are they pointed at the copied frequencies.
            std::vector<SDT_TONE> list;
            for (DetectorTone& t : tones) {
                list.push_back(t.tone);
                list.back().arrFrequencies = t.frequencies.data();
            }
            Check(detector->MonitorCustomTones(static_cast<std::uint32_t>(list.size()), list.data()));
        } else if (toneState_ == SlotState::Cancelling) {
            toneState_ = SlotState::Idle;
            DecrementCounter(EngineCounter::DetectorsInUse);
        } else {
            unexpected(detector, EngineCounter::DetectorsInUse);
        }
        return;
    }
    default: {
        // Counted before the client is told, so that a client answering the event can already
        // unselect the resource.
        CountSelection(selected.pResource.Get());
        call_.resourceEvents_.Raise(&CallEvents::OnResourceSelected, call_.Self(),
                                    static_cast<std::int32_t>(selected.ulCookie), IdentityOf(selected.pResource.Get()));
        return;
    }
    }
}

// Runs under slotLock_. Returns the slot concerned to Idle so that a later request can select
// again; a failure for a slot that was not waiting throws E_UNEXPECTED.
void CCallMedia::SelectionFailed(const DResourceSelectionFailedEvent& failed)
{
    IncrementCounter(EngineCounter::ResourceSelectionFailures);
    if (call_.engine_ && ReportsSelectionFailures()) {
        Bstr lineName;
        if (call_.lineObject_) call_.lineObject_->get_Name(&lineName);
        call_.engine_->ReportAllocationFailure(lineName, failed.bstrResourceClass, failed.bstrReason);
    }
    auto waiting = [](SlotState s) { return s == SlotState::Selecting || s == SlotState::Cancelling; };
    switch (failed.ulCookie) {
    case kGeneratorCookie:
        if (!waiting(generatorState_)) ThrowComError(Platform::E_UNEXPECTED);
        // Also after a stop while selecting: the client then hears the interruption and the failure.
        GenerateComplete(CE_REASON_FAILED, generatorCookie_, ModuleTickCount());
        generatorState_ = SlotState::Idle;
        pending_.reset();
        return;
    case kDigitDetectorCookie:
        if (!waiting(digitState_)) ThrowComError(Platform::E_UNEXPECTED);
        digitState_ = SlotState::Idle;
        // Clearing the modes means that enabling the media later does not ask for the detector
        // again by itself.
        digitModes_ = 0;
        return;
    case kToneDetectorCookie:
        if (!waiting(toneState_)) ThrowComError(Platform::E_UNEXPECTED);
        toneState_ = SlotState::Idle;
        storedTones_.clear();
        return;
    default:
        call_.resourceEvents_.Raise(&CallEvents::OnResourceSelectionFailed, call_.Self(),
                                    static_cast<std::int32_t>(failed.ulCookie));
        return;
    }
}

// Only stream players and stream recorders have a gauge; other classes, a null resource and one
// that does not tell its class are passed over silently.
void CCallMedia::MoveClassGauge(IResourceInfo* resource, int delta)
{
    Platform::GUID resourceClass{};
    if (!resource || Platform::FAILED(resource->get_ResourceClass(&resourceClass))) return;
    const auto move = [delta](EngineCounter c) { delta > 0 ? IncrementCounter(c) : DecrementCounter(c); };
    if (resourceClass == CLSID_StreamPlayer) move(EngineCounter::PlayersInUse);
    else if (resourceClass == CLSID_StreamRecorder) move(EngineCounter::RecordersInUse);
}

// Selections are counted per object, and the entry holds a reference, so its address cannot be
// reused as a key by another object. A player selected twice has count 2 but raises the gauge
// once; it takes two Unselect calls to lower the gauge and remove the entry.
void CCallMedia::CountSelection(IResourceInfo* resource)
{
    ComPtr<IUnknown> identity = IdentityOf(resource);
    std::lock_guard<std::mutex> g(selectionLock_);
    // An existing entry is left as it is and only its count grows; a new one starts at 0 and
    // becomes 1 on the next line.
    auto [entry, added] = selections_.try_emplace(identity.Get(), identity, 0);
    if (++entry->second.second == 1) MoveClassGauge(resource, +1);
}

// Undoes one selection. Null gives E_POINTER, and a resource without a counted selection gives
// E_INVALIDARG, so a client cannot unselect more often than it selected.
HRESULT CCallMedia::Unselect(IUnknown* resource)
{
    if (!resource) return Platform::E_POINTER;
    ComPtr<IUnknown> identity;
    if (HRESULT hr = resource->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()); Platform::FAILED(hr))
        return hr;
    std::lock_guard<std::mutex> g(selectionLock_);
    auto entry = selections_.find(identity.Get());
    if (entry == selections_.end()) return Platform::E_INVALIDARG;
    if (--entry->second.second == 0) {
        ComPtr<IResourceInfo> info;
        identity->QueryInterface(IID_IResourceInfo, info.PutVoid());
        MoveClassGauge(info.Get(), -1);
        selections_.erase(entry);
    }
    return Platform::S_OK;
}

// Passes a record on to clients only when its resource is in selections_, where Selected puts
// client selections and not those of the call's own slots. The lock is released before raising.
void CCallMedia::Forward(const ResourceEventRecord& event)
{
    ComPtr<IUnknown> identity = IdentityOf(event.resource.Get());
    if (!identity) return;
    {
        std::lock_guard<std::mutex> g(selectionLock_);
        if (!selections_.count(identity.Get())) return;
    }
    ComPtr<ISwitchboardCall> self = call_.Self();
    const std::int32_t tick = static_cast<std::int32_t>(event.timeStamp);
    Platform::Variant record = event.record; // each delivery hands the sink a copy of its own
    // The captured references keep the call and the resource alive until the last delivery is
    // done.
    call_.resourceEvents_.Raise([self, identity, tick, record](IUnknown* sink) {
        Platform::Variant copy = record;
        return static_cast<CallEvents*>(sink)->OnResourceEvent(self.Get(), identity.Get(), tick, &copy);
    });
}

// ---- Event dispatch ------------------------------------------------------------------

void CCallMedia::TakeEventRecord(const ResourceEventRecord& record)
{
    call_.Post([record](CSwitchboardCall& c) { c.media_->Dispatch(record); });
}

// A record matches at most one of the kinds below; one that matches none still reaches Forward. If
// a handler throws, the notice and the forwarding are skipped.
void CCallMedia::Dispatch(const ResourceEventRecord& event)
{
    {
        std::lock_guard<std::recursive_mutex> g(slotLock_);
        if (auto* selected = ResourceRecordAs<DResourceSelectionEvent>(event.record)) Selected(event, *selected);
        else if (auto* digit = ResourceRecordAs<SignalDetectorToneDetectedEvent>(event.record))
            DigitDetected(event, *digit);
        else if (auto* ended = ResourceRecordAs<SignalGeneratorCompleteEvent>(event.record))
            GenerationEnded(event, *ended);
        else if (ResourceRecordAs<SignalDetectorCustomToneDetectedEvent>(event.record)) {
            // A custom tone changes nothing in the slot; this only checks that a detector is in
            // use, and the clients get the record through Forward.
            if (toneState_ != SlotState::Active) ThrowComError(Platform::E_UNEXPECTED);
        } else if (auto* failed = ResourceRecordAs<DResourceSelectionFailedEvent>(event.record))
            SelectionFailed(*failed);
    }
    // Needed here too, because Selected may have started a waiting dial tone, and only now is
    // slotLock_ free.
    PassDialToneNotice();
    Forward(event);
}

// ---- Media state ---------------------------------------------------------------------

void CCallMedia::Enable()
{
    {
        std::lock_guard<std::recursive_mutex> c(call_.callLock_);
        if (state_.exchange(static_cast<std::int32_t>(MediaState::Enabled)) ==
            static_cast<std::int32_t>(MediaState::Enabled))
            return;
        call_.resourceEvents_.Raise(&CallEvents::AfterMediaEnabled, call_.Self());
    }
    std::lock_guard<std::recursive_mutex> g(slotLock_);
    // Modes left from before a Disable count as a wish to detect, which is how detection resumes
    // without the client asking again.
    const bool wanted = digitModes_.load() != 0;
    if (digitState_ == SlotState::Idle && wanted) {
        digitAsked_ = ModulePerformanceCounter();
        SelectOwn(CLSID_SignalDetector, kDigitDetectorCookie);
        digitState_ = SlotState::Selecting;
    } else if (digitState_ == SlotState::Cancelling) {
        digitState_ = wanted ? SlotState::Selecting : SlotState::Idle;
    }
}

void CCallMedia::Disable()
{
    {
        std::lock_guard<std::recursive_mutex> c(call_.callLock_);
        if (state_.exchange(static_cast<std::int32_t>(MediaState::Disabled)) ==
            static_cast<std::int32_t>(MediaState::Disabled))
            return;
        call_.resourceEvents_.Raise(&CallEvents::BeforeMediaDisabled, call_.Self());
    }
    // The digit modes stay, so that enabling the media again resumes the detection.
    std::lock_guard<std::recursive_mutex> g(slotLock_);
    // A detector that fails to stop must not make disabling fail; StopDigitsLocked has emptied the
    // slot by then.
    try {
        StopDigitsLocked();
    } catch (const Platform::ComError&) {
    }
}

// Raises OnIdle once, then ends detection of digits and generation without waiting for further
// resource events.
void CCallMedia::Terminate()
{
    {
        std::lock_guard<std::recursive_mutex> c(call_.callLock_);
        if (state_.exchange(static_cast<std::int32_t>(MediaState::Terminated)) ==
            static_cast<std::int32_t>(MediaState::Terminated))
            return;
        call_.resourceEvents_.Raise(&CallEvents::OnIdle, call_.Self());
    }
    std::lock_guard<std::recursive_mutex> g(slotLock_);
    // Each step goes on whatever the one before it met.
    try {
        StopDigitsLocked();
    } catch (const Platform::ComError&) {
    }
    try {
        StopGenerationLocked();
    } catch (const Platform::ComError&) {
    }
    // StopGenerationLocked leaves an active slot waiting for the end event. Here the generator is
    // released and the interruption reported at once; an end event arriving later finds the slot
    // idle and is ignored, so the client hears one completion. A request that was still selecting
    // was reported by the stop itself and does not get here.
    if (generatorState_ == SlotState::Active) {
        duration_.Cancel();
        ReleaseGenerator();
        GenerateComplete(CE_REASON_INTERRUPTED, generatorCookie_, ModuleTickCount());
    }
}

} // namespace KELvo
