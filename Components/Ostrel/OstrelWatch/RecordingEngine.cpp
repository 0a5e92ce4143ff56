#include "Components/Ostrel/OstrelWatch/RecordingEngine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Ostrel/OstrelWatch/CallData.h"
#include "Components/Ostrel/OstrelWatch/CallHubTracker.h"
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"
#include "Components/Ostrel/OstrelWatch/RecordingWriter.h"
#include "Components/Ostrel/OstrelWatch/RecordingFiles.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"

#include <string>

namespace KELvo::Ostrel {

namespace Reg = Platform::Registry;
using Platform::HRESULT;

namespace {

constexpr Platform::DWORD kAnyServer = 23;
constexpr char kMaxAttempts[] = "MaxRecordingAttempts";
constexpr char kRetryTimeout[] = "RepeatRecordingAttemptTimeout";
constexpr std::uint32_t kDefaultMaxAttempts = 3;
constexpr std::uint32_t kDefaultRetryTimeout = 300;

template <class T>
std::shared_ptr<T> AcquireShared(std::mutex& lock, std::weak_ptr<T>& current)
{
    std::lock_guard guard(lock);
    if (auto existing = current.lock()) return existing;
    auto made = std::make_shared<T>();
    current = made;
    return made;
}

bool StartsWith(std::u16string_view name, std::u16string_view prefix)
{
    return name.substr(0, prefix.size()) == prefix;
}

// The counter of a watched line, -1 for none.
int CounterOf(std::int32_t kind, std::u16string_view name)
{
    switch (kind) {
    case 0: return static_cast<int>(StartsWith(name, u"Proxy") ? Counter::ProxyLines : Counter::InternalLines);
    case 1: return static_cast<int>(Counter::ExternalLines);
    case 2: return static_cast<int>(Counter::VirtualLines);
    default: return -1;
    }
}

std::uint32_t ReadSetting(const Reg::Key& key, const char* name, std::uint32_t def)
{
    std::uint32_t value = 0;
    return key.QueryDword(name, value) == 0 ? value : def;
}

} // namespace

std::shared_ptr<CRecordingDbWriter> AcquireRecordingDbWriter()
{
    static std::mutex lock;
    static std::weak_ptr<CRecordingDbWriter> writer;
    return AcquireShared(lock, writer);
}

std::shared_ptr<CTrackedHubs> CTrackedHubs::Acquire()
{
    static std::mutex lock;
    static std::weak_ptr<CTrackedHubs> hubs;
    return AcquireShared(lock, hubs);
}

bool CTrackedHubs::Add(std::int32_t id)
{
    std::lock_guard guard(lock_);
    return ids_.insert(id).second;
}

void CTrackedHubs::Remove(std::int32_t id)
{
    std::lock_guard guard(lock_);
    ids_.erase(id);
}

bool IsWatchedLine(std::int32_t kind, std::u16string_view name)
{
    if (kind == 0 || kind == 1) return true;
    return StartsWith(name, u"SystemAttendant") || StartsWith(name, u"DialAssistant") ||
           StartsWith(name, u"OutboundCampaign");
}

// The engine's subscription to every watched line: only OnCallCreated does anything.
class CRecordingEngine::CLineSink final
    : public Platform::ComObject<CLineSink, ISwitchboardLinePrivateEventNotification,
                                 Platform::Via<ISwitchboardLineEventNotification, ISwitchboardLinePrivateEventNotification>> {
public:
    explicit CLineSink(CRecordingEngine* engine) : engine_(engine) {}
    // Called by the engine's destructor; events queued before then find no engine.
    void Forget()
    {
        std::lock_guard guard(lock_);
        engine_ = nullptr;
    }

    HRESULT OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info) override
    {
        ComPtr<CRecordingEngine> engine;
        {
            std::lock_guard guard(lock_);
            if (!engine_ || !engine_->TryAddRef()) return Platform::S_OK;
            engine = ComPtr<CRecordingEngine>::Attach(engine_);
        }
        return Platform::ComBoundary([&] {
            engine->OnCallCreated(call, info);
            return Platform::S_OK;
        });
    }
    HRESULT OnShutdown() override { return Platform::S_OK; }
    HRESULT OnRingModeChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnStateChanged(SwitchboardLineState) override { return Platform::S_OK; }
    HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnInitSwitchboardLine(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL,
                                  Platform::VARIANT_BOOL) override
    {
        return Platform::S_OK;
    }
    HRESULT OnInitSwitchboardLinePrivate(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL,
                                         Platform::VARIANT_BOOL, Platform::VARIANT_BOOL) override
    {
        return Platform::S_OK;
    }
    HRESULT OnConfigurationChanged(const Bstr&, const Bstr&) override { return Platform::S_OK; }
    HRESULT OnForwardInfoChanged(ISwitchboardForwardInfo*) override { return Platform::S_OK; }
    HRESULT OnMessageWaitingChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnCallDeleted(ISwitchboardCall*, CCR_STATE) override { return Platform::S_OK; }
    HRESULT OnAppSpecificChanged(ISwitchboardCall*, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnConnectedIDChanged(ISwitchboardCall*, const Bstr&, const Bstr&) override { return Platform::S_OK; }
    HRESULT OnCallStateChanged(ISwitchboardCall*, CCR_STATE, std::int32_t) override { return Platform::S_OK; }
    // The PBX puts a call into its hub after the call was created: a hub joined later is
    // taken as one the call was created with.
    HRESULT OnCallHubChanged(ISwitchboardCall* call, ISwitchboardCallHub* hub, std::int32_t, const Bstr&,
                             const Bstr&) override
    {
        if (!hub) return Platform::S_OK;
        SwitchboardCallInfo info;
        info.pCallHub = ComPtr<ISwitchboardCallHub>(hub);
        return OnCallCreated(call, &info);
    }
    HRESULT OnIsMuteChanged(ISwitchboardCall*, Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnTreatmentChanged(ISwitchboardCall*, SwitchboardCallTreatment) override { return Platform::S_OK; }
    HRESULT OnMonitorDigit(ISwitchboardCall*, std::uint8_t, SDT_MODE, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnMonitorCustomTone(ISwitchboardCall*, std::int32_t, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnGenerateComplete(ISwitchboardCall*, CE_REASON, std::int32_t, std::int32_t) override
    {
        return Platform::S_OK;
    }
    HRESULT OnMonitorMedia(ISwitchboardCall*, SwitchboardMediaType, std::int32_t) override { return Platform::S_OK; }

private:
    std::mutex lock_;
    CRecordingEngine* engine_;
};

CRecordingEngine::CRecordingEngine()
    : allowed_(std::make_shared<RuleSet>()), denied_(std::make_shared<RuleSet>()),
      trackedHubs_(CTrackedHubs::Acquire()), sink_(CLineSink::Make(this))
{
    const Reg::Key hklm = Reg::Key::Root(Reg::RootKey::LocalMachine);
    Reg::Key writable;
    if (hklm.Create(kOstrelKeyPath, writable) == 0) {
        std::uint32_t ignored = 0;
        writable.QueryOrCreateDword(kMaxAttempts, kDefaultMaxAttempts, ignored);
        writable.QueryOrCreateDword(kRetryTimeout, kDefaultRetryTimeout, ignored);
        writable.Close();
    }
    hklm.Open(kOstrelKeyPath, retrySettings_, Reg::KEY_READ);
}

CRecordingEngine::~CRecordingEngine() { sink_->Forget(); }

void CRecordingEngine::Configure(const EngineConfiguration& configuration)
{
    std::lock_guard guard(lock_);
    if (CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, kAnyServer, Acd::IACDConnection::iid,
                         distributor_.PutVoid()) < 0)
        distributor_ = nullptr; // the distributor is optional
    locator_ = configuration.locator;
    Stop();
    writer_ = AcquireRecordingDbWriter();
    writer_->StartWriter(Owner());
    mediaFormat_ = configuration.mediaFormat;
    auto random = std::make_shared<CRuleRandom>(configuration.seed ? *configuration.seed : ModuleTickCount());
    allowed_ = std::make_shared<RuleSet>(SplitRules(ParseRules(configuration.allowed, random)));
    denied_ = std::make_shared<RuleSet>(SplitRules(ParseRules(configuration.denied, random)));
    callDataTemplate_ = MakeCallDataTemplate(mediaFormat_);
    recorderAddress_ = configuration.recorderAddress;
    state_ = 2;
    ComPtr<ISwitchboardLines> lines;
    CheckComResult(configuration.pbx->get_Lines(lines.Put()));
    std::int32_t count = 0;
    CheckComResult(lines->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ISwitchboardLine> line;
        CheckComResult(lines->get_Item(i, line.Put()));
        AttachLine(line.Get());
    }
}

void CRecordingEngine::Stop()
{
    std::lock_guard guard(lock_);
    if (state_ == 1) return;
    state_ = 1;
    while (!lines_.empty()) Detach(lines_.begin()->first);
    // The writer keeps its owner for the work it is given; a stopped engine gives none.
    if (writer_) writer_->StopWriter(Owner());
}

void CRecordingEngine::AttachLine(ISwitchboardLine* line)
{
    if (!line) return;
    Bstr name;
    SwitchboardLineKind kind{};
    CheckComResult(line->get_Name(&name));
    CheckComResult(line->get_Kind(&kind));
    std::lock_guard guard(lock_);
    ComPtr<Platform::IUnknown> key;
    CheckComResult(line->QueryInterface(Platform::IID_IUnknown, key.PutVoid()));
    if (state_ != 2 || !IsWatchedLine(kind, name.View()) || lines_.count(key.Get())) return;
    Attached attached;
    CheckComResult(line->QueryInterface(Platform::IConnectionPointContainer::iid, attached.container.PutVoid()));
    attached.cookie = AdviseConnectionPoint(attached.container.Get(), ISwitchboardLinePrivateEventNotification::iid,
                                            static_cast<ISwitchboardLinePrivateEventNotification*>(sink_.Get()));
    attached.counter = CounterOf(kind, name.View());
    if (attached.counter >= 0) OstrelCounters().Increment(static_cast<Counter>(attached.counter));
    // The map holds the line's identity through the container it keeps.
    lines_.emplace(key.Get(), std::move(attached));
}

void CRecordingEngine::DetachLine(ISwitchboardLine* line)
{
    if (!line) return;
    ComPtr<Platform::IUnknown> key;
    CheckComResult(line->QueryInterface(Platform::IID_IUnknown, key.PutVoid()));
    std::lock_guard guard(lock_);
    if (lines_.count(key.Get())) Detach(key.Get());
}

void CRecordingEngine::Detach(Platform::IUnknown* key)
{
    auto it = lines_.find(key);
    Attached attached = std::move(it->second);
    lines_.erase(it);
    if (attached.counter >= 0) OstrelCounters().Decrement(static_cast<Counter>(attached.counter));
    try {
        UnadviseConnectionPoint(attached.container.Get(), ISwitchboardLinePrivateEventNotification::iid,
                                attached.cookie);
    } catch (const Platform::ComError&) {
        // A line already gone has no subscription left to end.
    }
}

void CRecordingEngine::OnCallCreated(ISwitchboardCall*, const SwitchboardCallInfo* info)
{
    if (!info || !info->pCallHub) return;
    ISwitchboardCallHub* hub = info->pCallHub.Get();
    std::lock_guard guard(lock_);
    if (state_ != 2) return;
    std::int32_t id = 0;
    CheckComResult(hub->get_ID(&id));
    if (!trackedHubs_->Add(id)) return;
    try {
        auto tracker = CCallHubTracker::Make(*this, allowed_, denied_, id);
        tracker->Start(hub);
    } catch (...) {
        trackedHubs_->Remove(id);
        throw;
    }
}

std::size_t CRecordingEngine::TrackedHubCount()
{
    std::lock_guard guard(lock_);
    return hubs_.size();
}

void CRecordingEngine::RegisterHub(ISwitchboardCallHub* hub, CCallHubTracker* tracker)
{
    ComPtr<Platform::IUnknown> key;
    CheckComResult(hub->QueryInterface(Platform::IID_IUnknown, key.PutVoid()));
    std::lock_guard guard(lock_);
    if (hubs_.emplace(key.Get(), ComPtr<CCallHubTracker>(tracker)).second)
        OstrelCounters().Increment(Counter::TrackedHubs);
}

void CRecordingEngine::UnregisterHub(ISwitchboardCallHub* hub)
{
    ComPtr<Platform::IUnknown> key;
    CheckComResult(hub->QueryInterface(Platform::IID_IUnknown, key.PutVoid()));
    ComPtr<CCallHubTracker> released; // after the lock
    std::lock_guard guard(lock_);
    auto it = hubs_.find(key.Get());
    if (it == hubs_.end()) return;
    released = std::move(it->second);
    hubs_.erase(it);
    OstrelCounters().Decrement(Counter::TrackedHubs);
    std::int32_t id = 0;
    CheckComResult(hub->get_ID(&id));
    trackedHubs_->Remove(id);
}

Bstr CRecordingEngine::GetRecorderAddress()
{
    std::lock_guard guard(lock_);
    return recorderAddress_;
}

void CRecordingEngine::GetLineOwner(const Bstr& lineId, Bstr& ownerId, Bstr& ownerName)
{
    ownerId = Bstr();
    ownerName = Bstr();
    if (!locator_) return;
    LmLineInfo line;
    if (locator_->_GetLineInfo(lineId, 16, &line) < 0 || line.strCurrentOwner.View().empty()) return;
    ownerId = line.strCurrentOwner;
    LmUserInfo user;
    if (locator_->_GetUserInfo(ownerId, 1024, &user) >= 0) ownerName = user.strDisplayName;
}

void CRecordingEngine::PrepareRecording(double startTime, std::int32_t hubId, Bstr& callData, std::string& fileName)
{
    std::lock_guard guard(lock_);
    if (const HRESULT hr = writer_->Storage().MakeRecordingFileName(startTime, hubId, fileName); hr < 0)
        ThrowComError(hr);
    callData = FillCallData(callDataTemplate_, fileName);
}

void CRecordingEngine::SaveConversation(const ConversationRecord& conversation)
{
    if (conversation.segments.empty()) return;
    std::lock_guard guard(lock_);
    writer_->StoreConversation(conversation);
}

bool CRecordingEngine::CanRetry(std::int32_t attempt, std::int32_t hubId, std::uint32_t& delayMs)
{
    delayMs = 0;
    if (static_cast<std::uint32_t>(attempt) < ReadSetting(retrySettings_, kMaxAttempts, kDefaultMaxAttempts)) {
        delayMs = ReadSetting(retrySettings_, kRetryTimeout, kDefaultRetryTimeout);
        return true;
    }
    Platform::EventLog::ReportEvent(kOstrelEventSource, kEngineEventCategory, kEventRecorderFailed,
                                    {std::to_string(hubId)});
    return false;
}

} // namespace KELvo::Ostrel
