// What the call media cases share: a call on a test parent line whose resource groups come
// from a software resource provider loaded by the active object manager, on the virtual
// clock. The line runs the call's steps when the test says so, in posting order, so that a
// case decides what has happened before a selection answer or a timer expiry is handled.
//
// The provider is seen through a spy: it hands the call the software provider's resources
// wrapped in objects that write what the call asks of them ("GenerateStandardTone 1 2 7":
// resource 1, tone 2, cookie 7), and lets a case deliver a record to a group's sink as the
// provider would.
#pragma once
#include "Components/Switchboard/Engine/CallInternal.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"
#include "Components/Switchboard/tests/EngineCallTestLine.h"
#include "Components/Switchboard/tests/ResourcesSupport.h"
#include "Platform/Com/MediaFilter.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Testing::Media {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::ULONG;

// The software provider's pools: generator 1, detectors 2 to 4, players 5 and 6, recorder 7.
inline constexpr const char16_t* kPools =
    u"Generators=SignalGenerator:1;Detectors=SignalDetector:3;Players=StreamPlayer:2;Recorders=StreamRecorder:1";

// What the spy's resources were asked, shared by all of them.
class SpyLog {
public:
    void Add(std::string line)
    {
        std::lock_guard<std::mutex> g(lock_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> g(lock_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// One resource of the software provider as the call sees it; it answers the working
// interfaces its resource answers and writes each request before passing it on.
class CSpyResource final
    : public Platform::ComObject<CSpyResource, IResourceInfo, ISignalGenerator, ISignalDetector> {
public:
    static constexpr bool aggregatable = false;
    CSpyResource(IResourceInfo* inner, std::shared_ptr<SpyLog> log) : inner_(inner), log_(std::move(log))
    {
        inner_->get_ID(&id_);
    }
    ULONG Id() const { return id_; }

    // The stream player's and recorder's interfaces are the resource's own: what a media
    // stream does with them is not watched here.
    HRESULT QueryMore(Platform::REFIID riid, void** ppv) override
    {
        if (riid == IID_IStreamPlayer || riid == IID_IStreamRecorder || riid == Platform::IStreamFilterInfo::iid)
            return inner_->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }

    HRESULT get_ID(ULONG* ret) override { return inner_->get_ID(ret); }
    HRESULT get_Provider(IResourceProvider** ret) override { return inner_->get_Provider(ret); }
    HRESULT get_ResourceClass(Platform::GUID* ret) override { return inner_->get_ResourceClass(ret); }
    HRESULT get_ResourcePool(IResourcePool** ret) override { return inner_->get_ResourcePool(ret); }

    HRESULT Stop(CE_REASON reason) override
    {
        Note("Stop " + std::to_string(reason));
        return As<ISignalGenerator>()->Stop(reason);
    }
    HRESULT GenerateDigits(const Bstr& digits, ULONG tone, ULONG space, SGN_MODE mode, ULONG cookie) override
    {
        Note("GenerateDigits " + digits.Utf8() + " " + std::to_string(cookie));
        return As<ISignalGenerator>()->GenerateDigits(digits, tone, space, mode, cookie);
    }
    HRESULT GenerateStandardTone(SGN_STDTONE tone, ULONG cookie) override
    {
        Note("GenerateStandardTone " + std::to_string(tone) + " " + std::to_string(cookie));
        return As<ISignalGenerator>()->GenerateStandardTone(tone, cookie);
    }
    HRESULT GenerateCustomTones(ULONG count, const SGN_TONE* tones, ULONG cookie) override
    {
        Note("GenerateCustomTones " + std::to_string(count) + " " + std::to_string(cookie));
        return As<ISignalGenerator>()->GenerateCustomTones(count, tones, cookie);
    }
    HRESULT MonitorDigits(ULONG modes) override
    {
        Note("MonitorDigits " + std::to_string(modes));
        return As<ISignalDetector>()->MonitorDigits(modes);
    }
    HRESULT MonitorCustomTones(ULONG count, const SDT_TONE* tones) override
    {
        std::string line = "MonitorCustomTones " + std::to_string(count);
        for (ULONG i = 0; i < count; ++i)
            for (ULONG f = 0; f < tones[i].ulFrequenciesSize; ++f) line += " " + std::to_string(tones[i].arrFrequencies[f]);
        Note(line);
        return As<ISignalDetector>()->MonitorCustomTones(count, tones);
    }

protected:
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        Platform::IUnknown* probe = nullptr;
        if ((riid == IID_ISignalGenerator || riid == IID_ISignalDetector) &&
            Platform::FAILED(inner_->QueryInterface(riid, reinterpret_cast<void**>(&probe)))) {
            *ppv = nullptr;
            return Platform::E_NOINTERFACE;
        }
        if (probe) probe->Release();
        return ComObject::QueryInterface(riid, ppv);
    }

private:
    template <class I>
    ComPtr<I> As()
    {
        ComPtr<I> working;
        inner_->QueryInterface(I::iid, working.PutVoid());
        return working;
    }
    void Note(const std::string& what)
    {
        const auto space = what.find(' ');
        log_->Add(what.substr(0, space) + " " + std::to_string(id_) + (space == std::string::npos ? "" : what.substr(space)));
    }

    ComPtr<IResourceInfo> inner_;
    std::shared_ptr<SpyLog> log_;
    ULONG id_ = 0;
};

// The sink the software provider tells a group's events to: each resource becomes its spy
// (one per resource, so that identities hold) before the call's own sink hears of it.
class CSpySink final : public Platform::ComObject<CSpySink, IResourceEventNotification> {
public:
    static constexpr bool aggregatable = false;
    CSpySink(IResourceEventNotification* inner, std::shared_ptr<SpyLog> log) : inner_(inner), log_(std::move(log)) {}

    ComPtr<CSpyResource> Spy(IResourceInfo* resource)
    {
        if (!resource) return nullptr;
        ULONG id = 0;
        resource->get_ID(&id);
        std::lock_guard<std::mutex> g(lock_);
        auto& spy = spies_[id];
        if (!spy) spy = CSpyResource::Make(resource, log_);
        return spy;
    }
    ComPtr<CSpyResource> SpyOf(ULONG id)
    {
        std::lock_guard<std::mutex> g(lock_);
        return spies_.count(id) ? spies_[id] : nullptr;
    }

    HRESULT RemoteOnEvent(IResourceGroup* group, ULONG context, IResourceInfo* resource, ULONG timeStamp,
                          const Platform::Variant* record) override
    {
        ComPtr<CSpyResource> spy = Spy(resource);
        if (auto* selected = ResourceRecordAs<DResourceSelectionEvent>(*record)) {
            const Platform::Variant changed = MakeResourceRecord(
                DResourceSelectionEvent{selected->ulCookie, ComPtr<IResourceInfo>(Spy(selected->pResource.Get()).Get())});
            return inner_->RemoteOnEvent(group, context, spy.Get(), timeStamp, &changed);
        }
        return inner_->RemoteOnEvent(group, context, spy.Get(), timeStamp, record);
    }

private:
    ComPtr<IResourceEventNotification> inner_;
    std::shared_ptr<SpyLog> log_;
    std::mutex lock_;
    std::map<ULONG, ComPtr<CSpyResource>> spies_;
};

// The software provider behind its spy: groups are the provider's own, their sink the spy's.
class CSpyProvider final : public Platform::ComObject<CSpyProvider, IResourceProvider> {
public:
    static constexpr bool aggregatable = false;
    explicit CSpyProvider(IResourceProvider* inner) : inner_(inner) {}

    std::shared_ptr<SpyLog> Log() const { return log_; }
    // The sink of the latest group made.
    ComPtr<CSpySink> LastSink()
    {
        std::lock_guard<std::mutex> g(lock_);
        return sinks_.empty() ? nullptr : sinks_.back();
    }

    HRESULT get_Name(Bstr* ret) override { return inner_->get_Name(ret); }
    HRESULT EnumerateSResourceClasses(IEnumRSRCID** ret) override { return inner_->EnumerateSResourceClasses(ret); }
    HRESULT EnumerateDResourceClasses(IEnumRSRCID** ret) override { return inner_->EnumerateDResourceClasses(ret); }
    HRESULT EnumerateResourcePools(const Platform::GUID* c, IEnumResourcePool** ret) override
    {
        return inner_->EnumerateResourcePools(c, ret);
    }
    HRESULT FindResourcePool(const Bstr& name, const Platform::GUID* c, IResourcePool** ret) override
    {
        return inner_->FindResourcePool(name, c, ret);
    }
    HRESULT CreateGroup(IResourceEventNotification* sink, ULONG context, IResourceGroup** ret) override
    {
        auto spy = CSpySink::Make(sink, log_);
        {
            std::lock_guard<std::mutex> g(lock_);
            sinks_.push_back(spy);
        }
        return inner_->CreateGroup(spy.Get(), context, ret);
    }
    HRESULT get_MaxPartiesInSwitchHub(ULONG* ret) override { return inner_->get_MaxPartiesInSwitchHub(ret); }
    HRESULT CreateSwitchHub(ISwitchHub** ret) override { return inner_->CreateSwitchHub(ret); }
    HRESULT EnumerateSwitchHubs(IEnumSwitchHub** ret) override { return inner_->EnumerateSwitchHubs(ret); }

private:
    ComPtr<IResourceProvider> inner_;
    std::shared_ptr<SpyLog> log_ = std::make_shared<SpyLog>();
    std::mutex lock_;
    std::vector<ComPtr<CSpySink>> sinks_;
};

// The parent line of the calls: CCallTestLine's answers, with steps queued from any thread
// (the provider's and the timers' too) and the spy provider for the calls' groups.
class CMediaTestLine final : public ICallParentLine {
public:
    explicit CMediaTestLine(IResourceProvider* provider) : provider_(provider) {}

    CCallTestLine& Inner() { return *inner_; }
    std::shared_ptr<Testing::Gate> Gone() const { return inner_->Gone(); }
    void LetGo()
    {
        provider_ = nullptr;
        inner_->LetGo();
        inner_ = nullptr;
    }

    // Runs the queued steps, those queued meanwhile included; a failing step ends quietly.
    int RunSteps()
    {
        int n = 0;
        for (;;) {
            Step step;
            {
                std::lock_guard<std::mutex> g(lock_);
                if (steps_.empty()) return n;
                step = std::move(steps_.front());
                steps_.pop_front();
            }
            try {
                step.task->Run();
            } catch (const Platform::ComError&) {
            }
            if (step.fromElsewhere) ++answersRun_;
            ++n;
        }
    }
    // Runs steps until n more of those queued by other threads (the provider's answers, the
    // timers' expiries) have run; false when they did not come within the patience.
    bool RunAnswers(int n)
    {
        const int target = answersRun_ + n;
        for (;;) {
            RunSteps();
            if (answersRun_ >= target) return true;
            if (!WaitForSteps(1)) return false;
        }
    }
    // Waits until n steps are queued.
    bool WaitForSteps(std::size_t n)
    {
        std::unique_lock<std::mutex> g(lock_);
        return queued_.wait_for(g, Testing::kPatience, [&] { return steps_.size() >= n; });
    }
    std::size_t PendingSteps()
    {
        std::lock_guard<std::mutex> g(lock_);
        return steps_.size();
    }

    ISwitchboardLineInternal* LineObject() override { return inner_->LineObject(); }
    SwitchboardLineKind CallLineKind() override { return inner_->CallLineKind(); }
    void PostCallStep(std::unique_ptr<CTask> step) override
    {
        std::lock_guard<std::mutex> g(lock_);
        steps_.push_back(Step{std::move(step), std::this_thread::get_id() != owner_});
        queued_.notify_all();
    }
    CQueuedConnectionPoint<ISwitchboardLinePrivateEventNotification>& PrivateEventSource() override
    {
        return inner_->PrivateEventSource();
    }
    CLineCounterSlot& CounterSlot() override { return inner_->CounterSlot(); }
    void RemoveCall(ISwitchboardCallInternal* call, Platform::IUnknown* guard, CCR_STATE state) override
    {
        inner_->RemoveCall(call, guard, state);
    }
    bool CanHold(ISwitchboardCallInternal* call) override { return inner_->CanHold(call); }
    bool CanUnhold(ISwitchboardCallInternal* call) override { return inner_->CanUnhold(call); }
    ComPtr<IResourceProvider> CallResourceProvider() override { return provider_; }

private:
    ComPtr<CCallTestLine> inner_ = CCallTestLine::New(SwitchboardLineKind_Virtual);
    ComPtr<IResourceProvider> provider_;
    struct Step {
        std::unique_ptr<CTask> task;
        bool fromElsewhere = false;
    };
    const std::thread::id owner_ = std::this_thread::get_id();
    std::mutex lock_;
    std::condition_variable queued_;
    std::deque<Step> steps_;
    int answersRun_ = 0; // by the test's thread only
};

// Writes the media events of the line and of the calls as text lines:
//   "complete <reason> <cookie>", "digit <digit> <mode>", "selected <cookie> <resource id>",
//   "selection failed <cookie>", "resource event <resource id>", "disabled", "enabled", "idle".
class CMediaRecorder final
    : public Platform::ComObject<CMediaRecorder, ISwitchboardLinePrivateEventNotification,
                                 Platform::Via<ISwitchboardLineEventNotification, ISwitchboardLinePrivateEventNotification>,
                                 ISwitchboardCallResourceEventNotification> {
public:
    static constexpr bool aggregatable = false;
    using CallPtr = ISwitchboardCall*;

    // The lines once n more arrived since the last call (fewer when the patience ran out).
    std::vector<std::string> Take(int n = 0)
    {
        count_.WaitFor(taken_ + n);
        std::lock_guard<std::mutex> g(lock_);
        taken_ += static_cast<int>(lines_.size());
        return std::exchange(lines_, {});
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
    HRESULT OnCallCreated(CallPtr, const SwitchboardCallInfo*) override { return Platform::S_OK; }
    HRESULT OnCallDeleted(CallPtr, CCR_STATE) override { return Platform::S_OK; }
    HRESULT OnAppSpecificChanged(CallPtr, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnConnectedIDChanged(CallPtr, const Bstr&, const Bstr&) override { return Platform::S_OK; }
    HRESULT OnCallStateChanged(CallPtr, CCR_STATE, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnCallHubChanged(CallPtr, ISwitchboardCallHub*, std::int32_t, const Bstr&, const Bstr&) override
    {
        return Platform::S_OK;
    }
    HRESULT OnIsMuteChanged(CallPtr, Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnTreatmentChanged(CallPtr, SwitchboardCallTreatment) override { return Platform::S_OK; }
    HRESULT OnMonitorDigit(CallPtr, std::uint8_t digit, SDT_MODE mode, std::int32_t) override
    {
        return Add(std::string("digit ") + static_cast<char>(digit) + " " + std::to_string(mode));
    }
    HRESULT OnMonitorCustomTone(CallPtr, std::int32_t, std::int32_t) override { return Add("custom tone"); }
    HRESULT OnGenerateComplete(CallPtr, CE_REASON reason, std::int32_t cookie, std::int32_t) override
    {
        return Add("complete " + std::to_string(reason) + " " + std::to_string(cookie));
    }
    HRESULT OnMonitorMedia(CallPtr, SwitchboardMediaType, std::int32_t) override { return Add("media"); }

    HRESULT OnResourceSelected(CallPtr, std::int32_t cookie, Platform::IUnknown* resource) override
    {
        return Add("selected " + std::to_string(cookie) + " " + std::to_string(IdOf(resource)));
    }
    HRESULT OnResourceSelectionFailed(CallPtr, std::int32_t cookie) override
    {
        return Add("selection failed " + std::to_string(cookie));
    }
    HRESULT OnResourceEvent(CallPtr, Platform::IUnknown* resource, std::int32_t, const Platform::Variant* record) override
    {
        Platform::GUID type{};
        const bool typed = record && Platform::SUCCEEDED(ResourceRecordTypeOf(*record, &type));
        return Add("resource event " + std::to_string(IdOf(resource)) + (typed ? "" : " without record"));
    }
    HRESULT BeforeMediaDisabled(CallPtr) override { return Add("disabled"); }
    HRESULT AfterMediaEnabled(CallPtr) override { return Add("enabled"); }
    HRESULT OnIdle(CallPtr) override { return Add("idle"); }

private:
    static ULONG IdOf(Platform::IUnknown* resource)
    {
        ComPtr<IResourceInfo> info;
        ULONG id = 0;
        if (resource && Platform::SUCCEEDED(resource->QueryInterface(IID_IResourceInfo, info.PutVoid())))
            info->get_ID(&id);
        return id;
    }
    HRESULT Add(std::string line)
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            lines_.push_back(std::move(line));
        }
        count_.Add();
        return Platform::S_OK;
    }

    std::mutex lock_;
    std::vector<std::string> lines_;
    Testing::Counter count_;
    int taken_ = 0;
};

using Lines = std::vector<std::string>;

class CallMediaTest : public KELvo::Resources::Tests::ResourcesTest {
protected:
    void SetUp() override
    {
        SetModuleClock(&clock_);
        ResourcesTest::SetUp();
        ComPtr<IConfigConnection> writer = Connect();
        ComPtr<IConfigObject> provider = Child(Root(writer.Get()).Get(), u"Media", KELvo::Resources::Tests::kProviderProgId);
        Set(provider.Get(), u"Name", Platform::Variant(u"Media"));
        Set(provider.Get(), u"Pools", Platform::Variant(kPools));
        ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
        StartManager();
        software_ = Load<IResourceProvider>(u"Media");
        ASSERT_TRUE(software_);
        ASSERT_EQ(software_->QueryInterface(IID_ISoftwareProviderControl, control_.PutVoid()), Platform::S_OK);
        control_->SetClock(clock_);
        pbx_ = CVirtualPBX::Make();
        spy_ = CSpyProvider::Make(software_.Get());
        line_ = std::make_unique<CMediaTestLine>(spy_.Get());
        ASSERT_EQ(line_->PrivateEventSource().Advise(
                      static_cast<ISwitchboardLinePrivateEventNotification*>(recorder_.Get()), &lineCookie_),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        for (auto& call : calls_) call->Terminate(CCR_DISCONNECT_NORMAL, false, CCR_STATE_IDLE);
        calls_.clear();
        if (line_) {
            line_->RunSteps();
            line_->PrivateEventSource().Unadvise(lineCookie_);
            const auto gone = line_->Gone();
            line_->LetGo();
            EXPECT_TRUE(gone->Wait()) << "a call outlived the test";
            line_.reset();
        }
        spy_ = nullptr;
        pbx_ = nullptr;
        control_ = nullptr;
        software_ = nullptr;
        ResourcesTest::TearDown();
        SetModuleClock(nullptr);
    }

    // A call in the state on the line, with the recorder subscribed to its resource events.
    ComPtr<ISwitchboardCallInternal> NewCall(CCR_STATE state = CCR_STATE_CONNECTED)
    {
        SwitchboardCallInfo info;
        info.State = state;
        info.strThisID = Bstr(u"100");
        info.MediaType = SwitchboardMediaType_Audio;
        CallCreation creation;
        creation.engine = pbx_.Get();
        creation.line = line_.get();
        creation.guid = Bstr(Platform::GuidToString16(Platform::NewGuid()));
        creation.info = &info;
        ComPtr<ISwitchboardCallInternal> call = CreateSwitchboardCall(creation);
        ComPtr<Platform::IConnectionPointContainer> container;
        EXPECT_EQ(call->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_ISwitchboardCallResourceEventNotification, point.Put()),
                  Platform::S_OK);
        Platform::DWORD cookie = 0;
        EXPECT_EQ(point->Advise(static_cast<ISwitchboardCallResourceEventNotification*>(recorder_.Get()), &cookie),
                  Platform::S_OK);
        calls_.push_back(call);
        return call;
    }
    // Runs the queued steps, until `answers` steps queued by the provider or a timer ran too.
    void Run(int answers = 0) { ASSERT_TRUE(line_->RunAnswers(answers)) << "an answer never came"; }
    void SetReportSetting(std::uint32_t value)
    {
        namespace Reg = Platform::Registry;
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath(kEngineSettingsKey), key),
                  Reg::ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword("ReportResourceSelectionFailed", value), Reg::ERROR_SUCCESS);
    }
    // The engine's event-log entries since the last call, as "<id in hex> <inserts...>".
    Lines Written()
    {
        Lines out;
        for (const auto& e : events_->Entries()) {
            if (e.source != kEngineEventSource) continue;
            char id[16];
            std::snprintf(id, sizeof id, "%08X", e.id);
            std::string line = id;
            for (const auto& i : e.inserts) line += " " + i;
            out.push_back(line);
        }
        events_->Clear();
        return out;
    }

    Testing::VirtualClock clock_;
    Testing::FakeLocator locator_;
    ComPtr<CVirtualPBX> pbx_;
    ComPtr<IResourceProvider> software_;
    ComPtr<ISoftwareProviderControl> control_;
    ComPtr<CSpyProvider> spy_;
    std::unique_ptr<CMediaTestLine> line_;
    ComPtr<CMediaRecorder> recorder_ = CMediaRecorder::Make();
    std::vector<ComPtr<ISwitchboardCallInternal>> calls_;
    Platform::DWORD lineCookie_ = 0;
};

} // namespace Testing::Media
