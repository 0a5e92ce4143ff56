// The media side of a call: the resource group that its line's provider makes for it, the
// signal generator and the two signal detectors it selects for itself on demand, the
// resources that clients select through it, the dispatch of the resource events, and the
// media state (enabled, disabled, terminated).
//
// Threads: every request of the generator and detector slots and every resource event runs
// on the parent line's serial queue, one at a time; the media-state changes run in the
// thread of whoever changes the call's state. Both take the slot lock, so that the two
// never interleave.
//
// Locks, in this order: the call's call lock (held by the state handling around a media
// state change and by the posting methods), the slot lock, the selection lock. The group
// lock is taken alone, so that a hub may ask for the group under its own lock. Events are
// only queued under them, never delivered; no lock of a hub is taken under them, nor the
// lock of another line (the dial-tone notice goes out once the slot lock is released).
#pragma once
#include "Components/Switchboard/Engine/OneShotTimer.h"
#include "Components/Switchboard/Engine/ResourceEventSink.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace KELvo {

class CSwitchboardCall;

// The fixed cookies of the call's own selections; clients get 4 and up.
inline constexpr std::uint32_t kGeneratorCookie = 0;
inline constexpr std::uint32_t kDigitDetectorCookie = 1;
inline constexpr std::uint32_t kToneDetectorCookie = 2;
// The timeout the call passes with its own selections.
inline constexpr std::uint32_t kOwnSelectionTimeout = 50;

enum class MediaState : std::int32_t { Enabled = 0, Disabled = 1, Terminated = 2 };
enum class SlotState { Idle, Selecting, Active, Cancelling };

// A custom tone with its own copy of its frequency list.
struct DetectorTone {
    SDT_TONE tone{};
    std::vector<std::uint32_t> frequencies;
};
std::vector<DetectorTone> CopyDetectorTones(std::int32_t count, const SDT_TONE* tones);

// The generation requests.
struct DigitsRequest {
    std::uint32_t cookie = 0;
    Platform::Bstr digits;
    std::uint32_t toneDuration = 0, spaceDuration = 0;
    SGN_MODE mode{};
};
struct StandardToneRequest {
    std::uint32_t cookie = 0;
    SGN_STDTONE tone{};
    std::int32_t duration = -1; // -1: no limit
};
struct CustomTonesRequest {
    std::uint32_t cookie = 0;
    std::int32_t duration = -1;
    std::vector<SGN_TONE> tones;
};
using GenerationRequest = std::variant<DigitsRequest, StandardToneRequest, CustomTonesRequest>;

// The digits to generate without the separators "-", "." and " "; false when another
// character is not a dialable one.
bool CleanDigitsToGenerate(std::u16string_view digits, std::u16string* cleaned);

class CCallMedia final : private IResourceEventHandler {
public:
    explicit CCallMedia(CSwitchboardCall& call);
    // Lets go of the sink and releases every slot's resource (the generator's timer first).
    ~CCallMedia();
    CCallMedia(const CCallMedia&) = delete;
    CCallMedia& operator=(const CCallMedia&) = delete;

    // Makes the resource group through the provider (null: the call has no media) and binds
    // the generator's duration timer to the virtual PBX's timer queue. Raises the
    // provider's failure.
    void CreateGroup(IResourceProvider* provider);
    Platform::ComPtr<IResourceGroup> Group();
    // The end of the call: no event reaches it any more and the group goes.
    void ReleaseGroup();

    bool IsEnabled() const { return state_.load() == static_cast<std::int32_t>(MediaState::Enabled); }
    // The media-state changes, each done only when the state differs from the target.
    void Enable();
    void Disable();
    void Terminate();

    // The client's digit modes, stored at once by MonitorDigits.
    void SetDigitModes(std::int32_t modes) { digitModes_ = modes; }
    std::uint32_t NextClientCookie();

    // The queued requests (run on the line's queue).
    void Generate(GenerationRequest request);
    void StopGeneration();
    // The expiry of the duration armed for one generation; it stops no later one.
    void DurationExpired(std::uint64_t generation);
    void StartDigitDetection();
    void StopDigitDetection();
    void StartToneDetection(std::vector<DetectorTone> tones);
    void StopToneDetection();
    // A resource event taken from the line's queue.
    void Dispatch(const ResourceEventRecord& event);

    // UnselectResource's bookkeeping: E_INVALIDARG (no error information) for a resource
    // that is not counted.
    Platform::HRESULT Unselect(Platform::IUnknown* resource);

private:
    // IResourceEventHandler: on the provider's thread; posts the dispatch.
    void TakeEventRecord(const ResourceEventRecord& record) override;

    // Under the slot lock.
    void SelectOwn(const Platform::GUID& resourceClass, std::uint32_t cookie);
    void StartGeneration(GenerationRequest& request);
    void ArmDuration(std::int32_t duration);
    void ReleaseGenerator();
    void ReleaseDetector(Platform::ComPtr<ISignalDetector>& detector);
    void StopDigitsLocked();
    void StopGenerationLocked();
    void GenerateComplete(CE_REASON reason, std::uint32_t cookie, std::uint32_t tick);
    // Without the slot lock: tells the parent lines of the hub's other members that this
    // call started dial tone, when StartGeneration noted one since the last time.
    void PassDialToneNotice();

    void Selected(const ResourceEventRecord& event, const DResourceSelectionEvent& selected);
    void SelectionFailed(const DResourceSelectionFailedEvent& failed);
    void GenerationEnded(const ResourceEventRecord& event, const SignalGeneratorCompleteEvent& ended);
    void DigitDetected(const ResourceEventRecord& event, const SignalDetectorToneDetectedEvent& digit);
    void Forward(const ResourceEventRecord& event);
    // Counts a client resource once more; the players and recorders gauges move with the
    // first and the last count.
    void CountSelection(IResourceInfo* resource);
    static void MoveClassGauge(IResourceInfo* resource, int delta);
    std::int32_t MillisecondsSince(std::int64_t start) const;

    CSwitchboardCall& call_;
    std::atomic<std::int32_t> state_{0};
    std::atomic<std::uint32_t> cookieCounter_{0};
    std::atomic<std::int32_t> digitModes_{0};

    std::mutex groupLock_; // guards the sink and the group
    Platform::ComPtr<CResourceEventSink> sink_;
    Platform::ComPtr<IResourceGroup> group_;

    std::recursive_mutex slotLock_;

    SlotState generatorState_ = SlotState::Idle;
    Platform::ComPtr<ISignalGenerator> generator_;
    std::optional<GenerationRequest> pending_;
    std::uint32_t generatorCookie_ = 0;
    std::uint64_t generation_ = 0; // counts the generations started, so an expiry knows its own
    bool stopFlag_ = false;
    bool dialToneStarted_ = false; // a notice for the hub's other members waits
    COneShotTimer duration_;
    std::int64_t generatorAsked_ = 0;

    SlotState digitState_ = SlotState::Idle;
    Platform::ComPtr<ISignalDetector> digitDetector_;
    std::int64_t digitAsked_ = 0;

    SlotState toneState_ = SlotState::Idle;
    Platform::ComPtr<ISignalDetector> toneDetector_;
    std::vector<DetectorTone> storedTones_;

    std::mutex selectionLock_;
    std::map<Platform::IUnknown*, std::pair<Platform::ComPtr<Platform::IUnknown>, std::uint32_t>> selections_;
};

} // namespace KELvo
