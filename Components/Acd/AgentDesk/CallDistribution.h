// One call of a phone session and the controls that the components handling it attach to
// its distribution: call control and recording (the agent state monitor), playback of a
// voice message (the voice-mail handler) and dialling (the outbound session handler). The
// object keeps one slot per control interface with its subscription, the operations each
// control permits, turns the controls' notifications into reports to the phone session and
// carries out the desktop's call operations on the controls.
//
// The operations mask of the call is the OR of the masks of the slots that hold a control.
// An operation whose slot is empty, or whose bit is missing from the mask it is tested
// against, answers kErrCallOperationRefused without calling anything.
//
// Lock order: this object's lock before the phone session's (the reports take it); the
// session never calls in here while it holds its own.
#pragma once
#include "Components/Acd/AgentDesk/PhoneCallReport.h"
#include "Components/Acd/Common/AgentCall.h"
#include "Components/Acd/Common/OutboundDialControl.h"
#include "Components/Acd/Common/PlaybackControl.h"
#include "Platform/Com/Object.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace KELvo::Acd::Desk {

// The operation bits a control reports and the session passes on.
namespace CallOperation {
inline constexpr std::int32_t Answer = 0x1;
inline constexpr std::int32_t BlindTransfer = 0x2;
inline constexpr std::int32_t ConsultativeCall = 0x4; // ConsultativePlay too
inline constexpr std::int32_t CompleteTransfer = 0x100;
inline constexpr std::int32_t CompleteConference = 0x200;
inline constexpr std::int32_t Disconnect = 0x400;
inline constexpr std::int32_t StartRecord = 0x800;
inline constexpr std::int32_t StopRecord = 0x1000;
inline constexpr std::int32_t StartPlay = 0x2000;
inline constexpr std::int32_t StopPlay = 0x4000;
inline constexpr std::int32_t PausePlay = 0x8000;
inline constexpr std::int32_t RewindPlay = 0x10000;
inline constexpr std::int32_t PlayInConference = 0x20000;
inline constexpr std::int32_t StartDial = 0x40000;
inline constexpr std::int32_t CancelDial = 0x80000;
inline constexpr std::int32_t PostponeDial = 0x100000;
inline constexpr std::int32_t Hold = 0x200000;
inline constexpr std::int32_t Unhold = 0x400000;
inline constexpr std::int32_t SetMute = 0x800000;
inline constexpr std::int32_t SetLoud = 0x1000000;
inline constexpr std::int32_t Lockable = 0x8000000; // added by the session
inline constexpr std::int32_t Locked = 0x10000000;  // added by the session
inline constexpr std::int32_t GenerateDigits = 0x20000000;
} // namespace CallOperation

class CCallDistribution final
    : public Platform::ComObject<CCallDistribution, IAgentCallEvents, IACDPlaybackEvents, IAgentCallEvents2,
                                 IOutboundDialEvents> {
public:
    // The owner's report interface, the call id, and the owner held while this lives.
    CCallDistribution(IPhoneCallReport* owner, std::int32_t callId, Platform::ComPtr<Platform::IUnknown> ownerObject);
    ~CCallDistribution() override;

    // Takes the control interfaces the object offers, each replacing the slot's earlier one;
    // reports the call's information once, then the operations. A refused subscription
    // raises.
    void AddControl(Platform::IUnknown* control);
    // Drops the slots that hold this control object; true when no slot holds one any more.
    bool RemoveControl(Platform::IUnknown* control);
    // Drops every slot (the distributor removed the request).
    void DetachControls();
    std::int32_t Mask();

    Platform::HRESULT Answer();
    Platform::HRESULT BlindTransfer(const Platform::Bstr& number);
    Platform::HRESULT ConsultativeCall(const Platform::Bstr& number);
    Platform::HRESULT ConsultativePlay(const Platform::Bstr& prompt);
    Platform::HRESULT CompleteTransfer();
    Platform::HRESULT CompleteConference();
    Platform::HRESULT Disconnect();
    Platform::HRESULT StartRecord();
    Platform::HRESULT StopRecord();
    Platform::HRESULT StartPlay();
    Platform::HRESULT StopPlay();
    Platform::HRESULT PausePlay();
    Platform::HRESULT RewindPlay(std::int32_t seconds);
    Platform::HRESULT PlayInConference(const Platform::Bstr& name);
    Platform::HRESULT StartDial();
    Platform::HRESULT CancelDial();
    Platform::HRESULT PostponeDial(std::int32_t timeout);
    Platform::HRESULT Hold();
    Platform::HRESULT Unhold();
    Platform::HRESULT SetMute();
    Platform::HRESULT SetLoud();
    Platform::HRESULT GenerateDigits(const Platform::Bstr& digits);

    // IAgentCallEvents
    Platform::HRESULT OnCallStateChanged(std::int32_t state, std::int32_t duration, std::int32_t operations) override;
    Platform::HRESULT OnCallPartiesChanged(std::int32_t count, const Platform::Bstr& names, const Platform::Bstr& numbers,
                                           std::int32_t callType, std::int32_t operations) override;
    // IACDPlaybackEvents
    Platform::HRESULT PlaybackStarted(std::int32_t position, std::int32_t length) override;
    Platform::HRESULT PlaybackFinished() override;
    Platform::HRESULT Reserved() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT PlaybackIdle(Platform::VARIANT_BOOL possible) override;
    // IAgentCallEvents2
    Platform::HRESULT OnRecordingStarted(std::int32_t value) override;
    Platform::HRESULT OnRecordingStopped() override;
    Platform::HRESULT OnRecordingPossible(Platform::VARIANT_BOOL possible) override;
    // IOutboundDialEvents
    Platform::HRESULT OnStateChanged(std::int32_t state, std::int32_t duration, std::int32_t operations) override;

private:
    enum Kind { kCallControl, kPlayback, kRecording, kDialling, kKinds };
    struct Slot {
        bool subscribe = true;
        Platform::ComPtr<Platform::IUnknown> control; // the slot's interface
        Platform::DWORD cookie = 0;
    };

    std::int32_t MaskLocked() const;
    // The call's information from this interface, once per object.
    void ReportInfoOnce(Kind kind, Platform::IUnknown* control);
    // Puts the interface into its slot (null empties it), ending the earlier subscription.
    void Store(Kind kind, Platform::ComPtr<Platform::IUnknown> control);
    // A playback or recording mask; reports the call's mask when it changed.
    void SetSideMask(Kind kind, std::int32_t mask);
    // The operation: refused unless the slot holds a control and the bit is in the mask
    // tested (the slot's own and, with `orCallControl`, the call control's).
    template <class I, class F>
    Platform::HRESULT Operate(Kind kind, std::int32_t bit, bool orCallControl, F&& call);

    std::recursive_mutex lock_;
    std::array<Slot, kKinds> slots_;
    std::array<std::int32_t, kKinds> masks_{};
    IPhoneCallReport* owner_;
    std::int32_t callId_;
    Platform::ComPtr<Platform::IUnknown> ownerObject_;
    bool infoReported_ = false;
};

} // namespace KELvo::Acd::Desk
