// The voice-mail handler's service blocks, each an aggregate-only active object whose
// working objects the manager pools (the skeleton of Components/ServiceBlocks): the block
// that plays one file into the session's call through a media streaming terminal and pauses
// while the session is suspended, and the helpers the module shares: its event source.
#pragma once
#include "Components/Acd/VoiceMail/VoicemailRelay/MediaFileReader.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Platform/Com/MediaStream.h"

#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>

namespace KELvo::Acd::VoiceMail {

using namespace KELvo::ServiceBlocks;

inline constexpr char kEventSource[] = "Kelvo Call Center Voice Message Handler";
inline constexpr char16_t kEventSource16[] = u"Kelvo Call Center Voice Message Handler";

inline constexpr HRESULT kNoFileNameEvent = static_cast<HRESULT>(0x80040302);
inline constexpr HRESULT kFileNotFoundEvent = static_cast<HRESULT>(0x80040303);
inline constexpr HRESULT kPostProcessingEvent = static_cast<HRESULT>(0x80040304);
inline constexpr HRESULT kCorruptedFileEvent = static_cast<HRESULT>(0xC0040306);
inline constexpr HRESULT kUnknownFormatEvent = static_cast<HRESULT>(0xC0040307);
inline constexpr HRESULT kCannotOpenEvent = static_cast<HRESULT>(0xC0040308);

// An event of the module's source, always of the type warning and category 0.
void ReportWarning(HRESULT id, std::initializer_list<std::string> inserts);

// --- Play a file, pausing while the session is suspended --------------------------------

// The terminal's buffers, each filled by one read of the file.
inline constexpr std::int32_t kTerminalBuffers = 20;
inline constexpr std::int32_t kTerminalBufferBytes = 2048;

class CPlayFileWithPauseOnHold;
class CPlayFileRun final : public CWorkingObject<CPlayFileRun, CPlayFileWithPauseOnHold, ITAPISessionStateNotification,
                                                 Tel::ITTAPIEventNotification> {
public:
    explicit CPlayFileRun(CPlayFileWithPauseOnHold* block);
    ~CPlayFileRun();
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);

    // The stop event: the play ends, a pause included.
    HRESULT OnEvent(Platform::VARIANT_BOOL) override;
    HRESULT OnSuspend(Platform::VARIANT_BOOL) override;
    HRESULT OnResume() override;
    // The capture stream of the session's call became active or inactive.
    HRESULT Event(Tel::TAPI_EVENT type, Platform::IDispatch* event) override;

private:
    enum class Player { Running, Stopped, Paused };
    // True when the whole file went to the terminal; false when a stop or a failed sample
    // ended the play.
    bool Play(CMediaFileReader& reader, Platform::IMediaStream* media);
    // Until the media is active or the stop came (no limit when ms is INFINITE); true for the
    // media, whose signal is then taken back.
    bool WaitForMedia(std::uint32_t ms);
    // Until the player is no longer paused.
    Player WaitWhilePaused();
    Player State();

    std::mutex lock_;
    std::condition_variable changed_;
    Player player_ = Player::Running;
    bool mediaActive_ = false, stop_ = false;
};
class CPlayFileWithPauseOnHold final : public CBlock<CPlayFileWithPauseOnHold, CPlayFileRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader*) { return 1; }
};

} // namespace KELvo::Acd::VoiceMail
