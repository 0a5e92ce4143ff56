// The play-voice-mail block: runs on the call the relay placed from the player line. It
// finds the voice request named by its parameters, waits for an agent's call to join the
// call's hub, attaches itself to the request's distribution to that agent as its control,
// and runs the configured playing block once per play signal: the first agent joining gives
// the first, a replay (a control digit on the phone or a desktop) the others. At the end it
// may run a post-processing block, takes its controls off the distributions and closes the
// request when it is a "VoiceMail" or "PromptPlayer" one.
//
// Locks: the playback state's lock is the working object's lock: it guards the request, the
// agents seen, the control links, the file name and the stop event of the play under way;
// the distributor is called under it (the links are set and removed with it held), and so is
// the post-processing block. The play and stop signals have their own lock, taken alone.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/PlaybackControl.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/ServiceBlocks/CallControl.h"

#include <map>

namespace KELvo::Acd::VoiceMail {

using namespace KELvo::ServiceBlocks;

class CPlayVoiceMail;
class CPlayVoiceMailRun final
    : public CWorkingObject<CPlayVoiceMailRun, CPlayVoiceMail, ITAPIDigitSink, CPlaybackControlPart, CConsultCallPart,
                            ISwitchboardCallHubEventNotification, CPlaybackPointsPart> {
public:
    explicit CPlayVoiceMailRun(CPlayVoiceMail* block);
    ~CPlayVoiceMailRun();
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);

    // The scenario's stop: ends the play under way and the run.
    HRESULT OnEvent(Platform::VARIANT_BOOL) override;
    HRESULT OnDigit(std::uint8_t digit, Platform::VARIANT_BOOL* handled) override;

    HRESULT OnCallAdded(ISwitchboardCallHub*, ISwitchboardCall* call, const SwitchboardCallInfo*) override;
    HRESULT OnCallStateChanged(ISwitchboardCallHub*, ISwitchboardCall*, CCR_STATE) override { return Platform::S_OK; }
    HRESULT OnCallRemoved(ISwitchboardCallHub*, ISwitchboardCall* call) override;
    HRESULT OnIdle(ISwitchboardCallHub*) override { return Platform::S_OK; }
    HRESULT OnDataChanged(ISwitchboardCallHub*, const Bstr&) override { return Platform::S_OK; }

    void OnDeactivate();

protected:
    CPlaybackState& Playback() override { return playback_; }

private:
    // The distribution obtained for one agent's call and the control attached to it.
    struct ControlLink {
        ComPtr<Platform::IUnknown> call;
        ComPtr<IACDDistribution> distribution;
        ComPtr<Platform::IUnknown> control;
    };
    // Ends the play under way and the run (the lock not held).
    void Stop();
    // The agent session behind a call, or none (a virtual line, a line nobody owns, an
    // owner who is no agent).
    ComPtr<IACDAgentSession> AgentOf(ISwitchboardCall* call);
    void RemoveLink(std::map<Platform::IUnknown*, ControlLink>::iterator link);
    // The end of a run, the lock held; never raises.
    void EndOfRun();
    void RunAfterPlay();

    CPlaybackState playback_;
    bool finishRequested_ = false, afterPlay_ = false, consultative_ = false, closeAtEnd_ = false;
    // Set by the stop under the lock: a play whose stop event is made after it is ended at once.
    bool stopping_ = false;
    double startTime_ = 0;
    ComPtr<IACDCustomerSession> request_;
    ComPtr<IACDAgentSession> latestAgent_, firstAgent_;
    std::map<Platform::IUnknown*, ControlLink> links_;
};

class CPlayVoiceMail final : public CBlock<CPlayVoiceMail, CPlayVoiceMailRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);

    ComPtr<IWorkingObjectPool> serviceBlock, afterPlayServiceBlock;
    char replay = '1', stopPlaying = '2', finish = '#';
    ComPtr<IACDConnection> connection;
    ComPtr<ILocationManager> locator;
};

} // namespace KELvo::Acd::VoiceMail
