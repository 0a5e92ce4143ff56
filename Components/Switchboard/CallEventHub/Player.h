// Playing a play queue into a call: a media streaming terminal on the call's capture stream,
// filled from the queue's readers on a pool thread. Two machines follow the requests and
// the stream; every request ends with its finish event fired once, outside the lock.
#pragma once
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"

#include "Components/Loom/Loom.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/MediaStream.h"
#include "Platform/Telephony/Telephony.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace KELvo {

// The player's two machines: the request machine (states 0 idle, 1 playing, 2 stopping,
// 3 stopping with a queued request, 4 disconnected while the stream is still up,
// 5 disconnected) and the stream machine (0 idle ... 9 play thread finished after the end of
// stream). Every transition counts itself before its actions; when an action makes a nested
// transition of the same machine, the outer transition's remaining actions are skipped.
// Events a state does not list change nothing. The player supplies the actions and feeds the
// events under its lock.
class CPlayerMachines {
public:
    // Request machine events.
    enum { PE_START, PE_STOP, PE_STREAM_IDLE, PE_START_FAILED, PE_DISCONNECTED };
    // Stream machine events.
    enum { SE_SET_UP, SE_STOP, SE_INACTIVE, SE_DISCONNECTED, SE_FAILED, SE_ACTIVE, SE_THREAD_STARTED, SE_ALL_SENT,
           SE_THREAD_FINISHED };

    void PlayerEvent(int event);
    void StreamEvent(int event);
    // What Start answers in the current request state: S_OK, 0x80040401 once the call was
    // seen disconnected, 0x80040400 while a request plays or waits.
    Platform::HRESULT StartVerdict() const;
    bool Busy() const { return m_playerState == 1 || m_playerState == 3; }

protected:
    CPlayerMachines() = default;
    ~CPlayerMachines() = default;

    // Request actions.
    virtual void BeginFront() = 0;
    virtual void CompleteFront() = 0;
    virtual void CompleteBack() = 0;
    virtual void CompleteAll() = 0;
    // Stream actions.
    virtual void SetUpStream() = 0;
    virtual void ReleaseStream() = 0;
    virtual void StartPlayThread() = 0;
    virtual void StopStream() = 0;
    virtual void SendEndOfStream() = 0;
    virtual void CancelFrontQueue() = 0;

    int m_playerState = 0;
    std::uint32_t m_playerCount = 0;
    std::atomic<int> m_streamState{0}; // read without the lock by the stream loop
    std::uint32_t m_streamCount = 0;
};

class CPlayer final : private CPlayerMachines {
public:
    CPlayer();
    ~CPlayer();
    CPlayer(const CPlayer&) = delete;
    CPlayer& operator=(const CPlayer&) = delete;

    // Whether the classes the player needs were found.
    Platform::HRESULT MultimediaStatus() const { return m_cache->Status(); }
    // The telephony context that owns the player; work items keep it alive.
    void SetOwner(Platform::IUnknown* owner) { m_owner = owner; }

    // How a request ended, set before its finish event fires: S_OK once it played (or was
    // stopped), the error of its stream when that could not be set up or failed.
    using Outcome = std::shared_ptr<std::atomic<Platform::HRESULT>>;
    // A request whose stream cannot be set up at once fails here as well as firing its finish.
    Platform::HRESULT Start(Platform::IUnknown* call, IEventObject* finish, IPlayQueue* queue, std::uint8_t flag,
                            Outcome outcome = {});
    Platform::HRESULT Stop();
    bool IsBusy();
    // The finish event of the newest request; raises E_FAIL when there is none.
    Platform::ComPtr<IEventObject> GetLastFinishEvent();
    Platform::HRESULT OnTapiEvent(Platform::Telephony::TAPI_EVENT type, Platform::IDispatch* event);
    // Ends a play under way, and its stream, as the call's end does, once the call's events
    // no longer reach the player; an idle player is left as it is.
    void Abandon();

    // For the tests: the two machines' states.
    int PlayerState();
    int StreamState();

private:
    struct CPlayContext {
        std::uint8_t flag = 0;
        Platform::ComPtr<Platform::IUnknown> call;
        Platform::ComPtr<IPlayQueue> queue;
        Platform::ComPtr<IEventObject> finish;
        Platform::HRESULT failure = Platform::S_OK;
        Outcome outcome;
    };

    // The front request fails with its stream's error; the first error stays.
    void FailFront(Platform::HRESULT error);

    void BeginFront() override;
    void Complete(CPlayContext& context);
    void CompleteFront() override;
    void CompleteBack() override;
    void CompleteAll() override;
    void CancelFrontQueue() override;
    void SetUpStream() override;
    void ReleaseStream() override;
    void StartPlayThread() override;
    void StopStream() override;
    void SendEndOfStream() override;
    void PlayThread(int*);
    void StreamLoop(IPlayQueue* queue, Platform::IMediaStream* media);

    CCacheUse<CMultimediaCache> m_cache;
    std::recursive_mutex m_lock;
    Platform::IUnknown* m_owner = nullptr;
    std::deque<CPlayContext> m_Contexts;
    Platform::ComPtr<Platform::Telephony::ITTerminal> m_terminal;
    Platform::ComPtr<Platform::Telephony::ITStream> m_stream;
    // Threads of this object still running; the destructor waits for them.
    std::mutex m_threadsLock;
    std::condition_variable m_threadsDone;
    int m_threads = 0;
    void ThreadBegins();
    void ThreadEnds();
};

// The media streaming terminal's class, as the provider names it.
inline constexpr const char16_t* kMediaStreamTerminalClass = u"{E2F7AEF7-4971-11D1-A671-006097C9A2E8}";

} // namespace KELvo
