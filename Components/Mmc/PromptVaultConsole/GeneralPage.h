// The prompt's General page (dialog 10020): the widgets over the page's model, the toolbar
// of the sound commands, the language list, the 100 ms timer and the Ctrl-key shortcuts.
#pragma once
#include "Components/Mmc/ConsoleUi/PageTemplate.h"
#include "Components/Mmc/PromptVaultConsole/PageGeneralCore.h"
#include "Components/PromptVault/Browser/KeyboardForwarder.h"

#include <QTimer>

#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QToolBar;
class QTreeWidget;

namespace KELvo::PromptVaultConsole {

// Joins the sheet's page base with the core, which holds the record, the rows and the sound device
// and reaches the widgets through the virtual functions overridden here. CBasePageEx has to stay
// first in the base list, because Qt's meta-object compiler expects the QObject base there.
class CPageGeneral final : public ConsoleUi::CBasePageEx, public CPageGeneralCore, public PromptEditing::IShortcutTarget {
    Q_OBJECT
public:
    // applied: called after an Apply that saved (the item refreshes its row; a new prompt's
    // node commits it). clock: the tick source (null: the machine's).
    CPageGeneral(const std::string& user, const std::string& service, const std::string& itemName,
                 std::function<void()> applied, Platform::Sync::Clock* clock = nullptr, QWidget* parent = nullptr);
    ~CPageGeneral() override;

    // A prompt made before its sheet: the page starts from this record.
    void SetRecord(const PromptRecord& record)
    {
        // Must run before the page loads: OnInitPage skips Load for a record that already has
        // versions and just opens the items still missing from it.
        record_ = record;
        newPrompt_ = true;
    }

    QLineEdit* NameEdit() const { return name_; }
    QPlainTextEdit* DescriptionEdit() const { return description_; }
    QTreeWidget* Languages() const { return list_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RemoveButton() const { return remove_; }
    QSlider* Slider() const { return slider_; }
    QLabel* LengthLabel() const { return lengthText_; }
    QLabel* StatusLabel() const { return statusText_; }
    QLabel* ModifiedLabel() const { return modifiedText_; }
    QToolBar* ToolBar() const { return toolbar_; }
    QAction* ToolAction(int id) const;
    bool Initialised() const { return initialisedPage_; }

    bool OnApply() override;
    void OnReset() override;
    bool OnShortcutKey(int key) override;

    // ---- CPageGeneralCore
    void SetModified(bool modified) override { CPropertyPage::SetModified(modified); }
    void NotifyChanged() override;
    std::string GetTitle() override;
    // Apply returns success without saving when this is false and the core's namesChanged_ is not
    // set either.
    bool IsPageDirty() override { return IsModified(); }
    // For a yes/no question the result is the answer; Apply takes false as a refusal to save while
    // sound files are missing.
    bool Message(const std::string& text, Icon icon, bool yesNo = false) override;
    std::string ChooseOpenFile(const std::string& filter) override;
    // An empty result ends the save. The value left in firstFilter decides whether Save adds .wav
    // to a name that has no dot.
    std::string ChooseSaveFile(const std::string& filter, const std::string& proposed, bool* firstFilter) override;
    // A negative result means nothing was chosen. Test for that and not for zero, since 0 is the
    // id of "Language Neutral".
    std::int32_t ChooseLocale(const std::vector<std::uint16_t>& excluded) override;
    std::string NameText() override;
    std::string DescriptionText() override;
    void SetTexts(const std::string& name, const std::string& description) override;
    void SetNameText(const std::string& name) override;
    void FocusName() override;
    int SliderPosition() override;
    void SetSlider(int position) override;
    // Started by the core once playing or recording runs; the core's Timer then moves the slider
    // and carries out a delayed stop.
    void StartTimer() override { timer_.start(); }
    void StopTimer() override { timer_.stop(); }
    void ShowRows() override;
    void ShowState() override;
    // Called before the device is opened for playing or recording, so that its end can be reported
    // to OnDeviceNotify with a matching generation number.
    void ArmNotify() override;

protected:
    void SetupControls() override;
    void LoadPage() override;

private:
    void TextEdited();

    std::function<void()> applied_;
    QTimer timer_;
    bool initialisedPage_ = false;
    bool newPrompt_ = false;
    bool changed_ = false;
    bool filling_ = false;
    QWidget* focusMemory_ = nullptr;
    QLineEdit* name_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QSlider* slider_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QLabel* lengthText_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* modifiedText_ = nullptr;
};

} // namespace KELvo::PromptVaultConsole
