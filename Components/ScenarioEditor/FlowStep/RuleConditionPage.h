// The conditions page of a router rule: the condition kinds as a check list, each configured
// in its dialog (ConditionDialogs.h). The page edits a working copy of the rule; the router's
// rule changes only on Apply, and then without the kinds left unchecked.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/Common/StateArchive/RoutingRules.h"

#include <array>

class QPushButton;
class QTimer;
class QTreeWidget;

namespace KELvo::FlowStep {

class CRuleConditionPage : public CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 242;
    static constexpr int kRows = 8;
    // The kind each row offers, in row order.
    static constexpr std::array<int, kRows> kKinds{0, 1, 2, 5, 6, 7, 8, 9};

    CRuleConditionPage(CStateInterface* state, std::int32_t real);

    // The working rule, filled by the state's LoadPage and taken by its SavePage.
    AA::CRoutingRule rule;

    QTreeWidget* Conditions() const { return list_; }
    QPushButton* ConfigureButton() const { return configure_; }
    // Configures the selected row when it is checked.
    void Configure();
    // The message that refuses the condition of a row's kind, or empty.
    QString CheckRow(int row) const;

    bool ValidatePage() override;
    bool OnApply() override;
    void StateMessage(std::int32_t wParam, std::int32_t lParam) override;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Checks the rows of the kinds the rule has and gives the rule an empty condition of every
    // other kind, so that each row has one to configure.
    void PrepareRule();
    void RestoreEmptyConditions();
    void UpdateButton();
    void RefreshText(int row);
    int SelectedRow() const;

    QTreeWidget* list_;
    QPushButton* configure_;
    QTimer* refresh_;
    std::array<bool, kRows> checked_{};
};

} // namespace KELvo::FlowStep
