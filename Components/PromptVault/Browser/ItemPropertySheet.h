// The item property sheet: one prompt of the store shown and changed in a modal sheet with
// one page, General: the display name and description, the locales (language versions)
// with their status and whether their sound exists, the item's status and last change,
// and a toolbar that plays, stops, records, imports and exports the selected locale's
// sound. Everything goes through one store connection of the page's own: adding and
// removing a locale and storing a sound act at once, Apply writes the texts and commits,
// Cancel rolls back.
#pragma once
#include "Components/PromptVault/Browser/FileRoutines.h"
#include "Components/PromptVault/Browser/KeyboardForwarder.h"
#include "Components/PromptVault/Browser/MediaItem.h"
#include "Platform/Sound/WaveDevice.h"
#include "Platform/Sync/Clock.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/Prompter.h"

#include <QTimer>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QAction;

namespace KELvo::PromptEditing {

// The bits of the command-state word.
enum Command : std::uint32_t {
    CmdAddLocale = 0x0001,
    CmdRemoveLocale = 0x0002,
    CmdEditName = 0x0004,
    CmdEditDescription = 0x0008,
    CmdSeek = 0x0010,
    CmdPlay = 0x0020,
    CmdStop = 0x0040,
    CmdRecord = 0x0080,
    CmdOpen = 0x0100,
    CmdSave = 0x0200,
    CmdLocales = 0x0400,
};

// The toolbar's commands, by the ids their tooltips carry.
enum ToolCommand : int { kPlay = 35001, kStop = 35002, kSave = 35003, kOpen = 35004, kRecord = 35005 };

// What the page's trackbar reports (the classic notification codes).
enum TrackbarCode : int { kLineMove = 0, kThumbPosition = 4, kThumbTrack = 5, kEndTrack = 8 };

// The state of the General page, apart from its widgets.
class CItemPageCore {
protected:
    CItemPageCore(const std::u16string& user, const std::u16string& service, const std::u16string& name)
        : item_(service, user, name)
    {
    }

    MediaItem item_;
    bool editable_ = false;
    std::uint32_t commands_ = 0;
    bool canRecord_ = false, canPlay_ = false;
    bool itemModified_ = false;
    bool recording_ = false, playing_ = false;
    bool resumeAfterDrag_ = false, resumeAfterScroll_ = false;
    Platform::Sync::Clock::TimePoint startTick_{}, stopTick_{};
    std::uint32_t lengthMs_ = 0;
    Platform::Sound::WaveDevice device_;
    CTempFile tempFile_;
};

class CItemGeneralPage : public Platform::Ui::CPropertyPage, protected CItemPageCore, public IShortcutTarget {
    Q_OBJECT
public:
    // clock: the tick source of playback and recording (null: the machine's).
    CItemGeneralPage(const std::u16string& user, const std::u16string& service, const std::u16string& name,
                     ComPtr<IPromptVault> repository, Platform::Sync::Clock* clock = nullptr);
    ~CItemGeneralPage() override;

    // The first version of a new item, before the sheet runs.
    bool InitNewItem(const std::u16string& displayName, std::uint16_t langId);

    std::uint32_t CommandState() const { return commands_; }
    bool IsCommandEnabled(std::uint32_t mask) const { return (commands_ & mask) != 0; }
    const MediaItem& Item() const { return item_; }
    bool IsModifiedItem() const { return itemModified_; }
    bool IsPlaying() const { return playing_; }
    bool IsRecording() const { return recording_; }
    Platform::Sync::Clock::TimePoint StopTick() const { return stopTick_; }
    Platform::Sound::WaveDevice& Device() { return device_; }

    // The widgets, for the tests and the screenshots.
    QLineEdit* NameBox() const { return name_; }
    QPlainTextEdit* DescriptionBox() const { return description_; }
    QTreeWidget* Locales() const { return locales_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RemoveButton() const { return remove_; }
    QSlider* Trackbar() const { return trackbar_; }
    QLabel* LengthText() const { return length_; }
    QLabel* StatusText() const { return status_; }
    QLabel* ModifiedText() const { return modifiedText_; }
    QAction* ToolAction(int id) const;

    // The commands, as the buttons, the toolbar and the shortcut keys run them.
    void AddLocale();
    void RemoveLocale();
    void RunCommand(int id);
    // The page timer's tick and the device's report of an end.
    void OnTimer();
    void OnDeviceEnd(Platform::Sound::Notification notification, unsigned generation);
    void OnTrackbar(int code);

    bool OnApply() override;
    void OnReset() override;
    bool OnShortcutKey(int key) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void InitPage();
    void UpdateCommandState();
    void UpdateControls();
    void FillLocales();
    void AddRow(const LanguageRecord& record, int at = -1);
    void SetRowFile(QTreeWidgetItem* row, bool exists);
    LanguageRecord* SelectedRecord() const;
    int SelectedRow() const;
    bool GetConnection(ComPtr<IMRConnection>* out);
    HRESULT GetRepository(ComPtr<IPromptVault>* out);
    bool MakeSelectedWritable();
    void MarkModified();
    Platform::Ui::MessageAnswer Box(const std::string& text, Platform::Ui::MessageIcon icon,
                                    Platform::Ui::MessageButtons buttons = Platform::Ui::MessageButtons::Ok,
                                    Platform::Ui::DefaultButton defaultButton = Platform::Ui::DefaultButton::First);

    void Play();
    void PlaySelected();
    void StopCommand();
    void Record();
    void StopSound();
    void Import();
    void Export();
    void PostTrackbar(int value);
    void SleepFor(std::chrono::milliseconds ms);
    void ArmNotify();

    ComPtr<IPromptVault> repository_;
    ComPtr<IMRConnection> connection_;
    Platform::Sync::Clock* clock_;
    bool initialised_ = false;
    unsigned generation_ = 0;
    QWidget* rememberedFocus_ = nullptr;
    QTimer timer_;

    QLineEdit* name_;
    QPlainTextEdit* description_;
    QTreeWidget* locales_;
    QPushButton* add_;
    QPushButton* remove_;
    QLabel* length_;
    QSlider* trackbar_;
    QToolBar* toolbar_;
    QLabel* status_;
    QLabel* modifiedText_;
};

class CItemPropertySheet : public Platform::Ui::CPropertySheet {
    Q_OBJECT
public:
    // flag is passed on and read by nothing, as callers expect.
    CItemPropertySheet(const std::u16string& user, const std::u16string& service, const std::u16string& name,
                       ComPtr<IPromptVault> repository, int flag, QWidget* parent = nullptr,
                       Platform::Sync::Clock* clock = nullptr);

    CItemGeneralPage* GeneralPage() const { return page_; }

private:
    CItemGeneralPage* page_;
};

} // namespace KELvo::PromptEditing
