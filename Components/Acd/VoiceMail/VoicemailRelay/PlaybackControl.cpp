#include "Components/Acd/VoiceMail/VoicemailRelay/PlaybackControl.h"

#include "Platform/Com/ErrorInfo.h"

namespace KELvo::Acd::VoiceMail {

using Platform::HRESULT;

CPlaybackState::CPlaybackState(std::function<Platform::IUnknown*()> owner)
    : events(std::move(owner), [this] { return PlayPending(); })
{
}

void CPlaybackState::ResetSignals()
{
    std::lock_guard g(signalLock_);
    play_ = stop_ = false;
}

void CPlaybackState::SignalPlay()
{
    {
        std::lock_guard g(signalLock_);
        play_ = true;
    }
    signalled_.notify_all();
}

void CPlaybackState::SignalStop()
{
    {
        std::lock_guard g(signalLock_);
        stop_ = true;
    }
    signalled_.notify_all();
}

bool CPlaybackState::PlayPending()
{
    std::lock_guard g(signalLock_);
    return play_;
}

CPlaybackState::Woken CPlaybackState::Wait()
{
    std::unique_lock g(signalLock_);
    signalled_.wait(g, [&] { return play_ || stop_; });
    if (stop_) return Woken::Stop;
    play_ = false;
    return Woken::Play;
}

void CPlaybackState::FireCurrentStop()
{
    std::lock_guard g(lock);
    FireCurrentStopLocked();
}

void CPlaybackState::FireCurrentStopLocked()
{
    if (currentStop) currentStop->Fire();
}

HRESULT CPlaybackControlPart::SetFileName(const Platform::Bstr& name)
{
    CPlaybackState& state = Playback();
    std::lock_guard g(state.lock);
    state.fileName = name;
    return Platform::S_OK;
}

HRESULT CPlaybackControlPart::Replay()
{
    Playback().FireCurrentStop();
    Playback().SignalPlay();
    return Platform::S_OK;
}

HRESULT CPlaybackControlPart::StopPlayback()
{
    Playback().FireCurrentStop();
    return Platform::S_OK;
}

HRESULT CPlaybackControlPart::get_SupportedOperations(std::int32_t* operations)
{
    if (!operations) return Platform::E_POINTER;
    *operations = kSupportedPlaybackOperations;
    return Platform::S_OK;
}

HRESULT CConsultCallPart::GetConsultationCall(Platform::IUnknown** call)
{
    if (!call) return Platform::E_POINTER;
    CPlaybackState& state = Playback();
    std::lock_guard g(state.lock);
    *call = Platform::ComPtr<Platform::IUnknown>(state.consultCall).Detach();
    return Platform::S_OK;
}

HRESULT CPlaybackPointsPart::EnumConnectionPoints(Platform::IEnumConnectionPoints** points)
{
    if (!points) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        *points = Platform::NewConnectionPointsEnum({&Playback().events}).Detach();
        return Platform::S_OK;
    });
}

HRESULT CPlaybackPointsPart::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    if (!point) return Platform::E_POINTER;
    *point = nullptr;
    if (riid != IACDPlaybackEvents::iid) return Platform::CONNECT_E_NOCONNECTION;
    *point = &Playback().events;
    (*point)->AddRef();
    return Platform::S_OK;
}

} // namespace KELvo::Acd::VoiceMail
