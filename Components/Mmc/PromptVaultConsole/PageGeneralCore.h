// The prompt's General page without its widgets: the prompt's language versions and the
// rows that show them, the enable flags as a function of the page's state, recording and
// playing through the wave-audio device, opening and saving files, adding and removing
// languages, and Apply and Cancel over the page's own store connection. The widgets, the
// message boxes, the file and locale choices and the timer are the page's (the virtual
// operations below); everything runs on the page's thread.
#pragma once
#include "Components/Mmc/PromptVaultConsole/MciDevice.h"
#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"
#include "Components/PromptVault/Browser/FileRoutines.h"
#include "Platform/Sync/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::PromptVaultConsole {

// The enable flags.
enum PageFlag : std::uint32_t {
    kFlagAdd = 0x1,
    kFlagRemove = 0x2,
    kFlagName = 0x4,
    kFlagDescription = 0x8,
    kFlagSlider = 0x10,
    kFlagPlay = 0x20,
    kFlagStop = 0x40,
    kFlagRecord = 0x80,
    kFlagOpen = 0x100,
    kFlagSave = 0x200,
    kFlagList = 0x400,
};

// The toolbar's commands.
enum PageCommand : int { kCmdPlay = 35001, kCmdStop = 35002, kCmdSave = 35003, kCmdOpen = 35004, kCmdRecord = 35005 };

// The slider's scroll codes.
enum SliderCode : int {
    kLineUp = 0, kLineDown = 1, kPageUp = 2, kPageDown = 3, kThumbPosition = 4, kThumbTrack = 5, kTop = 6,
    kBottom = 7, kEndScroll = 8
};

inline constexpr int kSliderMax = 10000;
// The languages the locale table offers: a prompt that has them all gets no other.
inline constexpr std::size_t kMaxLanguages = 74;

// What the enable flags depend on.
struct PageState {
    bool connected = false;
    bool valid = false;
    bool hasInput = false, hasOutput = false;
    bool recording = false, playing = false, resumeAfterDrag = false;
    bool selected = false;
    bool filePresent = false;         // of the selected version
    std::int32_t selectedStatus = 0;  // of the selected version
    bool systemUser = false;
    std::size_t languages = 0;        // of the record
    std::size_t rows = 0;             // of the list
};
std::uint32_t EnableFlags(const PageState& state);

// "%02d:%02d" of a length in milliseconds.
std::string LengthText(std::int32_t ms);
// The file name Save proposes for a display name.
std::string ProposedFileName(const std::string& displayName);

class CPageGeneralCore {
public:
    enum class Icon { Information, Warning, Error, Question };

    CPageGeneralCore(std::string user, std::string service, std::string itemName, Platform::Sync::Clock* clock);
    virtual ~CPageGeneralCore();
    CPageGeneralCore(const CPageGeneralCore&) = delete;
    CPageGeneralCore& operator=(const CPageGeneralCore&) = delete;

    // ---- What the page gives the core
    virtual void SetModified(bool modified) = 0;
    virtual void NotifyChanged() = 0;
    virtual std::string GetTitle() = 0;
    virtual bool IsPageDirty() = 0;
    // A message box with the page as owner; Yes/No (No the default) when yesNo, answering
    // true for Yes; OK otherwise.
    virtual bool Message(const std::string& text, Icon icon, bool yesNo = false) = 0;
    // The file choices and the locale dialog; empty (or -1) when cancelled. firstFilter says
    // whether the first filter was the one chosen.
    virtual std::string ChooseOpenFile(const std::string& filter) = 0;
    virtual std::string ChooseSaveFile(const std::string& filter, const std::string& proposed, bool* firstFilter) = 0;
    virtual std::int32_t ChooseLocale(const std::vector<std::uint16_t>& excluded) = 0;
    virtual std::string NameText() = 0;
    virtual std::string DescriptionText() = 0;
    virtual void SetTexts(const std::string& name, const std::string& description) = 0;
    virtual void SetNameText(const std::string& name) = 0;
    virtual void FocusName() = 0;
    virtual int SliderPosition() = 0;
    virtual void SetSlider(int position) = 0;
    virtual void StartTimer() = 0;
    virtual void StopTimer() = 0;
    // The rows, the selection, the flags and the texts are to be shown again.
    virtual void ShowRows() = 0;
    virtual void ShowState() = 0;

    // ---- The page's operations
    // The store connection as the record's user, opened once; false (after the message,
    // shown once) when it cannot be had.
    virtual bool GetConnection(Platform::ComPtr<IMRConnection>* out);
    virtual Platform::HRESULT GetRepository(Platform::ComPtr<IPromptVault>* out);
    virtual bool CreateLanguage(IMRConnection* connection, const std::string& displayName, std::int32_t language);
    // The devices, the connection, the record and the rows; false when the page stays empty.
    virtual bool OnInitPage();
    virtual void UpdateState();
    bool IsEnabled(std::uint32_t mask) const { return (flags_ & mask) != 0; }
    virtual void UpdateControls();
    // True when there was nothing to save or it was saved; false when refused or failed.
    virtual bool Apply();
    // The sheet's Cancel: stop, then roll the connection back.
    void Cancel();

    void Record();
    // Stop: a recording is cut at a full second unless it overran one by 300 ms at most,
    // so it may end at a later timer tick. immediate cuts it now (Apply, Cancel).
    void Stop(bool immediate = false);
    void Play();
    void Seek(int code);
    void Open();
    void Save();
    void AddLanguage();
    void RemoveLanguage();
    void RunCommand(int id);
    // Ctrl with a letter: true for O, P, R, S, T (the command runs when enabled).
    bool Shortcut(int letter);
    // The 100 ms timer.
    void Timer();
    // The device's report of an end, on the page's thread.
    void OnDeviceNotify(Platform::Sound::Notification notification, unsigned generation);
    void SelectRow(int row);

    // ---- What the page shows
    PromptRecord& Prompt() { return record_; }
    const PromptRecord& Prompt() const { return record_; }
    const std::vector<std::int32_t>& Rows() const { return rows_; }
    int SelectedRow() const { return selected_; }
    LanguageVersion* RowVersion(int row) const;
    std::string RowStatusText(int row) const;
    std::uint32_t Flags() const { return flags_; }
    const std::string& Length() const { return length_; }
    bool IsValid() const { return valid_; }
    bool IsRecording() const { return recording_; }
    bool IsPlaying() const { return playing_; }
    bool StopPending() const { return stopAt_.has_value(); }
    bool HasInput() const { return hasInput_; }
    bool HasOutput() const { return hasOutput_; }
    Platform::Sync::Clock::TimePoint StartTick() const { return startTick_; }
    Platform::Sync::Clock::TimePoint StopTick() const { return stopTick_; }
    CMCIDeviceHandle& Device() { return m_mciDevice; }
    unsigned Generation() const { return generation_; }
    // The page passes the device's report on to its thread with this.
    virtual void ArmNotify() = 0;

protected:
    bool PrepareForWriting();
    void FinishStop();
    void StartPlay();
    unsigned NextGeneration() { return ++generation_; }

    PromptRecord record_;
    Platform::ComPtr<IMRConnection> connection_;
    bool valid_ = false;
    std::uint32_t flags_ = 0;
    CMCIDeviceHandle m_mciDevice;
    bool hasInput_ = false, hasOutput_ = false;
    bool namesChanged_ = false;
    bool recording_ = false, playing_ = false;
    bool resumeAfterDrag_ = false, resumeAfterScroll_ = false;
    Platform::Sync::Clock::TimePoint startTick_{}, currentTick_{}, stopTick_{};
    std::uint32_t length_ms_ = 0;
    std::optional<Platform::Sync::Clock::TimePoint> stopAt_;
    PromptEditing::CTempFile m_TempFile;
    std::vector<std::int32_t> rows_;
    int selected_ = -1;
    std::string length_;
    Platform::Sync::Clock* clock_;
    unsigned generation_ = 0;
    bool connectionMessageShown_ = false;
};

} // namespace KELvo::PromptVaultConsole
