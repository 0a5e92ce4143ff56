// What the hub media, music and tone cases share: the scenario's virtual PBX (its special
// lines on the software provider, each with a service that answers its calls), and member
// calls of a chosen line kind on a test parent line whose resource groups come from that
// provider, joined to hubs of the PBX. A case reads how each member sits in the switch
// hubs (talking or listening) from the software provider's hubs themselves.
#pragma once
#include "Components/Switchboard/Engine/CallHub.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/SourceLineAgent.h"
#include "Components/Switchboard/tests/EngineCallTestLine.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Switchboard/Model/SwitchboardMessages.h"
#include "Platform/Com/Guid.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/SwitchboardScenario/SourceLineService.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Testing::HubMedia {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;

// The special lines of the scenario, in its order.
inline constexpr const char16_t* kSpecialLines[] = {
    u"MusicLine", u"MusicLine2", u"DisconnectionLine", u"ErrorLine", u"RingbackLine",
    u"ConferenceInAssistantLine", u"ConferenceOutAssistantLine",
};
enum Special { Music, Music2, Disconnection, Error, Ringback, ConferenceIn, ConferenceOut, SpecialCount };

// The parent line of the member calls: a test line of the kind, whose calls take their
// groups from the provider and whose posted steps run when the case says so. Steps may be
// posted from any thread.
class CMemberLine final : public ICallParentLine {
public:
    CMemberLine(SwitchboardLineKind kind, IResourceProvider* provider)
        : inner_(CCallTestLine::New(kind)), provider_(provider)
    {
    }
    void RunSteps()
    {
        std::lock_guard<std::recursive_mutex> g(stepsLock_);
        inner_->RunSteps();
    }
    std::shared_ptr<Testing::Gate> Gone() const { return inner_->Gone(); }
    void LetGo()
    {
        provider_ = nullptr;
        inner_->LetGo();
        inner_ = nullptr;
    }

    ISwitchboardLineInternal* LineObject() override { return inner_->LineObject(); }
    SwitchboardLineKind CallLineKind() override { return inner_->CallLineKind(); }
    void PostCallStep(std::unique_ptr<CTask> step) override
    {
        std::lock_guard<std::recursive_mutex> g(stepsLock_);
        inner_->PostCallStep(std::move(step));
    }
    CQueuedConnectionPoint<ISwitchboardLinePrivateEventNotification>& PrivateEventSource() override
    {
        return inner_->PrivateEventSource();
    }
    CLineCounterSlot& CounterSlot() override { return inner_->CounterSlot(); }
    void RemoveCall(ISwitchboardCallInternal* call, Platform::IUnknown* guard, CCR_STATE state) override
    {
        std::lock_guard<std::recursive_mutex> g(stepsLock_); // the inner line's journal
        inner_->RemoveCall(call, guard, state);
    }
    ComPtr<IResourceProvider> CallResourceProvider() override { return provider_; }

private:
    ComPtr<CCallTestLine> inner_;
    ComPtr<IResourceProvider> provider_;
    std::recursive_mutex stepsLock_; // a running step may post the next
};

class HubMediaTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        Platform::EventLog::AddSink(events_);
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        scenario_->Load();
        ASSERT_EQ(scenario_->ProviderControl().QueryInterface(IID_IResourceProvider, provider_.PutVoid()),
                  Platform::S_OK);
        for (int i = 0; i < SpecialCount; ++i) {
            ComPtr<ISwitchboardLine> line;
            ASSERT_EQ(scenario_->Pbx().FindLineByName(Bstr(kSpecialLines[i]), line.Put()), Platform::S_OK);
            ComPtr<ISwitchboardPrivateLine> privateLine;
            ASSERT_EQ(line->QueryInterface(IID_ISwitchboardPrivateLine, privateLine.PutVoid()), Platform::S_OK);
            services_[i]->Subscribe(privateLine.Get());
        }
        internal_ = std::make_unique<CMemberLine>(SwitchboardLineKind_Internal, provider_.Get());
        virtual_ = std::make_unique<CMemberLine>(SwitchboardLineKind_Virtual, provider_.Get());
    }

    void TearDown() override
    {
        for (auto& call : calls_) call->Terminate(CCR_DISCONNECT_NORMAL, false, CCR_STATE_IDLE);
        calls_.clear();
        hubs_.clear();
        for (auto* line : {internal_.get(), virtual_.get()}) {
            line->RunSteps();
            const auto gone = line->Gone();
            line->LetGo();
            EXPECT_TRUE(gone->Wait()) << "a member call outlived the test";
        }
        for (auto& service : services_) service->Unsubscribe();
        provider_ = nullptr;
        scenario_.reset();
        Platform::EventLog::RemoveSink(events_);
        Testing::TempStateRootTest::TearDown();
    }

    // A new hub of the PBX over a new switch hub of its resource manager.
    ComPtr<ISwitchboardCallHubInternal> NewHub()
    {
        ComPtr<ISwitchboardCallHub> hub = CreateSwitchboardCallHub(&scenario_->Pbx());
        ComPtr<ISwitchboardCallHubInternal> internal;
        EXPECT_EQ(hub->QueryInterface(IID_ISwitchboardCallHubInternal, internal.PutVoid()), Platform::S_OK);
        hubs_.push_back(internal);
        return internal;
    }

    // A connected member call named by its ThisID, joined to the hub.
    ISwitchboardCallInternal* Join(ISwitchboardCallHubInternal* hub, const char16_t* name, bool onVirtualLine = false,
                                   SwitchboardCallTreatment treatment = SwitchboardCallTreatment_Music)
    {
        ISwitchboardCallInternal* call = NewCall(hub, name, onVirtualLine, treatment);
        JoinNow(hub, call);
        return call;
    }
    // The call joins the hub it was made for (from any thread).
    static void JoinNow(ISwitchboardCallHubInternal* hub, ISwitchboardCallInternal* call)
    {
        std::int32_t id = 0;
        hub->get_ID(&id);
        ComPtr<Platform::IUnknown> guard;
        hub->get_IdleGuard(guard.Put());
        call->JoinHub(hub, id, guard.Get());
    }
    // A connected call made for the hub, not yet joined to it.
    ISwitchboardCallInternal* NewCall(ISwitchboardCallHubInternal* hub, const char16_t* name, bool onVirtualLine = false,
                                      SwitchboardCallTreatment treatment = SwitchboardCallTreatment_Music)
    {
        SwitchboardCallInfo info;
        info.State = CCR_STATE_CONNECTED;
        info.strThisID = Bstr(name);
        info.MediaType = SwitchboardMediaType_Audio;
        info.Treatment = treatment;
        CallCreation creation;
        creation.engine = &scenario_->Pbx();
        creation.line = onVirtualLine ? virtual_.get() : internal_.get();
        creation.guid = Bstr(Platform::GuidToString16(Platform::NewGuid()));
        creation.hub = hub;
        std::int32_t id = 0;
        hub->get_ID(&id);
        creation.hubId = id;
        creation.info = &info;
        ComPtr<ISwitchboardCallInternal> call = CreateSwitchboardCall(creation);
        names_[call->GetResourceGroup().Get()] = Bstr(name).Utf8();
        calls_.push_back(call);
        return call.Get();
    }

    // Runs the member calls' posted steps.
    void RunSteps()
    {
        internal_->RunSteps();
        virtual_->RunSteps();
    }

    // How the members and special calls sit in a switch hub: "<name> talks" or
    // "<name> listens", sorted; a special call shows as the name of its line.
    std::vector<std::string> Mixer(ISwitchHub* switchHub)
    {
        std::vector<std::string> out;
        if (!switchHub) return out;
        ComPtr<IEnumResourceGroup> e;
        EXPECT_EQ(switchHub->EnumerateParties(e.Put()), Platform::S_OK);
        for (;;) {
            IResourceGroup* group = nullptr;
            Platform::ULONG fetched = 0;
            if (e->Next(1, &group, &fetched) != Platform::S_OK || fetched == 0) break;
            ComPtr<IResourceGroup> held = ComPtr<IResourceGroup>::Attach(group);
            Platform::VARIANT_BOOL monitor = Platform::VARIANT_FALSE;
            held->get_IsMonitor(&monitor);
            auto name = names_.find(group);
            out.push_back((name != names_.end() ? name->second : SpecialName(group)) +
                          (monitor ? " listens" : " talks"));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> Mixer(ISwitchboardCallHubInternal* hub) { return Mixer(hub->GetSwitchHub().Get()); }

    // The switch hub of an agent's special call (where its listeners are), or null.
    ComPtr<ISwitchHub> AgentSwitchHub(SpecialAgent which)
    {
        ComPtr<ISwitchboardSourceLineAgentInternal> agent = scenario_->Pbx().SourceLineAgent(which);
        ComPtr<ISwitchboardCall> call = agent ? agent->SpecialCall() : nullptr;
        if (!call) return nullptr;
        ComPtr<ISwitchboardCallHubInternal> hub;
        ComPtr<Platform::IUnknown> guard;
        static_cast<ISwitchboardCallInternal*>(call.Get())->GetCallHub(&hub, &guard);
        return hub ? hub->GetSwitchHub() : nullptr;
    }

    static CCR_STATE State(ISwitchboardCall* call)
    {
        CCR_STATE state = CCR_STATE_UNKNOWN;
        call->get_State(&state);
        return state;
    }

    void SetEngineSetting(const char* name, std::uint32_t value)
    {
        namespace Reg = Platform::Registry;
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath(kEngineSettingsKey), key),
                  Reg::ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword(name, value), Reg::ERROR_SUCCESS);
    }

    // The engine's event-log entries of the id, as their inserts joined by spaces.
    std::vector<std::string> Written(std::uint32_t id)
    {
        std::vector<std::string> out;
        for (const auto& e : events_->Entries()) {
            if (e.source != kEngineEventSource || e.id != id) continue;
            std::string line;
            for (const auto& i : e.inserts) line += (line.empty() ? "" : " ") + i;
            out.push_back(line);
        }
        return out;
    }

    CSourceLineService& Service(Special which) { return *services_[which]; }
    Testing::SwitchboardScenario& Scenario() { return *scenario_; }

private:
    std::string SpecialName(IResourceGroup* group)
    {
        for (int i = 0; i < SpecialCount; ++i)
            for (const auto& call : services_[i]->Current())
                if (static_cast<ISwitchboardCallInternal*>(call.Get())->GetResourceGroup().Get() == group)
                    return Bstr(kSpecialLines[i]).Utf8();
        return "?";
    }

    std::shared_ptr<Platform::EventLog::MemorySink> events_ = std::make_shared<Platform::EventLog::MemorySink>();
    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<IResourceProvider> provider_;
    ComPtr<CSourceLineService> services_[SpecialCount] = {
        CSourceLineService::Make(), CSourceLineService::Make(), CSourceLineService::Make(),
        CSourceLineService::Make(), CSourceLineService::Make(), CSourceLineService::Make(),
        CSourceLineService::Make()};
    std::unique_ptr<CMemberLine> internal_, virtual_;
    std::vector<ComPtr<ISwitchboardCallHubInternal>> hubs_;
    std::vector<ComPtr<ISwitchboardCallInternal>> calls_;
    std::map<IResourceGroup*, std::string> names_;
};

} // namespace Testing::HubMedia
