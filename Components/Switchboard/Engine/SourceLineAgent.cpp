#include "Components/Switchboard/Engine/SourceLineAgent.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Components/Switchboard/Engine/CallHub.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Components/Switchboard/Model/SwitchboardMessages.h"
#include "Platform/Com/Object.h"
#include "Platform/EventLog/EventLog.h"

#include <mutex>

namespace KELvo {

namespace {

using Platform::Bstr;

// Three special calls in a row that ended within a second: the service is taken as broken.
constexpr std::uint32_t kQuickDropLimit = 3;
constexpr std::int32_t kQuickDropSeconds = 1;

void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
}

bool SameObject(IUnknown* a, IUnknown* b)
{
    if (!a || !b) return a == b;
    ComPtr<IUnknown> ia, ib;
    a->QueryInterface(Platform::IID_IUnknown, ia.PutVoid());
    b->QueryInterface(Platform::IID_IUnknown, ib.PutVoid());
    return ia.Get() == ib.Get();
}

class CSourceLineAgent final
    : public Platform::ComObject<CSourceLineAgent, ISwitchboardSourceLineAgentInternal> {
public:
    static constexpr bool aggregatable = false;

    CSourceLineAgent(CVirtualPBX* engine, IWorkingObjectPool* line, ISwitchboardResources* resources,
                      EngineCounter counter)
        : engine_(engine), line_(line), resources_(resources), counter_(counter)
    {
    }

    void Attach(IResourceGroup* group) override
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        IncrementCounter(counter_);
        if (listeners_++ == 0) {
            quickDrops_ = 0;
            PlaceLocked();
        }
        if (switchHub_) Check(switchHub_->AddParty(group, Platform::VARIANT_TRUE));
    }

    void Detach(IResourceGroup* group) override
    {
        ComPtr<ISwitchHub> released;
        {
            std::lock_guard<std::recursive_mutex> g(lock_);
            if (switchHub_) switchHub_->RemoveParty(group); // a refusal changes nothing here
            // A detach without its attach would drive the shared gauge below its truth.
            if (listeners_ == 0) return;
            DecrementCounter(counter_);
            if (--listeners_ != 0) return;
            if (ComPtr<ISwitchboardCall> call = TakeSpecialCall()) {
                ComPtr<IUnknown> guard; // keeps the call usable until it is told to go
                call->get_IdleGuard(guard.Put());
                call->Disconnect(CCR_DISCONNECT_NORMAL);
            }
            released = std::move(switchHub_);
        }
        // The agent made the switch hub and is its only user.
        if (released) released->Shutdown();
    }

    ComPtr<ISwitchboardCall> SpecialCall() override
    {
        std::lock_guard<std::mutex> g(callLock_);
        return specialCall_;
    }

    void CallGone(ISwitchboardCall* call) override
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (!call || !SameObject(call, SpecialCall().Get())) return;
        TakeSpecialCall();
        std::int32_t seconds = 0;
        call->get_Duration(&seconds);
        if (seconds > kQuickDropSeconds) {
            quickDrops_ = 0;
        } else if (++quickDrops_ >= kQuickDropLimit) {
            // No call is placed any more, so no further drop is reported until the agent
            // has gone idle and is attached again.
            if (ReadEngineSetting("ReportSpecialLineFail", 1) != 0)
                WriteEngineEvent(Platform::EventLog::CategoryGeneral, MSG_SWITCHBOARD_SPECIAL_LINE_FAILS,
                                 {LineName().Utf8()});
            return;
        }
        if (listeners_ > 0 && !SpecialCall()) PlaceLocked();
    }

    bool ServesLine(IWorkingObjectPool* line) override { return SameObject(line, line_.Get()); }

private:
    ComPtr<ISwitchboardCall> TakeSpecialCall()
    {
        std::lock_guard<std::mutex> g(callLock_);
        return std::move(specialCall_);
    }

    Bstr LineName()
    {
        Bstr name;
        ComPtr<ISwitchboardLine> line;
        if (line_ && Platform::SUCCEEDED(Orb::WorkingObjectPoolGet2(line_.Get(), IID_ISwitchboardLine, line.PutVoid())) &&
            line)
            line->get_Name(&name);
        return name;
    }

    // A call offered to the special line in a hub of the agent's own switch hub, so that
    // the listeners already in it hear each new special call. The agent makes that switch
    // hub and shuts it down itself; the hubs over it leave it running when they go idle.
    void PlaceLocked()
    {
        if (!engine_) ThrowComError(Platform::E_UNEXPECTED);
        if (!switchHub_) {
            if (!resources_) ThrowComError(Platform::E_UNEXPECTED);
            ComPtr<ISwitchHub> created;
            Check(resources_->CreateSwitchHub(created.Put()));
            switchHub_ = created;
        }
        ComPtr<ISwitchboardCallHubInternal> hub = CreateCallHubOver(engine_, switchHub_.Get(), false);
        ComPtr<ISwitchboardCall> call;
        try {
            call = OfferTo(hub.Get());
        } catch (const ComError&) {
            // A hub goes idle only when its last member leaves, and its idle guard holds it
            // (and the virtual PBX) until then: one that never got a member, because the
            // special line has stopped or refused the offer, must be let go here.
            try {
                hub->IdleIfEmpty();
            } catch (const ComError&) {
                // The offer's failure is the one to report.
            }
            throw;
        }
        std::lock_guard<std::mutex> g(callLock_);
        specialCall_ = call;
    }

    // The offer itself, under the special line's lock object: the line makes its call in
    // the hub.
    ComPtr<ISwitchboardCall> OfferTo(ISwitchboardCallHubInternal* hub)
    {
        ComPtr<ISwitchboardLineInternal> line;
        Check(Orb::WorkingObjectPoolGet2(line_.Get(), IID_ISwitchboardLineInternal, line.PutVoid()));
        if (!line) ThrowComError(Platform::E_UNEXPECTED);
        ComPtr<ISwitchboardLineLock> lockable;
        Check(line->QueryInterface(IID_ISwitchboardLineLock, lockable.PutVoid()));
        ComPtr<IUnknown> lock;
        Check(lockable->GetLock(lock.Put()));
        SwitchboardCallInfo info{};
        info.State = CCR_STATE_UNKNOWN;
        info.lOperations = -1;
        info.MediaType = SwitchboardMediaType_Audio;
        info.Treatment = SwitchboardCallTreatment_Music;
        info.lOrigin = SwitchboardCallOrigin_Incoming;
        ComPtr<ISwitchboardCall> call;
        Check(line->OfferCall(lock.Get(), static_cast<ISwitchboardCallHub*>(hub), &info, Bstr(), call.Put()));
        return call;
    }

    CVirtualPBX* const engine_;
    const ComPtr<IWorkingObjectPool> line_;
    // Its own reference: the PBX lock that guards the PBX's is held while lines shut down.
    const ComPtr<ISwitchboardResources> resources_;
    const EngineCounter counter_;
    std::recursive_mutex lock_; // the agent lock
    std::uint32_t listeners_ = 0;
    std::uint32_t quickDrops_ = 0;
    ComPtr<ISwitchHub> switchHub_;
    std::mutex callLock_; // guards specialCall_ alone
    ComPtr<ISwitchboardCall> specialCall_;
};

} // namespace

ComPtr<ISwitchboardSourceLineAgentInternal> CreateSourceLineAgent(CVirtualPBX* engine, IWorkingObjectPool* line,
                                                                    ISwitchboardResources* resources,
                                                                    EngineCounter counter)
{
    return ComPtr<ISwitchboardSourceLineAgentInternal>(
        CSourceLineAgent::Make(engine, line, resources, counter).Get());
}

} // namespace KELvo
