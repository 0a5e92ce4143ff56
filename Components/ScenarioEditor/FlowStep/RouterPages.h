// The router's general page: its rules in the order they are tried, moved up and down.
// A rule's conditions are RuleConditionPage.h and ConditionDialogs.h.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/RouterState.h"
#include "Components/Common/StateArchive/RoutingRules.h"

class QMenu;
class QPushButton;
class QTreeWidget;

namespace KELvo::FlowStep {

// A row of the general page's rule list.
struct CRuleRow {
    Bstr name;
    Bstr description;
    std::int32_t position = 0;  // the evaluation position when the list was filled
};

class CRouterGeneralPage : public CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 105;
    explicit CRouterGeneralPage(CStateInterface* state);

    Bstr displayName;
    Bstr description;
    std::vector<CRuleRow> rows;  // the rules in evaluation order, the default rule last

    QTreeWidget* Rules() const { return list_; }
    QPushButton* MoveUpButton() const { return up_; }
    QPushButton* MoveDownButton() const { return down_; }
    // Swaps the selected row with its neighbour (-1 above, +1 below) when the buttons allow it.
    void Move(int direction);
    // The list's context menu "Modify rule" (Move Up, Move Down), enabled as the buttons are.
    QMenu* MakeContextMenu();

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    void FillList();
    void UpdateButtons();
    int SelectedRow() const;

    QTreeWidget* list_;
    QPushButton* up_;
    QPushButton* down_;
};

} // namespace KELvo::FlowStep
