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
#include <mutex>

namespace KELvo {

class CPlayer {
public:
    CPlayer();
    ~CPlayer();
    CPlayer(const CPlayer&) = delete;
    CPlayer& operator=(const CPlayer&) = delete;

    // The telephony context that owns the player; work items keep it alive.
    void SetOwner(Platform::IUnknown* owner) { m_owner = owner; }

    Platform::HRESULT Start(Platform::IUnknown* call, IEventObject* finish, IPlayQueue* queue, std::uint8_t flag);
    Platform::HRESULT Stop();
    bool IsBusy();
    // The finish event of the newest request; raises E_FAIL when there is none.
    Platform::ComPtr<IEventObject> GetLastFinishEvent();
    Platform::HRESULT OnTapiEvent(Platform::Telephony::TAPI_EVENT type, Platform::IDispatch* event);

    // For the tests: the two machines' states.
    int PlayerState();
    int StreamState();

private:
    struct CPlayContext {
        std::uint8_t flag = 0;
        Platform::ComPtr<Platform::IUnknown> call;
        Platform::ComPtr<IPlayQueue> queue;
        Platform::ComPtr<IEventObject> finish;
    };

    void PlayerEvent(int event);
    void StreamEvent(int event);
    void BeginFront();
    void Complete(CPlayContext& context);
    void CompleteFront();
    void CompleteBack();
    void CompleteAll();
    void CancelFrontQueue();
    void SetUpStream();
    void ReleaseStream();
    void StartPlayThread();
    void StopStream();
    void SendEndOfStream();
    void PlayThread(int*);
    void StreamLoop(IPlayQueue* queue, Platform::IMediaStream* media);

    CCacheUse<CMultimediaCache> m_cache;
    std::recursive_mutex m_lock;
    int m_playerState = 0;
    std::uint32_t m_playerCount = 0;
    std::atomic<int> m_streamState{0};
    std::uint32_t m_streamCount = 0;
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
