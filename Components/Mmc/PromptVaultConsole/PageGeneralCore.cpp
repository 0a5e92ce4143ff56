/*
 * Runs the General page without touching a widget: it loads a prompt's language versions, plays,
 * records, imports and exports their sound, and saves the name and description. OnInitPage fills
 * the record and rows_, and every command works on the effective version of the selected row
 * through one cached connection. Sound passes through m_TempFile on its way to or from the device.
 * UpdateControls turns the shared state into enable flags, so it must follow a change of that
 * state. Recordings, imports and new languages mark the page modified, and Apply commits them.
 */
#include "Components/Mmc/PromptVaultConsole/PageGeneralCore.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/PromptVaultConsole/FileHelpers.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/WaveConversion.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Components/PromptVault/Browser/PromptEditingStrings.h"

#include <cmath>
#include <cstdio>

namespace KELvo::PromptVaultConsole {

using namespace Platform;
using PromptEditing::EditingText;
using PromptEditing::FormatText;
using PromptEditing::LanguageName;

namespace {

// The console's own text for a conversion that failed (prompt editing's table has it under
// another number).
constexpr unsigned kConvertFailedText = 201;

std::string Name(std::int32_t language)
{
    return LanguageName(static_cast<PromptEditing::LANGID>(language));
}

// A status that is neither the system's nor the user's is shown as modified.
std::string VersionStatusText(std::int32_t status)
{
    if (status == kStatusSystem) return EditingText(IDS_STATUS_ORIGINAL);
    if (status == kStatusUser) return EditingText(IDS_STATUS_USER);
    return EditingText(IDS_STATUS_MODIFIED);
}

bool Blank(char32_t c)
{
    return c == U'\t' || c == U'\r' || c == U'\n' || c == U' ' || c == 0x00A0;
}

// Strips blanks, the no-break space included, from both ends and keeps those inside. A text of
// blanks alone becomes empty, which Apply refuses as a name.
std::string Trimmed(const std::string& text)
{
    std::u32string s;
    for (char16_t c : Utf8ToUtf16(text)) s.push_back(c); // the name's characters are all of the BMP here
    std::size_t b = 0, e = s.size();
    while (b < e && Blank(s[b])) ++b;
    while (e > b && Blank(s[e - 1])) --e;
    std::u16string out;
    for (std::size_t i = b; i < e; ++i) out.push_back(static_cast<char16_t>(s[i]));
    return Utf16ToUtf8(out);
}

std::int64_t Ms(Sync::Clock::Duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace

// Each flag needs a connection and a loaded page, so a failed OnInitPage leaves everything
// disabled. While the thumb is dragged during play, D stands in for P: playing has stopped but
// will go on, so the commands stay disabled.
std::uint32_t EnableFlags(const PageState& s)
{
    if (!s.connected) return 0;
    const bool V = s.valid, IN = s.hasInput, OUT = s.hasOutput, R = s.recording, P = s.playing, D = s.resumeAfterDrag;
    const bool S = s.selected, F = s.selected && s.filePresent;
    // Locks the name and description. A user who selects a version with system status cannot edit
    // them, while the system user can; with nothing selected they are locked just when the list is
    // empty.
    const bool L = S ? (!s.systemUser && s.selectedStatus == kStatusSystem) : s.rows == 0;
    std::uint32_t f = 0;
    if (V && !R && !P && !D && s.languages < kMaxLanguages) f |= kFlagAdd;
    // The last remaining language cannot be removed.
    if (V && S && !R && !P && !D && s.rows > 1) f |= kFlagRemove;
    if (V && !L && !R && !D) f |= kFlagName | kFlagDescription;
    // Stays enabled during play so that the user can seek, but not during recording, when the
    // slider shows the elapsed time.
    if (V && (OUT || IN) && F && !R) f |= kFlagSlider;
    if (V && OUT && S && F && !P && !R && !D) f |= kFlagPlay;
    if (V && ((OUT && P) || (IN && R))) f |= kFlagStop;
    if (V && IN && S && !P && !R && !D) f |= kFlagRecord;
    if (V && S && !R && !P && !D) f |= kFlagOpen;
    if (V && S && F && !R && !P && !D) f |= kFlagSave;
    if (V && !R && !D) f |= kFlagList;
    return f;
}

// Cuts off the part of a second and has no hours: 125999 gives 02:05 and 3725000 gives 62:05.
std::string LengthText(std::int32_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", ms / 60000, (ms % 60000) / 1000);
    return text;
}

// Cuts the name to 259 UTF-16 units and turns each listed character into a space, the dot too:
// "Menu/1.5" becomes "Menu 1 5". With no dot left, Save can add the extension to an accepted
// proposal.
std::string ProposedFileName(const std::string& displayName)
{
    std::u16string name = Utf8ToUtf16(displayName).substr(0, 259);
    for (char16_t& c : name)
        if (std::u16string_view(u"<>:/\\|.\"").find(c) != std::u16string_view::npos) c = u' ';
    return Utf16ToUtf8(name);
}

CPageGeneralCore::CPageGeneralCore(std::string user, std::string service, std::string itemName,
                                   Sync::Clock* clock)
    : record_(std::move(itemName), std::move(service), std::move(user)),
      length_(EditingText(IDS_UNKNOWN)), clock_(clock ? clock : &Sync::SteadyClock::instance())
{
}

// The device is closed first, then the record lets go of its items before the connection they came
// from is released.
CPageGeneralCore::~CPageGeneralCore()
{
    m_mciDevice.Close();
    record_.Clear();
    connection_ = nullptr;
}

// Connects at the first call and keeps the connection, so the items opened on this page and the
// final Commit or Rollback share it. Validity is asked again on every call. Pass null to test the
// connection without taking a reference; a failure is reported as false, not thrown.
bool CPageGeneralCore::GetConnection(ComPtr<IMRConnection>* out)
{
    try {
        if (!connection_) {
            ComPtr<IPromptVault> vault;
            CheckComResult(OpenPromptVault(false, vault.Put()));
            ComPtr<IMRConnection> connection;
            CheckComResult(vault->Connect(Bstr::FromUtf8(record_.User()), connection.Put()));
            connection_ = connection;
        }
        VARIANT_BOOL valid = VARIANT_FALSE;
        CheckComResult(connection_->get_IsValid(&valid));
        if (valid == VARIANT_FALSE) ThrowComErrorDescription(E_FAIL, "Assertion failed - vbValid != VARIANT_FALSE");
        if (out) *out = connection_;
        return true;
    } catch (const ComError&) {
        // Asked for on every redraw: the message once per page.
        if (!connectionMessageShown_) {
            connectionMessageShown_ = true;
            Message(EditingText(IDS_CONNECTION_FAILED), Icon::Error);
        }
        return false;
    }
}

// Opens the store afresh each time. The callers here pass null and use the result as a check that
// the store can be reached before they move sound data.
HRESULT CPageGeneralCore::GetRepository(ComPtr<IPromptVault>* out)
{
    ComPtr<IPromptVault> vault;
    const HRESULT hr = OpenPromptVault(true, vault.Put());
    if (SUCCEEDED(hr) && out) *out = vault;
    return hr;
}

bool CPageGeneralCore::CreateLanguage(IMRConnection* connection, const std::string& displayName, std::int32_t language)
{
    return record_.CreateLanguage(connection, displayName, language);
}

bool CPageGeneralCore::OnInitPage()
{
    hasOutput_ = Sound::WaveDevice::OutputDeviceCount() != 0;
    hasInput_ = Sound::WaveDevice::InputDeviceCount() != 0;
    ComPtr<IMRConnection> connection;
    if (!GetConnection(&connection)) return false;
    try {
        // An empty record is loaded from the store. One filled beforehand is kept, and a single
        // version without an item is enough to open the items again.
        if (record_.Versions().empty()) {
            const HRESULT loaded = record_.Load(connection.Get());
            if (FAILED(loaded) || record_.Versions().empty()) {
                // Gone meanwhile (deleted from another console) or unreadable.
                record_.Clear();
                Message(FormatText(EditingText(IDS_CANNOT_OPEN_ITEM), {record_.ItemName()}), Icon::Error);
                return false;
            }
            CheckComResult(record_.OpenForEdit(connection.Get()));
        } else {
            // A prompt just made: its versions get their items through this connection.
            bool open = true;
            for (const auto& [language, slots] : record_.Versions())
                if (LanguageVersion* v = record_.EffectiveVersion(language); v && !v->item) open = false;
            if (!open) CheckComResult(record_.OpenForEdit(connection.Get()));
        }
        rows_.clear();
        for (const auto& [language, slots] : record_.Versions()) {
            LanguageVersion* v = record_.EffectiveVersion(language);
            if (!v->item) ThrowComErrorDescription(E_FAIL, "Assertion failed - pItemInfo->m_spItem != NULL");
            VARIANT_BOOL exists = VARIANT_FALSE;
            CheckComResult(v->item->DoesFileExist(&exists));
            v->filePresent = exists != VARIANT_FALSE;
            rows_.push_back(language);
        }
    } catch (const ComError&) {
        record_.Clear();
        rows_.clear();
        Message(FormatText(EditingText(IDS_CANNOT_OPEN_ITEM), {record_.ItemName()}), Icon::Error);
        return false;
    }
    // Set after every version has its item and file state. On the failing paths valid_ is not set
    // here and EnableFlags keeps the commands off.
    valid_ = true;
    selected_ = rows_.empty() ? -1 : 0;
    SetTexts(record_.DisplayName(), record_.Description());
    SetSlider(0);
    ShowRows();
    UpdateControls();
    return true;
}

// Looks the version up anew from the row's language. Ask again after PrepareForWriting, which may
// put the user's own version in front of the system's; Open does so.
LanguageVersion* CPageGeneralCore::RowVersion(int row) const
{
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return record_.EffectiveVersion(rows_[static_cast<std::size_t>(row)]);
}

std::string CPageGeneralCore::RowStatusText(int row) const
{
    const LanguageVersion* v = RowVersion(row);
    return v ? VersionStatusText(v->status) : std::string();
}

// A row outside the list clears the selection instead of failing, and the controls follow at once.
void CPageGeneralCore::SelectRow(int row)
{
    selected_ = row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
    UpdateControls();
}

void CPageGeneralCore::UpdateState()
{
    PageState s;
    s.connected = GetConnection(nullptr);
    const LanguageVersion* v = RowVersion(selected_);
    s.valid = valid_;
    s.hasInput = hasInput_;
    s.hasOutput = hasOutput_;
    s.recording = recording_;
    s.playing = playing_;
    s.resumeAfterDrag = resumeAfterDrag_;
    s.selected = v != nullptr;
    s.filePresent = v && v->filePresent;
    s.selectedStatus = v ? v->status : 0;
    s.systemUser = record_.IsSystemUser();
    s.languages = record_.Versions().size();
    s.rows = rows_.size();
    flags_ = EnableFlags(s);
    length_ = EditingText(IDS_UNKNOWN);
    // The negative start value lets a duration that was not filled in stay "unknown" instead of
    // being shown as 00:00.
    std::int32_t ms = -1;
    if (s.connected && s.filePresent && v->item && SUCCEEDED(v->item->get_Duration(&ms)) && ms >= 0)
        length_ = LengthText(ms);
}

// The flags and the length are worked out before ShowState, which has them to draw from.
void CPageGeneralCore::UpdateControls()
{
    UpdateState();
    record_.Refresh();
    ShowState();
}

void CPageGeneralCore::RunCommand(int id)
{
    switch (id) {
    case kCmdPlay: Play(); break;
    case kCmdStop:
        Stop();
        // Stop leaves the slider where it is, because Seek also stops the sound and then plays on
        // from that position. The stop command has to rewind by itself.
        SetSlider(0);
        break;
    case kCmdRecord: Record(); break;
    case kCmdOpen: Open(); break;
    case kCmdSave: Save(); break;
    default: break;
    }
}

// Answers whether the letter is one of the page's, not whether the command ran: a disabled command
// is skipped but its key still counts as handled.
bool CPageGeneralCore::Shortcut(int letter)
{
    std::uint32_t bit = 0;
    int id = 0;
    switch (letter) {
    case 'O': bit = kFlagOpen, id = kCmdOpen; break;
    case 'P': bit = kFlagPlay, id = kCmdPlay; break;
    case 'R': bit = kFlagRecord, id = kCmdRecord; break;
    case 'S': bit = kFlagSave, id = kCmdSave; break;
    case 'T': bit = kFlagStop, id = kCmdStop; break;
    default: return false;
    }
    if (IsEnabled(bit)) RunCommand(id);
    return true;
}

// Gives the user a version of their own before the sound is changed. The system user, or a version
// that is not the system's, can be written as it is; otherwise an item is created for the same
// language and takes over the name and description. False means that nothing may be written, and a
// failure to create the item has then been reported.
bool CPageGeneralCore::PrepareForWriting()
{
    LanguageVersion* v = RowVersion(selected_);
    if (!connection_ || !v) return false;
    if (record_.IsSystemUser() || v->status != kStatusSystem) return true;
    // Copied now, because the failure message and the second lookup need the language after the
    // record has changed.
    const std::int32_t language = v->language;
    try {
        // The item opened for the system version is released before the same language is opened
        // for writing.
        v->item = nullptr;
        ComPtr<IMRItem> item;
        CheckComResult(connection_->OpenItem(static_cast<MROpenFlag>(MROpenFlag_CanModifyAll | MROpenFlag_CanCreate),
                                             Bstr::FromUtf8(record_.Service()), Bstr::FromUtf8(record_.ItemName()),
                                             language, Bstr(u"wav"), item.Put()));
        CheckComResult(item->put_DisplayName(Bstr::FromUtf8(record_.DisplayName())));
        CheckComResult(item->put_Description(Bstr::FromUtf8(record_.Description())));
        MRItemStatus status = MRItemStatus_System;
        Bstr file;
        Date modified = 0.0;
        CheckComResult(item->get_Status(&status));
        CheckComResult(item->get_FileName(&file));
        CheckComResult(item->get_LastModificationDate(&modified));
        record_.SetVersion(language, static_cast<std::int32_t>(status), modified, file.Utf8(), record_.DisplayName(),
                           record_.Description());
        // Looked up again after SetVersion, so that the new item is attached to the version now in
        // effect.
        LanguageVersion* own = record_.EffectiveVersion(language);
        own->item = item;
        VARIANT_BOOL exists = VARIANT_FALSE;
        own->filePresent = SUCCEEDED(item->DoesFileExist(&exists)) && exists != VARIANT_FALSE;
        ShowRows();
        return true;
    } catch (const ComError&) {
        Message(FormatText(EditingText(IDS_CANNOT_OPEN_FOR_WRITING), {Name(language)}), Icon::Warning);
        return false;
    }
}

void CPageGeneralCore::Record()
{
    if (!PrepareForWriting()) return;
    m_mciDevice.Close();
    ArmNotify();
    // The steps run in this order and stop at the first failure: an empty element opens a new
    // recording, and the format has to be set before recording begins. 8 bits at 8000 samples a
    // second make 8000 bytes a second.
    const bool started = m_mciDevice.Open("") && m_mciDevice.SetRecordFormat(8, 8000) == 0 && m_mciDevice.Record();
    if (!started) {
        Message(EditingText(IDS_RECORD_FAILED), Icon::Error);
        m_mciDevice.Close();
        UpdateControls();
        return;
    }
    SetSlider(0);
    // Set once the device is really recording, so a failed start leaves no recording state to
    // undo.
    recording_ = true;
    startTick_ = clock_->now();
    length_ms_ = 60000;
    namesChanged_ = true;
    SetModified(true);
    UpdateControls();
    StartTimer();
}

// Ends a recording near a full second. At 2450 ms the remainder is 450, above 300, so the stop is
// put off by 550 ms to 3000; at 2200 ms it stops at once. An immediate stop skips the wait, even
// one already begun. Playback has no such delay.
void CPageGeneralCore::Stop(bool immediate)
{
    if (recording_) {
        if (stopAt_ && !immediate) return; // already ending at the next full second
        currentTick_ = clock_->now();
        const std::int64_t remainder = Ms(currentTick_ - startTick_) % 1000;
        if (!immediate && remainder > 300) {
            // The rest of the second runs out on the page's timer.
            stopAt_ = currentTick_ + std::chrono::milliseconds(1000 - remainder);
            return;
        }
        FinishStop();
        return;
    }
    if (playing_) {
        m_mciDevice.Stop();
        StopTimer();
    }
    m_mciDevice.Close();
    recording_ = playing_ = false;
    UpdateControls();
}

void CPageGeneralCore::FinishStop()
{
    // Cleared first, so a later timer tick does not finish the same stop again.
    stopAt_.reset();
    stopTick_ = clock_->now();
    NextGeneration(); // the stop's own report is not an end of the sound
    m_mciDevice.Stop();
    startTick_ = {};
    StopTimer();
    // Two flags keep the failures apart: the device could not write the temporary file, or the
    // saved recording did not reach the item.
    bool saveFailed = false, storeFailed = false;
    try {
        if (!m_TempFile.Recreate()) ThrowComErrorDescription(E_FAIL, "Assertion failed - m_TempFile.Recreate()");
        if (!m_mciDevice.SaveFile(m_TempFile.GetPathFile())) {
            saveFailed = true;
            ThrowComErrorDescription(E_FAIL,
                                     "Assertion failed - m_mciDevice.SaveFile(CComBSTR(m_TempFile.GetPathFile()))");
        }
        // The device lets go of the temporary file before the conversion reads it.
        m_mciDevice.Close();
        CheckComResult(GetRepository(nullptr));
        ComPtr<IMRConnection> connection;
        if (!GetConnection(&connection)) ThrowComErrorDescription(E_FAIL, "Assertion failed - GetConnection(&spConn)");
        LanguageVersion* v = RowVersion(selected_);
        if (!v || !v->item) ThrowComErrorDescription(E_FAIL, "Assertion failed - pItemInfo->m_spItem != NULL");
        Bstr file;
        CheckComResult(v->item->get_FileName(&file));
        if (ConvertToPromptFormat(m_TempFile.GetPathFile(), file.Utf8()) == 0) {
            v->filePresent = true;
            namesChanged_ = true;
            SetModified(true);
        } else {
            storeFailed = true;
        }
    } catch (const ComError&) {
        // The throw after a failed save lands here too, and must not be counted as a failure to
        // store.
        if (!saveFailed) storeFailed = true;
    }
    m_mciDevice.Close();
    recording_ = playing_ = false;
    ShowRows();
    UpdateControls();
    // Shown last, when recording_ is cleared and the controls are up to date, so whatever runs
    // while the message is open finds the page idle.
    if (saveFailed) Message(EditingText(IDS_RECORD_NOT_SAVED), Icon::Error);
    else if (storeFailed) Message(EditingText(IDS_RECORD_NOT_STORED), Icon::Error);
}

void CPageGeneralCore::Play()
{
    // A slider at the far end would leave nothing to play, so the sound starts over; elsewhere
    // StartPlay goes on from the slider's position.
    if (SliderPosition() == kSliderMax) SetSlider(0);
    StartPlay();
}

// Copies the item's stream to the temporary file and plays that copy, so the device does not hold
// the store's own file. Seek calls this directly to go on from the slider's position.
void CPageGeneralCore::StartPlay()
{
    m_mciDevice.Close();
    LanguageVersion* v = RowVersion(selected_);
    if (!v) return;
    if (!v->filePresent) {
        Message(EditingText(IDS_FILE_NOT_RECORDED), Icon::Information);
        return;
    }
    bool copied = false;
    try {
        if (!m_TempFile.Recreate()) ThrowComErrorDescription(E_FAIL, "Assertion failed - m_TempFile.Recreate()");
        CheckComResult(GetRepository(nullptr));
        ComPtr<IMRConnection> connection;
        if (!GetConnection(&connection)) ThrowComErrorDescription(E_FAIL, "Assertion failed - GetConnection(&spConn)");
        if (!v->item) ThrowComErrorDescription(E_FAIL, "Assertion failed - pItemInfo->m_spItem != NULL");
        ComPtr<IStream> stream;
        CheckComResult(v->item->GetStream(0, stream.Put()));
        PromptEditing::MakeWritable(m_TempFile.GetPathFile());
        CheckComResult(PromptEditing::CopyStreamToFile(stream.Get(), m_TempFile.GetPathFile()));
        copied = true;
    } catch (const ComError&) {
    }
    if (!copied) {
        Message(FormatText(EditingText(IDS_CANNOT_COPY), {v->file, m_TempFile.GetPathFile().string()}), Icon::Error);
        return;
    }
    ArmNotify();
    const bool opened = m_mciDevice.Open(m_TempFile.GetPathFile().string());
    startTick_ = clock_->now();
    length_ms_ = opened ? m_mciDevice.GetLength() : 0;
    // A slider step is a ten-thousandth of the length: position 2500 in a sound of 8000 ms starts
    // at 2000 ms.
    const auto from = static_cast<std::uint32_t>(SliderPosition() * 0.0001 * length_ms_);
    // Set before the outcome is known, so that Stop in the failure branch takes its playing path
    // and also stops the timer.
    playing_ = true;
    if (!opened || !m_mciDevice.Play(CMCIDeviceHandle::kNotify | CMCIDeviceHandle::kFrom, from, 0)) {
        Message(EditingText(IDS_PLAY_FAILED), Icon::Error);
        Stop();
        return;
    }
    StartTimer();
    UpdateControls();
}

void CPageGeneralCore::Timer()
{
    // While a stop is pending the slider rests, and the tick just waits for the full second.
    if (stopAt_) {
        if (clock_->now() >= *stopAt_) FinishStop();
        return;
    }
    if (playing_) {
        const std::uint32_t position = m_mciDevice.GetPosition();
        // An unknown length of 0 keeps the slider at the start and avoids a division by zero.
        SetSlider(length_ms_ ? static_cast<std::uint16_t>(double(position) / length_ms_ * kSliderMax) : 0);
    } else if (recording_) {
        currentTick_ = clock_->now();
        // Start minus now, so the value is negative and the power below shrinks as time passes.
        const double since = std::chrono::duration<double, std::milli>(startTick_ - currentTick_).count();
        // A recording has no known end, so the slider approaches the maximum ever more slowly:
        // half way after one minute, three quarters after two.
        SetSlider(static_cast<std::uint16_t>((1 - std::pow(2.0, since / 60000)) * kSliderMax));
    }
}

// Reports can arrive after the sound they belong to was stopped. FinishStop calls NextGeneration
// before it stops the device, so the report of that stop carries an old number and is dropped
// here.
void CPageGeneralCore::OnDeviceNotify(Sound::Notification notification, unsigned generation)
{
    // Only the end of the sound now playing counts: a stop of the page's own reports too.
    if (generation != generation_ || notification == Sound::Notification::Aborted ||
        notification == Sound::Notification::Superseded)
        return;
    if (playing_) SetSlider(kSliderMax);
    // Immediate, since the device has already ended; a recording is stored without waiting for a
    // full second.
    Stop(true);
}

// Moving the slider during play stops the sound and plays on from the new place. Dragging the
// thumb and stepping by line or page have separate flags, because they end with different codes.
// Stop clears playing_, so further codes of the same movement do not stop it twice.
void CPageGeneralCore::Seek(int code)
{
    switch (code) {
    case kThumbTrack:
        if (playing_) {
            Stop();
            resumeAfterDrag_ = true;
        }
        UpdateControls();
        break;
    case kThumbPosition:
        // StartPlay and not Play, so a thumb dropped at the far end is not sent back to the start.
        if (resumeAfterDrag_) StartPlay();
        resumeAfterDrag_ = false;
        // Runs after the flag is cleared, since a set resumeAfterDrag_ disables most commands.
        UpdateControls();
        break;
    case kEndScroll:
        if (resumeAfterScroll_) StartPlay();
        resumeAfterScroll_ = false;
        break;
    case kLineUp: case kLineDown: case kPageUp: case kPageDown: case kTop: case kBottom:
        if (playing_) {
            Stop();
            resumeAfterScroll_ = true;
        }
        break;
    default: break;
    }
}

void CPageGeneralCore::Open()
{
    const std::string path = ChooseOpenFile(EditingText(IDS_OPEN_FILTER));
    if (path.empty()) return;
    // Checked before PrepareForWriting, so a refused file does not leave the user with a new copy
    // of a system version.
    if (!PromptEditing::IsWaveFile(path)) {
        Message(FormatText(EditingText(IDS_NOT_WAVE), {path}), Icon::Warning);
        return;
    }
    if (!PrepareForWriting()) return;
    LanguageVersion* v = RowVersion(selected_);
    // Starts as a failure; a result of 0 can come from the conversion alone, and then v is known
    // to be non-null.
    int result = 1;
    try {
        CheckComResult(GetRepository(nullptr));
        ComPtr<IMRConnection> connection;
        if (!GetConnection(&connection)) ThrowComErrorDescription(E_FAIL, "Assertion failed - GetConnection(&spConn)");
        if (!v || !v->item) ThrowComErrorDescription(E_FAIL, "Assertion failed - pLangItem->m_spItem != NULL");
        Bstr file;
        CheckComResult(v->item->get_FileName(&file));
        result = ConvertToPromptFormat(path, file.Utf8());
    } catch (const ComError&) {
        result = 1; // shown as the conversion's failure, never as success
    }
    if (result != 0) {
        Message(FormatText(ConsoleText(kConvertFailedText), {path, v ? v->file : std::string()}), Icon::Error);
        return;
    }
    namesChanged_ = true;
    SetModified(true);
    v->filePresent = true;
    ShowRows();
    UpdateControls();
}

void CPageGeneralCore::Save()
{
    LanguageVersion* v = RowVersion(selected_);
    if (!v) return;
    bool firstFilter = true;
    std::string path = ChooseSaveFile(EditingText(IDS_SAVE_FILTER), ProposedFileName(v->displayName), &firstFilter);
    if (path.empty()) return;
    const std::size_t slash = path.rfind('/');
    // The dot is looked for in the last part alone, so one in a folder name does not count:
    // "/a.b/hello" becomes "/a.b/hello.wav", while "hello.snd" stays as it is.
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (firstFilter && leaf.find('.') == std::string::npos) path += ".wav";
    bool copied = false;
    try {
        CheckComResult(GetRepository(nullptr));
        ComPtr<IMRConnection> connection;
        if (!GetConnection(&connection)) ThrowComErrorDescription(E_FAIL, "Assertion failed - GetConnection(&spConn)");
        if (!v->item) ThrowComErrorDescription(E_FAIL, "Assertion failed - pLangItem->m_spItem != NULL");
        ComPtr<IStream> stream;
        CheckComResult(v->item->GetStream(0, stream.Put()));
        PromptEditing::MakeWritable(path);
        copied = SUCCEEDED(PromptEditing::CopyStreamToFile(stream.Get(), path));
    } catch (const ComError&) {
    }
    if (!copied) Message(FormatText(EditingText(IDS_CANNOT_EXPORT), {path}), Icon::Error);
}

void CPageGeneralCore::AddLanguage()
{
    ComPtr<IMRConnection> connection;
    if (!GetConnection(&connection)) return;
    std::vector<std::uint16_t> have;
    for (const auto& [language, slots] : record_.Versions()) have.push_back(static_cast<std::uint16_t>(language));
    const std::int32_t language = ChooseLocale(have);
    // Ends quietly when nothing was chosen or the language is already there, so a language does
    // not get a second row.
    if (language < 0 || record_.Versions().count(language)) return;
    namesChanged_ = true;
    SetModified(true);
    try {
        ComPtr<IMRItem> item;
        CheckComResult(connection->OpenItem(static_cast<MROpenFlag>(MROpenFlag_CanModifyAll | MROpenFlag_CanCreate),
                                            Bstr::FromUtf8(record_.Service()), Bstr::FromUtf8(record_.ItemName()),
                                            language, Bstr(u"wav"), item.Put()));
        CheckComResult(item->put_DisplayName(Bstr::FromUtf8(record_.DisplayName())));
        CheckComResult(item->put_Description(Bstr::FromUtf8(record_.Description())));
        Bstr file;
        CheckComResult(item->get_FileName(&file));
        // The system user's additions are system versions, which keeps them writable in Apply;
        // another user's belong to that user.
        const std::int32_t status = record_.IsSystemUser() ? kStatusSystem : kStatusUser;
        const std::string shown = record_.DisplayName(), description = record_.Description();
        record_.SetVersion(language, status, record_.LastModified(), file.Utf8(), shown, description);
        LanguageVersion* v = record_.EffectiveVersion(language);
        v->item = item;
        // A new language has no sound yet, and Apply asks about it if it is still without one.
        v->filePresent = false;
    } catch (const ComError&) {
        Message(FormatText(EditingText(IDS_CANNOT_CREATE_LANGUAGE), {Name(language)}), Icon::Information);
        return;
    }
    // Appended and selected, so a command that follows acts on the new language.
    rows_.push_back(language);
    selected_ = static_cast<int>(rows_.size()) - 1;
    ShowRows();
    UpdateControls();
}

void CPageGeneralCore::RemoveLanguage()
{
    LanguageVersion* v = RowVersion(selected_);
    if (!v) return;
    ComPtr<IMRConnection> connection;
    if (!GetConnection(&connection)) return;
    // Language and kind are read before RemoveVersion, as v must not be used after it.
    const std::int32_t language = v->language;
    const bool system = v->status == kStatusSystem;
    // The page's own hold on the item is released before the store is asked to delete it.
    v->item = nullptr;
    if (FAILED(connection->DeleteItem(Bstr::FromUtf8(record_.Service()), Bstr::FromUtf8(record_.ItemName()), language,
                                      VARIANT_FALSE))) {
        Message(FormatText(EditingText(IDS_CANNOT_REMOVE_LANGUAGE), {Name(language)}), Icon::Information);
        return;
    }
    record_.RemoveVersion(language, system);
    const int at = selected_;
    rows_.erase(rows_.begin() + at);
    if (LanguageVersion* left = record_.EffectiveVersion(language)) {
        // The system version under a removed copy of the user's shows again.
        if (!left->item) {
            ComPtr<IMRItem> item;
            if (SUCCEEDED(connection->OpenItem(MROpenFlag_ReadOnly, Bstr::FromUtf8(record_.Service()),
                                               Bstr::FromUtf8(record_.ItemName()), language, Bstr(), item.Put())))
                left->item = item;
        }
        // Goes back to the same row, so the list keeps its order and the selection its place.
        rows_.insert(rows_.begin() + at, language);
        selected_ = at;
    } else {
        // The row that moved up is selected, or the new last one: removing index 2 of three rows
        // selects index 1.
        selected_ = rows_.empty() ? -1 : std::min(at, static_cast<int>(rows_.size()) - 1);
    }
    ShowRows();
    UpdateControls();
}

// Checks the name and the files, writes the editable versions, commits them together and reads
// them back. False keeps the page modified, so the user can correct the input and apply again.
bool CPageGeneralCore::Apply()
{
    // Ends a running recording first, so its sound is stored and counted before the check for
    // missing files.
    Stop(true);
    SetSlider(0);
    if (!namesChanged_ && !IsPageDirty()) return true;
    try {
        ComPtr<IMRConnection> connection;
        if (!GetConnection(&connection)) return false;
        // Cut to 256 UTF-16 units and then trimmed, so blanks exposed by the cut go as well.
        const std::string name = Trimmed(Utf16ToUtf8(Utf8ToUtf16(NameText()).substr(0, 256)));
        const std::string description = DescriptionText();
        if (name.empty()) {
            Message(EditingText(IDS_NAME_EMPTY), Icon::Information);
            SetNameText(record_.DisplayName());
            FocusName();
            return false;
        }
        bool unique = true;
        CheckComResult(record_.IsNameUnique(connection.Get(), name, &unique));
        if (!unique) {
            Message(EditingText(IDS_NAME_TAKEN), Icon::Information);
            SetNameText(record_.DisplayName());
            FocusName();
            return false;
        }
        // Missing sound does not forbid saving; the user sees the languages in one question and
        // may go on.
        std::string missing;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const LanguageVersion* v = RowVersion(static_cast<int>(i));
            if (v && !v->filePresent) missing += (missing.empty() ? "" : ", ") + Name(v->language);
        }
        if (!missing.empty() && !Message(FormatText(EditingText(IDS_FILES_MISSING), {missing}), Icon::Question, true))
            return false;
        VARIANT_BOOL valid = VARIANT_FALSE;
        // Asked again because the questions above may have stayed open for some time.
        CheckComResult(connection->get_IsValid(&valid));
        if (valid == VARIANT_FALSE)
            ThrowComErrorDescription(E_FAIL, "Assertion failed - vbMRConnectionIsValid != VARIANT_FALSE");
        std::vector<LanguageVersion*> written;
        for (const auto& [language, slots] : record_.Versions()) {
            LanguageVersion* v = record_.EffectiveVersion(language);
            // System versions are skipped for an ordinary user, who may not rename them, as are
            // versions without an item.
            if (!v || !v->item || (v->status == kStatusSystem && !record_.IsSystemUser())) continue;
            CheckComResult(v->item->put_DisplayName(Bstr::FromUtf8(name)));
            CheckComResult(v->item->put_Description(Bstr::FromUtf8(description)));
            written.push_back(v);
        }
        if (!written.empty()) {
            // One commit covers all the versions, so they take the new name together; with nothing
            // written there is no commit here.
            CheckComResult(connection->Commit(VARIANT_TRUE));
            SetNameText(name);
        }
        for (LanguageVersion* v : written) {
            Bstr shown, text, file;
            // The record takes what the store now returns, which need not match the text sent.
            CheckComResult(v->item->get_DisplayName(&shown));
            CheckComResult(v->item->get_Description(&text));
            CheckComResult(v->item->get_FileName(&file));
            v->displayName = shown.Utf8();
            v->description = text.Utf8();
            v->file = file.Utf8();
            v->modified = CurrentDate();
        }
        record_.Refresh();
        UpdateControls();
        // Cleared after the commit and the reading back, so an error on the way leaves the changes
        // pending.
        namesChanged_ = false;
        SetModified(false);
        // Comes last, when the record and the flags already show the saved state.
        NotifyChanged();
        return true;
    } catch (const ComError& e) {
        // An error without a description still gets a text, the general one for a failed
        // connection.
        Message(e.Description().Utf8().empty() ? EditingText(IDS_CONNECTION_FAILED) : e.Description().Utf8(),
                Icon::Error);
        return false;
    }
}

void CPageGeneralCore::Cancel()
{
    // The device and timer are stopped before the rollback, so no recording is still running when
    // the changes are given up.
    Stop(true);
    if (connection_) (void)connection_->Rollback(VARIANT_FALSE);
}

} // namespace KELvo::PromptVaultConsole
