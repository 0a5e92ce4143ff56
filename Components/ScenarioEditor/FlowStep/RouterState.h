// The call router: one transition per routing rule, tried in an order the administrator
// arranges, and transition 0 when none holds. Its Data holds the rules' stored text, which
// the run-time router block reads with the same model.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"
#include "Components/Common/StateArchive/RoutingRules.h"

class QMenu;
class QPushButton;
class QTreeWidget;

namespace KELvo::FlowStep {

class CAARouter final : public CFlowStepBase<CAARouter> {
public:
    static constexpr bool aggregatable = true;

    CAARouter();

    std::int32_t FixedSlots() const override { return 1; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1000; }
    Bstr ServiceBlockMoniker() const override;

    HRESULT CreatePages(IPropertySheetCallback* callback, std::int32_t shown) override;
    Bstr SaveData() override;
    void LoadData(const Bstr& data) override;
    Bstr GetHardDisplayName(std::int32_t n) override;
    HRESULT AddChild() override;
    HRESULT DeleteChild(std::int32_t shown) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    void LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    void SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    bool ApplyPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;

    // Puts the evaluation order into the row order of the general page: rows holds, per row,
    // the position the row's rule had when the list was filled, the default row last.
    void RearrangeOrder(const std::vector<std::int32_t>& rows);

    AA::CRouterData data;
};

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
