// The recording engine of one configuration: the watched lines of the virtual PBX with
// their sinks, one call-hub tracker per hub seen on them, the parsed rules and what the
// trackers ask of it (the recorder address, line owners, file names, retries, storing the
// finished conversation). A new engine is made for every configuration; a stopped one is
// never configured again.
//
// Lock order: the event manager's lock, then the engine lock (which the engine's trackers
// share), then the process-wide set of tracked hub IDs.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Ostrel/OstrelWatch/ConversationStorage.h"
#include "Components/Ostrel/OstrelWatch/RecordingRules.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"
#include "Platform/Registry/Key.h"

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace KELvo::Ostrel {

using Platform::Bstr;
using Platform::ComPtr;

inline constexpr std::uint32_t kEventRecorderFailed = 0x80000429;
inline constexpr std::uint16_t kEngineEventCategory = 1;

class CRecordingDbWriter;
class CCallHubTracker;

// The process's recording database writer, made by its first user and ended with its last.
std::shared_ptr<CRecordingDbWriter> AcquireRecordingDbWriter();

// The hub IDs tracked in the process, by whichever engine saw them first.
class CTrackedHubs {
public:
    static std::shared_ptr<CTrackedHubs> Acquire();
    // False when the ID was tracked already.
    bool Add(std::int32_t id);
    void Remove(std::int32_t id);

private:
    std::mutex lock_;
    std::set<std::int32_t> ids_;
};

// What a tracker asks of its engine.
class ITrackerEngine {
public:
    // The engine lock, which the trackers take for every event.
    virtual std::recursive_mutex& Lock() = 0;
    virtual void RegisterHub(ISwitchboardCallHub* hub, CCallHubTracker* tracker) = 0;
    virtual void UnregisterHub(ISwitchboardCallHub* hub) = 0;
    virtual Bstr GetRecorderAddress() = 0;
    // Null outputs when a step fails.
    virtual void GetLineOwner(const Bstr& lineId, Bstr& ownerId, Bstr& ownerName) = 0;
    // The call data naming a new recording file of the hub, and that file's name; raises a
    // storage failure.
    virtual void PrepareRecording(double startTime, std::int32_t hubId, Bstr& callData, std::string& fileName) = 0;
    virtual void SaveConversation(const ConversationRecord& conversation) = 0;
    virtual bool CanRetry(std::int32_t attempt, std::int32_t hubId, std::uint32_t& delayMs) = 0;
    // No reference added; may be null.
    virtual Acd::IACDConnection* GetCallDistributor() = 0;
    // The object that keeps the engine alive while a tracker holds it.
    virtual Platform::IUnknown* Owner() = 0;

protected:
    ~ITrackerEngine() = default;
};

struct EngineConfiguration {
    std::int32_t mediaFormat = 0;
    std::u16string allowed, denied;
    ComPtr<IVirtualPBX> pbx;
    Bstr recorderAddress;
    ComPtr<ILocationManager> locator;
    // Seeds the share rules' generator; none: the time.
    std::optional<std::uint32_t> seed;
};

class CRecordingEngine final : public Platform::ComObject<CRecordingEngine, Platform::IUnknown>,
                               public ITrackerEngine {
public:
    CRecordingEngine();
    ~CRecordingEngine() override;

    // Parses the rules, starts the writer and attaches every line of the PBX; raises what
    // fails (the engine then runs nothing).
    void Configure(const EngineConfiguration& configuration);
    // Detaches every line; the second time does nothing.
    void Stop();
    // Lines created and deleted while the engine runs; name and kind read failures raised.
    void AttachLine(ISwitchboardLine* line);
    void DetachLine(ISwitchboardLine* line);
    // A call created on a watched line.
    void OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info);

    int State() const { return state_; }
    std::size_t TrackedHubCount();

    // ITrackerEngine
    std::recursive_mutex& Lock() override { return lock_; }
    void RegisterHub(ISwitchboardCallHub* hub, CCallHubTracker* tracker) override;
    void UnregisterHub(ISwitchboardCallHub* hub) override;
    Bstr GetRecorderAddress() override;
    void GetLineOwner(const Bstr& lineId, Bstr& ownerId, Bstr& ownerName) override;
    void PrepareRecording(double startTime, std::int32_t hubId, Bstr& callData, std::string& fileName) override;
    void SaveConversation(const ConversationRecord& conversation) override;
    bool CanRetry(std::int32_t attempt, std::int32_t hubId, std::uint32_t& delayMs) override;
    Acd::IACDConnection* GetCallDistributor() override { return distributor_.Get(); }
    Platform::IUnknown* Owner() override { return static_cast<Platform::IUnknown*>(this); }

    const RuleSet& Allowed() const { return *allowed_; }
    const RuleSet& Denied() const { return *denied_; }

private:
    class CLineSink;
    struct Attached {
        ComPtr<Platform::IConnectionPointContainer> container;
        Platform::DWORD cookie = 0;
        int counter = -1;
    };
    void Detach(Platform::IUnknown* key);

    std::recursive_mutex lock_;
    std::shared_ptr<const RuleSet> allowed_, denied_;
    Bstr recorderAddress_;
    ComPtr<ILocationManager> locator_;
    std::int32_t mediaFormat_ = 0;
    int state_ = 0;
    std::shared_ptr<CRecordingDbWriter> writer_;
    std::map<Platform::IUnknown*, ComPtr<CCallHubTracker>> hubs_;
    std::map<Platform::IUnknown*, Attached> lines_;
    Bstr callDataTemplate_;
    std::shared_ptr<CTrackedHubs> trackedHubs_;
    Platform::Registry::Key retrySettings_;
    ComPtr<Acd::IACDConnection> distributor_;
    ComPtr<CLineSink> sink_;
};

// Whether a line of this kind and name is watched.
bool IsWatchedLine(std::int32_t kind, std::u16string_view name);

} // namespace KELvo::Ostrel
