// The group hunter: rings a list of users (named by their proxy lines) all at once, one after
// another or round-robin. Five positional values, the first a nested list of line names; an
// "On busy" exit and an "On timeout" exit that is there while the time-out is not 0.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"
#include "Components/ScenarioEditor/FlowStep/GroupDirectory.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QTreeWidget;
class QToolBar;
class QAction;

namespace KELvo::ConsoleUi {
class CListCtrlFlatSorted;
}

namespace KELvo::FlowStep {

class CSpinEdit;

using GroupDirectoryMaker = std::function<std::unique_ptr<IGroupDirectory>()>;

class CAAGroupHunter final : public CFlowStepBase<CAAGroupHunter> {
public:
    static constexpr bool aggregatable = true;

    CAAGroupHunter();

    std::int32_t FixedSlots() const override { return 2; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 2; }
    Bstr ServiceBlockMoniker() const override;

    bool IsTransitionEnabled(std::int32_t real) override;
    void SetTransitionEnabled(std::int32_t real, bool enabled) override;
    HRESULT CreatePages(IPropertySheetCallback* callback, std::int32_t shown) override;
    Bstr SaveData() override;
    void LoadData(const Bstr& data) override;
    Bstr GetHardDisplayName(std::int32_t n) override;
    HRESULT DeleteChild(std::int32_t shown) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    void LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    void SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    bool ApplyPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;

    // Where pages opened from now on find users and lines (tests).
    void SetDirectoryMaker(GroupDirectoryMaker maker) { directoryMaker_ = std::move(maker); }

    std::vector<Bstr> lines;
    std::int32_t timeout = 0;
    std::int32_t mode = 0;
    std::int32_t treatment = 2;
    std::int32_t singleCallTimeout = 60000;

private:
    GroupDirectoryMaker directoryMaker_;
};

class CGHGeneralPage : public CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 231;
    CGHGeneralPage(CStateInterface* state, GroupDirectoryMaker directory);

    Bstr displayName;
    Bstr description;
    bool timeoutHandling = false;
    std::int32_t mode = 0;
    std::int32_t treatment = 0;
    std::int32_t durationSeconds = 0;
    // The stored names, and what each resolves to (always as many, in the same order).
    std::vector<Bstr> names;
    std::vector<CGroupLine> entries;

    QTreeWidget* Users() const { return users_; }
    QComboBox* Mode() const { return mode_; }
    QComboBox* Treatment() const { return treatment_; }
    CSpinEdit* Duration() const { return duration_; }
    QCheckBox* TimeoutCheck() const { return timeout_; }
    QAction* NewAction() const { return new_; }
    QAction* DeleteAction() const { return delete_; }
    QAction* UpAction() const { return up_; }
    QAction* DownAction() const { return down_; }

    // Adds the lines chosen in the selection dialog (or given by a test), skipping lines
    // without a user and users already listed by display name.
    void AddLines(const std::vector<CGroupLine>& chosen);
    void AddUsers();
    void DeleteSelected();
    void Move(int delta);
    bool ValidatePage() override;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;
    void StateMessage(std::int32_t wParam, std::int32_t lParam) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Resolve();
    void Rebuild();
    void UpdateButtons();
    int Selected() const;
    IGroupDirectory* Directory();

    GroupDirectoryMaker maker_;
    std::unique_ptr<IGroupDirectory> directory_;
    QTreeWidget* users_;
    QComboBox* mode_;
    QComboBox* treatment_;
    CSpinEdit* duration_;
    QCheckBox* timeout_;
    QAction* new_;
    QAction* delete_;
    QAction* up_;
    QAction* down_;
};

// The choice of proxy lines to add: every line not yet in the group, with its user.
class CSelectProxyLinesDlg : public QDialog {
    Q_OBJECT
public:
    CSelectProxyLinesDlg(QWidget* parent, IGroupDirectory& directory, const std::vector<Bstr>& taken);

    // The lines offered, and the ones chosen (in list order) once accepted.
    const std::vector<CGroupLine>& Offered() const { return offered_; }
    std::vector<CGroupLine> Chosen() const;
    ConsoleUi::CListCtrlFlatSorted* List() const { return list_; }
    QPushButton* OkButton() const { return ok_; }
    void SelectAll();

    static constexpr int kDialogId = 226;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<CGroupLine> offered_;
    ConsoleUi::CListCtrlFlatSorted* list_;
    QPushButton* ok_;
};

// The text of a toolkit failure: its own words for a prohibited commit, else the error
// information's description, else the system's text for the code.
QString ToolkitFailureText(Platform::HRESULT hr);

} // namespace KELvo::FlowStep
