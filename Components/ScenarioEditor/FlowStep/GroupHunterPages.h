// The group hunter's general page: the users to ring (by their proxy lines) with the
// toolbar that adds, deletes and moves them, the dialing mode, the time each phone rings and
// the timeout exit.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/GroupHunterState.h"

class QAction;
class QCheckBox;
class QComboBox;
class QTreeWidget;

namespace KELvo::FlowStep {

class CSpinEdit;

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

} // namespace KELvo::FlowStep
