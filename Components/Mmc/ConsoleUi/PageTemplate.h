// The page template of the call-center console's property sheets: a page is set up and
// loaded the first time it is shown, under the wait cursor (an error there is shown and
// closes the sheet as cancelled); once set up, any edit the user changes marks it modified
// (not while it applies); leaving a modified page stores its controls into the sheet's shared
// data; Apply of a modified page saves, and on success tells the owning item through the
// sheet's property-change notification; F1 and Help open the topic of the page's dialog.
// GUI thread only.
#pragma once
#include "Components/Mmc/ConsoleUi/SnapinItem.h"
#include "Platform/Ui/PropertySheet.h"

#include <QString>

#include <string>

namespace KELvo::ConsoleUi {

class CBasePageEx : public Platform::Ui::CPropertyPage {
    Q_OBJECT
public:
    // caption: the tab text; helpTopic: the topic file beside the module ("Topic.htm").
    CBasePageEx(int dialogId, const QString& caption, QString helpTopic, QWidget* parent = nullptr);
    ~CBasePageEx() override;

    int DialogId() const { return dialogId_; }
    bool IsInitialised() const { return initialised_; }
    bool IsApplying() const { return applying_; }

    // The caption of the page's message boxes and the text of the box naming a help topic
    // that cannot be shown.
    void SetMessageTexts(QString caption, QString helpNotOpened);
    // The help reference the TraceHelp box names.
    void SetHelpReference(std::u16string reference) { helpReference_ = std::move(reference); }
    // After a successful apply the item hears MMCN_PROPERTY_CHANGE through the sheet's
    // handle. The page that owns the handle frees it when it goes.
    void SetChangeNotify(LONG_PTR handle, CItemBase* item, bool ownsHandle);

    // Set-up and load, once.
    void EnsureInitialised();
    // A change by the user: marks the page modified once it is set up and not applying.
    void MarkModified();
    // Every line edit of the page (spin boxes' included) marks it modified on a text change.
    void TrackEdits();

    void OnSetActive() override;
    bool OnKillActive() override;
    bool OnApply() override;
    void OnHelp(QWidget* control) override;

protected:
    // Icon, text limits, spin ranges, list columns.
    virtual void SetupControls() {}
    // Asks the shared data for the page's part and fills the controls.
    virtual void LoadPage() {}
    virtual void SetActivePage() {}
    // Copies the controls into the shared data (only called for a modified page).
    virtual void StorePage() {}
    // Saves the shared data; false keeps the sheet open on the page.
    virtual bool ApplyPage() { return true; }
    // Shows an error in a message box with the page's caption.
    void ShowError(const QString& text, bool stop = true);

    void showEvent(QShowEvent* event) override;

private:
    const int dialogId_;
    const QString helpTopic_;
    QString caption_, helpNotOpened_;
    std::u16string helpReference_ = u"KelvoCallCenterServer.hhc";
    LONG_PTR notifyHandle_ = 0;
    CItemBase* item_ = nullptr;
    bool ownsHandle_ = false;
    bool initialised_ = false;
    bool initialising_ = false;
    bool applying_ = false;
};

// The dialog id of a control: its object name, or its nearest parent's that is a number
// (the edit inside a spin box); 0 for none.
int ControlId(const QWidget* control);

} // namespace KELvo::ConsoleUi
