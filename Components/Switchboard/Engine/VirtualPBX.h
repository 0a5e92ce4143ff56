// The virtual PBX: the root object of the engine, an active object of the manager. It
// keeps the registry of lines named by its configuration, the resource manager, the
// special lines, the user locator and the user properties database for its lines, the
// overload detector, and the services its lines, calls and call hubs share. Clients find
// lines through IVirtualPBX and follow reloads through two queued event interfaces.
//
// Lock order: the PBX lock, then the connection points' subscriber-list locks; the call
// hub identifier and the allocation reports have locks of their own, taken alone. No line
// is stopped under the PBX lock: a line's steps read the PBX's services under it.
#pragma once
#include "Components/Locus/KELvoLocus.h"
#include "Components/Orb/Orb.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"
#include "Components/Switchboard/Engine/LineInternal.h"
#include "Components/Switchboard/Engine/LinesCollection.h"
#include "Components/Switchboard/Engine/QueuedConnectionPoint.h"
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/TypeInfo.h"
#include "Platform/Sync/TimerQueue.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KELvo {

class COverloadDetector;
struct ISwitchboardSourceLineAgentInternal;
enum class SpecialAgent : std::size_t;

inline constexpr std::int32_t kVirtualPBXRegisterFlags = 0x111;
inline constexpr std::int32_t kLocatorEventFilter = 0x308; // line added, user logged on, logged off

// The registry's order: the names' UTF-16 units compared one by one, so names that
// differ only in case are two names.
using LineRegistry = std::map<std::u16string, ComPtr<ISwitchboardLineInternal>>;

// What a configuration read gives.
struct PBXConfiguration {
    ComPtr<ISwitchboardResources> resourceManager;
    LineRegistry lines;
    // MusicLine, MusicLine2, DisconnectionLine, ErrorLine, RingbackLine,
    // ConferenceInAssistantLine, ConferenceOutAssistantLine, ParkLine.
    std::vector<ComPtr<IWorkingObjectPool>> specialLines;
    std::uint32_t resourceManagerMs = 0;
    std::uint32_t linesMs = 0;
};

// A line chosen for an outgoing call, with its lock object.
struct LockedLine {
    ComPtr<ISwitchboardLineInternal> line;
    ComPtr<IUnknown> lock;
};

// The resource classes whose failed allocations are reported once until one succeeds.
enum ReportedResourceClass : std::uint32_t {
    kGeneratorReported = 1,
    kDetectorReported = 2,
    kPlayerReported = 4,
    kRecorderReported = 8,
};

class CVirtualPBX final
    : public Platform::ComObject<CVirtualPBX, Platform::DispatchImpl<IVirtualPBX>,
                                 Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, IVirtualPBX>, Platform::IConnectionPointContainer,
                                 Platform::IProvideClassInfo2,
                                 Platform::Via<Platform::IProvideClassInfo, Platform::IProvideClassInfo2>,
                                 Platform::ISupportErrorInfo, IActiveObject, ILmNotificationEvent> {
public:
    static constexpr bool aggregatable = false;

    CVirtualPBX();
    ~CVirtualPBX() override;

    // IVirtualPBX
    HRESULT get_Info(Platform::Bstr* pVal) override;
    HRESULT get_Lines(ISwitchboardLines** pVal) override;
    HRESULT EnumerateLines(IEnumSwitchboardLine** ret) override;
    HRESULT FindLineByGuid(const Platform::Bstr& strGuid, ISwitchboardLine** pVal) override;
    HRESULT FindLineByName(const Platform::Bstr& strName, ISwitchboardLine** pVal) override;
    HRESULT _Ping() override;

    // IWorkingObjectPool: the PBX is its own working object.
    HRESULT Get(IUnknown** ret) override;
    HRESULT Get2(Platform::REFIID iid, void** ret) override { return QueryInterface(iid, ret); }

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override;

    // IProvideClassInfo2: the default source is ISwitchboardEventNotification.
    HRESULT GetClassInfo(Platform::ITypeInfo** ppTI) override;
    HRESULT GetGUID(DWORD dwGuidKind, Platform::GUID* pGUID) override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // IActiveObject
    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT BeforeReload(IConfigObjectReader* pReader) override;
    HRESULT Reload(IConfigObjectReader* pReader) override;
    HRESULT Unload() override;
    HRESULT Ping() override;

    // ILmNotificationEvent
    HRESULT OnLmEvent(LM_EVENT event, ILmUserInfo* pUser, ILmLineInfo* pLine,
                      const Platform::Bstr& strTerminalNumber) override;

    // ---- Services of the engine's lines, calls and call hubs ----

    // The next external line, round robin after the last one chosen, that can take an
    // outgoing call now and yields its lock object; nothing after a full round.
    std::optional<LockedLine> NextExternalLine();
    // The user logged on at the terminal: (user identifier, dialable number).
    std::optional<std::pair<Platform::Bstr, Platform::Bstr>> UserLoggedOnAt(const Platform::Bstr& terminal);
    // A park number for the call: the lowest whose call has left the park line, else a new one.
    std::uint32_t AllocateParkNumber(const Platform::GUID& call);
    // The call parked under the number, if it is still on the park line.
    ComPtr<ISwitchboardCall> FindParkedCall(std::uint32_t number);
    std::uint32_t NewCallHubId();
    bool IsOverloaded();
    // The overload detector, through which a test injects late probes; null when none runs.
    COverloadDetector* OverloadDetector() { return detector_.get(); }
    // The line named by ParkLine.
    ComPtr<IWorkingObjectPool> ParkLine();
    // The line named by ConferenceOutAssistantLine (out) or ConferenceInAssistantLine.
    ComPtr<IWorkingObjectPool> ConferenceAssistantLine(bool out);
    // The agent of a special line; null before Load and after Unload.
    ComPtr<ISwitchboardSourceLineAgentInternal> SourceLineAgent(SpecialAgent which);
    // An ending call tells every agent, so that each notices the end of its special call.
    void SpecialCallGone(ISwitchboardCall* call);
    // The call is the special call of the music agent or of the second music agent.
    bool IsServedByMusicAgent(ISwitchboardCall* call);
    ComPtr<ILocationManager> LocationManager();
    // The resource manager the new call hubs take their switch hubs from.
    ComPtr<ISwitchboardResources> ResourceManager();
    ComPtr<IPropertyManager> PropertyManager();
    Platform::Sync::TimerQueue& TimerQueue() { return *timers_; }
    const std::u16string& CallerIdReplacement() const { return callerIdReplacement_; }
    std::int64_t TicksPerMillisecond() const;

    // A call's failed selection of a dynamic resource: the four reported classes are
    // written once until one of their kind is allocated again; any other class every time.
    void ReportAllocationFailure(const Platform::Bstr& lineName, const Platform::Bstr& resourceClass,
                                 const Platform::Bstr& reason);
    // A call's successful allocation re-arms the report of its class.
    void ReportAllocationSuccess(IResourceInfo* resource);

private:
    void ReadConfiguration(IConfigObjectReader* reader, PBXConfiguration& out);
    void ConnectLocator();
    void DisconnectLocator();
    void ReplayLocatorTo(const std::vector<std::u16string>& lineNames);
    void RebuildExternalLinesLocked();
    LineSnapshot SnapshotLocked() const;
    void InvalidConfigParam(const char16_t* property);
    void UnloadLocked();
    void CreateSourceLineAgents(const std::vector<ComPtr<IWorkingObjectPool>>& lines,
                                 ISwitchboardResources* resources);

    Platform::ServerLock serverLock_;
    CEngineEventSource eventSource_;
    std::unique_ptr<Platform::Sync::TimerQueue> timers_;
    std::shared_ptr<COverloadDetector> detector_;
    std::u16string callerIdReplacement_;

    CQueuedConnectionPoint<ISwitchboardEventNotification> events_{this};
    CQueuedConnectionPoint<ISwitchboardEventNotification2> events2_{this};

    std::mutex lock_; // the PBX lock
    ComPtr<ISwitchboardResources> resourceManager_;
    std::vector<ComPtr<IWorkingObjectPool>> specialLines_;

    // Taken alone: hubs reach the agents from under their own locks, and the lines' shut-down
    // ends calls that reach them too.
    std::mutex agentsLock_;
    std::vector<ComPtr<ISwitchboardSourceLineAgentInternal>> agents_;
    ComPtr<IWorkingObjectPool> assistantLines_[2]; // ConferenceInAssistantLine, ConferenceOutAssistantLine
    ComPtr<ILocationManager> locator_;
    ComPtr<Platform::IConnectionPoint> locatorPoint_;
    DWORD locatorCookie_ = 0;
    ComPtr<IPropertyManager> propertyManager_;
    LineRegistry lines_;
    std::vector<ComPtr<ISwitchboardLineInternal>> externalLines_;
    std::size_t externalCursor_ = 0;
    std::map<std::u16string, std::pair<Platform::Bstr, Platform::Bstr>> logons_;
    std::vector<Platform::GUID> parkTable_;

    std::mutex hubIdLock_;
    std::uint32_t lastHubId_ = 0;

    std::mutex reportLock_;
    std::uint32_t reported_ = 0;
};

} // namespace KELvo
