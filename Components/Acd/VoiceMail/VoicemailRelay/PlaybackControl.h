// What a voice message being played to an agent shares with the desktops that steer it: the
// file to play, the signals that start a play or end the run, the stop event of the play
// under way, the consultation call, and the playback's connection point. The interface
// parts below implement IACDPlaybackControl, IAgentCallInfo and IConnectionPointContainer
// over it; the playing block lists them among its interfaces and hands them its state.
//
// Locks: the state's lock guards the file name, the current stop event and the
// consultation call (the block also runs its post-processing under it); the signal lock,
// taken alone, guards the play and stop signals. The connection point has locks of its own
// and is never called under the state's lock by these parts.
#pragma once
#include "Components/Acd/Common/AgentCall.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/PlaybackEvents.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/VoicemailRelay.h"
#include "Components/Loom/Loom.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

#include <condition_variable>
#include <mutex>

namespace KELvo::Acd::VoiceMail {

inline constexpr std::int32_t kSupportedPlaybackOperations = 0x6000;

class CPlaybackState {
public:
    CPlaybackState(std::function<Platform::IUnknown*()> owner);

    enum class Woken { Play, Stop };
    // Both signals cleared (the start of a run).
    void ResetSignals();
    void SignalPlay();
    void SignalStop();
    bool PlayPending();
    // Until a play or the stop is signalled; the stop wins when both are. A play signal is
    // taken back by the wait that it woke.
    Woken Wait();

    // Fires the stop event of the play under way, if any (the state's lock held or not).
    void FireCurrentStop();
    void FireCurrentStopLocked();

    std::mutex lock;
    Platform::Bstr fileName;
    Platform::ComPtr<IEventObject> currentStop;
    Platform::ComPtr<Platform::IUnknown> consultCall;
    CPlaybackEventPoint events;

private:
    std::mutex signalLock_;
    std::condition_variable signalled_;
    bool play_ = false, stop_ = false;
};

// IACDPlaybackControl: the file of the next play, replay and stop.
class CPlaybackControlPart : public IACDPlaybackControl {
public:
    Platform::HRESULT GetInfo(std::int32_t*, Platform::Bstr*, Platform::Bstr*, std::int32_t*, std::int32_t*) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT SetFileName(const Platform::Bstr& name) override;
    // Ends the play under way and signals another; the block plays again unless it leaves.
    Platform::HRESULT Replay() override;
    // Ends the play under way; nothing between plays.
    Platform::HRESULT StopPlayback() override;
    Platform::HRESULT Reserved1() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Reserved2(std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_SupportedOperations(std::int32_t* operations) override;

protected:
    virtual CPlaybackState& Playback() = 0;
    ~CPlaybackControlPart() = default;
};

// IAgentCallInfo: the consultation call the block recorded, counted, or none.
class CConsultCallPart : public IAgentCallInfo {
public:
    Platform::HRESULT GetInfo(std::int32_t*, Platform::Bstr*, Platform::Bstr*, std::int32_t*, std::int32_t*) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT GetConsultationCall(Platform::IUnknown** call) override;

protected:
    virtual CPlaybackState& Playback() = 0;
    ~CConsultCallPart() = default;
};

// IConnectionPointContainer with the one point of IACDPlaybackEvents.
class CPlaybackPointsPart : public Platform::IConnectionPointContainer {
public:
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** points) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override;

protected:
    virtual CPlaybackState& Playback() = 0;
    ~CPlaybackPointsPart() = default;
};

} // namespace KELvo::Acd::VoiceMail
