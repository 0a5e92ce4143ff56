// The phone-line layer: what a line with a handset does, whatever the handset is (a phone
// station of a resource provider, or a leg to a terminal outside the system). It follows
// the hook (on hook, ringing, off hook), rings for offered calls, makes the call the handset
// talks to current, places the dial-, flash- and call-waiting-assistant calls, holds
// waiting calls, disconnects calls nobody answers and places outgoing calls when the
// handset is lifted. The internal line adds the phone station; the proxy line adds its
// stub line.
//
// Threads: hook signals, timer expiries, outgoing offers and re-ring checks run as work
// items of the line's serial queue; the operations the calls invoke run on the calling
// thread. The phone fields are kept under the line lock. The user locator and the user
// properties are asked outside it: they may cross processes.
#pragma once
#include "Components/Switchboard/Engine/LineBase.h"
#include "Components/Switchboard/Engine/OneShotTimer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace KELvo {

// The phone-line settings of the configuration.
struct PhoneLineSettings {
    Platform::Bstr dialAssistant;
    Platform::Bstr flashAssistant;
    Platform::Bstr callWaitingAssistant;
    std::int32_t ringingTimeoutMs = 20000;
};

// The hook states.
enum class HookState : std::int32_t { OnHook = 0, Ringing = 1, OffHook = 2 };

// What the line's owner gives the phone line; empty fields without an owner.
struct PhoneLineOwner {
    bool present = false;
    Platform::Bstr userId;
    Platform::Bstr dialableAddress;
    Platform::Bstr displayName;
    Platform::Bstr dialAssistant;
    Platform::Bstr flashAssistant;
    Platform::Bstr callWaitingAssistant;
};

class CPhoneLine : public CLineBase {
public:
    // ---- ISwitchboardPrivateLine ----
    HRESULT PlaceCall(const Platform::Bstr& strDestAddress, const SwitchboardPlaceCallParams* pParams,
                      ISwitchboardCall** pVal) override;

    // ---- IActiveObject: the common steps, then the phone-line settings ----
    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT BeforeReload(IConfigObjectReader* pReader) override;
    HRESULT Reload(IConfigObjectReader* pReader) override;

    // ---- ISwitchboardLineInternal ----
    HRESULT AttachEngine(CVirtualPBX* engine) override;
    HRESULT OfferCall(IUnknown* lock, IUnknown* callHub, const SwitchboardCallInfo* info,
                      const Platform::Bstr& address, ISwitchboardCall** call) override;
    bool CountsAsInternal() override { return true; }

    // ---- What the calls ask of the line ----
    void CallAccepted(ISwitchboardCallInternal* call) override;
    void CallAnswer(ISwitchboardCallInternal* call) override;
    void CallHold(ISwitchboardCallInternal* call) override;
    void CallUnhold(ISwitchboardCallInternal* call) override;
    void CallPeerDisconnected(ISwitchboardCallInternal* call, std::int32_t reason) override;
    void CallEnding(ISwitchboardCallInternal* call) override;
    void UpdateLineState() override;
    bool CanAnswer(ISwitchboardCallInternal*) override { return Hook() == HookState::OffHook; }
    bool CanUnhold(ISwitchboardCallInternal*) override { return Hook() == HookState::OffHook; }

    // A call in the hub of one of the line's calls starts dial tone: the latency from an
    // off-hook from idle is measured once.
    void DialToneStarted();
    void HubDialToneStarted(ISwitchboardCallInternal*) override { DialToneStarted(); }

    // ---- Hook signals: each runs as a work item of the line's queue ----
    // offHookTime: a performance-counter value (ModulePerformanceCounter).
    void PostOffHook(std::int64_t offHookTime);
    void PostOnHook();
    void PostFlash();

    // The resource that gives the handset's audio; null takes it away (under the line lock).
    void SetStationIdentity(ComPtr<IUnknown> identity);
    HookState Hook();
    bool IsBusyNow();
    // The call the handset is connected to (null when none).
    ComPtr<ISwitchboardCallInternal> CurrentCall();

    // The number and name the line shows: the owner's, else the line's address and the
    // description the user locator has for it.
    CallerIdentity CallerId() override;

protected:
    CPhoneLine(const Platform::CoClassInfo& classInfo);

    // ---- What the handset kind adds ----
    // Rings the handset (the internal line's station); raises on failure.
    virtual void RingHandset(std::int32_t /*pattern*/, const Platform::Bstr& /*id*/, const Platform::Bstr& /*name*/) {}
    // Silences the handset; never fails.
    virtual void SilenceHandset() {}
    // The number of ring patterns of the handset (0 without one).
    virtual std::int32_t RingPatternCount() { return 0; }
    // The no-answer time: the owner's "NoAnswerTimeout" when set, else the line's ringing
    // timeout.
    virtual std::uint32_t NoAnswerTimeoutMs();
    // Starts ringing: the handset, the ring mode, the no-answer timer. The proxy line calls
    // its terminal first.
    virtual void StartRinging(std::int32_t pattern, const Platform::Bstr& id, const Platform::Bstr& name,
                              ISwitchboardCallInternal* call);
    // Stops ringing; answered tells that the handset was lifted.
    virtual void StopRinging(bool answered);
    // A call-state update left the line without a live call: in ringing, back to on hook.
    virtual void NoLiveCallLeft();
    // The far end of the current call disconnected it (after the phone-line handling).
    virtual void CurrentCallEndedByPeer(ISwitchboardCallInternal*) {}
    // The line's detach: stop ringing, forget the calls; the internal line gives its station
    // back.
    virtual void DetachHandset();
    void Shutdown() override;

    // The steps of the hook machine, run inside work items.
    void OffHook(std::int64_t offHookTime);
    void OnHook();
    void Flash();

    PhoneLineOwner Owner(std::int32_t flags);
    // The user property of the owner, converted (0 / false when never written).
    std::int32_t OwnerLongProperty(const Platform::Bstr& userId, const char16_t* name);
    bool OwnerBoolProperty(const Platform::Bstr& userId, const char16_t* name);
    Platform::Bstr DialAssistantAddress();
    PhoneLineSettings Settings();
    // Reads the phone-line part of the configuration; an empty dial-assistant address fails
    // with SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM naming it.
    void ReadPhoneSettings(IConfigObjectReader* reader, PhoneLineSettings& out);
    void SetRingingPattern(std::int32_t pattern);
    // A load that failed after the common load stops the line; gives hr back.
    HRESULT FailedLoad(HRESULT hr);
    // Logs and raises SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM naming the property.
    [[noreturn]] void SettingError(const char16_t* property);
    // Runs the step as a work item of the line's queue (dropped once the line stopped); an
    // error ends the step.
    void PostStep(std::function<void()> step);
    std::int32_t RingingPattern();

private:
    enum class SpecialCall { DialAssistant, FlashAssistant, CallWaitingAssistant };

    void SetHookLocked(HookState state);
    // The special calls: placed through this line's PlaceCall; a failure other than overload
    // is logged with the report id and raised again.
    ComPtr<ISwitchboardCallInternal> PlaceSpecialCall(SpecialCall kind, ISwitchboardCall* related);
    void MakeCurrent(ISwitchboardCallInternal* call);
    void AnswerOrUnhold(ISwitchboardCall* call);
    void OfferToDestination(IUnknown* lock, ISwitchboardCall* call, ISwitchboardLineInternal* line,
                            ISwitchboardCallHub* hub, const Platform::Bstr& address, const Platform::Bstr& dialled,
                            const SwitchboardPlaceCallParams* params) override;
    void NoAnswerExpired();
    // After a hang-up: rings the phone again for the first of the calls it left that is still
    // live.
    void ReRingCheck(const std::vector<ComPtr<ISwitchboardCall>>& left);
    void CheckAlone(ComPtr<ISwitchboardCall> call);
    bool IsDialAssistantCall(ISwitchboardCallInternal* call);

    PhoneLineSettings settings_;
    std::int32_t ringingPattern_ = 1;
    ComPtr<IUnknown> stationIdentity_;
    std::int32_t offerRingPattern_ = 1;
    bool latencyPending_ = false;
    std::int64_t offHookTime_ = 0;
    ComPtr<ISwitchboardCallInternal> current_;
    ComPtr<ISwitchboardCallInternal> flashAssistantCall_;
    ComPtr<ISwitchboardCallInternal> waitingAssistantCall_;
    HookState hook_ = HookState::OnHook;
    std::function<void()> pending_;
    COneShotTimer noAnswer_;
    bool timerBound_ = false;
    std::atomic<std::int32_t> reRingChecks_{0};
};

} // namespace KELvo
