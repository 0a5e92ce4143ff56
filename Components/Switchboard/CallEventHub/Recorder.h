// Recording a call's remote party: a media streaming terminal on the call's render stream,
// its samples captured on a pool thread into a wave file (or a destination a service block
// gave). A hold ends the segment only (the recorder stops the held call's stream itself);
// on retrieval the recording goes on into the same file with its time limit started again. Every wait runs on the module's clock.
#pragma once
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"

#include "Components/Loom/Loom.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/MediaStream.h"
#include "Platform/Sync/KernelObjects.h"
#include "Platform/Telephony/Telephony.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo {

inline constexpr const char16_t* kRecordingSettingsKey =
    u"Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Recording";

class CRecorder {
public:
    enum State { IDLE = 0, CALL_SET = 1, STARTED = 2, WORKING = 3, STOPPING = 4 };

    CRecorder() = default;
    ~CRecorder();
    CRecorder(const CRecorder&) = delete;
    CRecorder& operator=(const CRecorder&) = delete;

    void SetOwner(Platform::IUnknown* owner) { m_owner = owner; }
    bool IsBusy();
    Platform::HRESULT SetCall(Platform::IUnknown* call);
    Platform::HRESULT Start(const std::u16string& file, std::int32_t timeLimit, std::int32_t format, IEventObject* finish);
    Platform::HRESULT Cancel();
    Platform::HRESULT Pause();
    // Starts again the stream of a working recording that Pause stopped.
    Platform::HRESULT Unpause();
    // The slot ITAPIContext::SetAudioDestination writes.
    void SetAudioDestination(_IMmOutputFile* destination);
    Platform::HRESULT OnTapiEvent(Platform::Telephony::TAPI_EVENT type, Platform::IDispatch* event);
    // Finishes the recording, held or not, as the call's end does: for a call that has ended,
    // or whose events no longer reach the recorder.
    void Abandon();

    int State();

private:
    void Reset();
    void SetUpStream();
    void Finish();
    bool BeginCapturing();
    void StreamActive(Platform::IUnknown* stream);
    void StreamStopped(Platform::IUnknown* stream, bool failed);
    void SettleEnded(std::uint32_t segment);
    void EndSegment();
    bool CallIsHeld();
    void Hold();
    Platform::HRESULT Resume();
    void ArmTimer();
    void KillTimer();
    void ArmSettleTimer();
    void KillSettleTimer();
    void OnTimer();
    void CaptureThread(const Platform::Sync::Event& wake, std::uint32_t segment);
    void CaptureLoop(Platform::IMediaStream* media, Platform::Telephony::ITStream* stream, _IMmOutputFile* destination,
                     const Platform::Sync::Event& wake, std::uint32_t segment);
    // Sets the running capture's wake; called wherever a segment stops being WORKING.
    void WakeCapture();

    std::recursive_mutex m_lock;
    Platform::ComPtr<_IMmOutputFile> m_destination;
    std::int32_t m_format = 0;
    bool m_destinationReady = false;
    std::int32_t m_timeLimit = -1;
    Platform::IUnknown* m_owner = nullptr;
    Platform::ComPtr<IEventObject> m_finish;
    Platform::ComPtr<Platform::IUnknown> m_call;
    Platform::ComPtr<Platform::Telephony::ITTerminal> m_terminal;
    Platform::ComPtr<Platform::Telephony::ITStream> m_spStream;
    std::atomic<int> m_state{IDLE};
    std::vector<std::u16string> m_strFiles;
    std::uint32_t m_bufferSize = 2400;
    std::uint32_t m_bufferCount = 5;
    bool m_held = false;
    // Retrieved while the held segment was still stopping: resume when it has ended.
    bool m_resumeWhenStopped = false;
    std::uint32_t m_timer = 0;
    // A stream that stopped by itself while capturing: the segment ends when the settle
    // timer expires, or at once when the call turns out to be held.
    bool m_settling = false;
    std::uint32_t m_settleTimer = 0;
    // Counts the segments finished; a capture thread stops the call's stream only while its
    // own segment lasts (the stream is the call's and serves the next segment too).
    std::uint32_t m_segment = 0;
    Platform::Sync::Event m_captureWake;
    // Threads of this object still running; the destructor waits for them.
    std::mutex m_threadsLock;
    std::condition_variable m_threadsDone;
    int m_threads = 0;
    void ThreadBegins();
    void ThreadEnds();
};

} // namespace KELvo
