/*
 * Shows and edits the router action: its name, the order of its rules and the condition of each
 * rule. CRouterPages picks the pages for a transition, fills their fields from the CAARouter in
 * Load and writes them back in Save; in between the pages work on those copies. The general page
 * keeps rows and the tree list in step, index by index, with the default rule as the last row.
 * Moving a rule reorders only the rows, and each row carries the position it was loaded from,
 * which Save hands to RearrangeOrder.
 */
#include "Components/ScenarioEditor/FlowStep/RouterPages.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Components/ScenarioEditor/FlowStep/ActionImages.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/RouterState.h"
#include "Components/ScenarioEditor/FlowStep/RoutingTexts.h"
#include "Components/ScenarioEditor/FlowStep/RuleConditionPage.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <string>

namespace KELvo::FlowStep {

// ---- the pages of the state

namespace {

class CRouterPages final : public CStatePages<CAARouter> {
public:
    CRouterPages()
    {
        SetBitmaps(ActionImage("transfer", 16), ActionImage("transfer", 32));
        // Transitions 0 and 1 have pictures of their own; later rules show none.
        AddTransitionBitmaps(ActionImage("answer", 16), ActionImage("answer", 32));
        AddTransitionBitmaps(ActionImage("transfer", 16), ActionImage("transfer", 32));
    }

    HRESULT Pages(CAARouter& state, IPropertySheetCallback* callback, std::int32_t shown) const override
    {
        const std::int32_t real = state.RealTransition(shown);
        // Below -1 there is no transition to show, and that is success without pages, even with a
        // null callback.
        if (real < -1) return Platform::S_OK;
        if (!callback) return Platform::E_POINTER;
        std::vector<CBasePropPage*> pages;
        if (real == -1)
            pages = {new CRouterGeneralPage(&state)};
        else if (real == 0)
            pages = {new CSimpleTransitionGeneralPage(&state, 0, 0, ActionImage("answer", 32))};
        else
            pages = {new CSimpleTransitionGeneralPage(&state, real, 0, ActionImage("transfer", 32)), new CRuleConditionPage(&state, real)};
        return AddPages(callback, pages);
    }

    void Load(CAARouter& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (real == -1) {
            auto* general = dynamic_cast<CRouterGeneralPage*>(page);
            if (!general) return;
            // The user text is loaded before UserText is read, here and for each row below.
            state.LoadTransitionUserText(-1);
            general->displayName = state.UserText(-1).displayName;
            general->description = state.UserText(-1).description;
            general->rows.clear();
            // Rows follow data.order, while data.rules is indexed by real transition minus one;
            // TransitionAt leads from a position in the order to the transition.
            for (std::size_t p = 0; p < state.data.order.size(); ++p) {
                const std::int32_t transition = state.data.TransitionAt(p);
                state.LoadTransitionUserText(transition);
                std::u16string text;
                state.data.RuleAt(p).Describe(text, AA::ModuleRoutingTexts());
                general->rows.push_back({state.UserText(transition).displayName, Bstr(text), static_cast<std::int32_t>(p)});
            }
            state.LoadTransitionUserText(0);
            // The default rule stands for transition 0 and has no place in data.order. With three
            // rules their rows have positions 0, 1 and 2, and this one gets 3.
            general->rows.push_back({state.UserText(0).displayName, LoadModuleString(IDS_DEFAULT_RULE),
                                     static_cast<std::int32_t>(state.data.rules.size())});
        } else if (auto* conditions = dynamic_cast<CRuleConditionPage*>(page)) {
            // Real transition 1 is rules[0]. A number outside the list shows a default-constructed
            // rule instead of reading out of bounds.
            conditions->rule = real >= 1 && static_cast<std::size_t>(real) <= state.data.rules.size()
                                   ? state.data.rules[static_cast<std::size_t>(real - 1)]
                                   : AA::CRoutingRule();
        } else if (auto* transition = dynamic_cast<CSimpleTransitionGeneralPage*>(page)) {
            LoadSimpleTransitionPage(state, *transition);
        }
    }

    void Save(CAARouter& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (real == -1) {
            auto* general = dynamic_cast<CRouterGeneralPage*>(page);
            if (!general) return;
            state.UserText(-1).displayName = general->displayName;
            state.UserText(-1).description = general->description;
            // These are the positions from loading, in the order now shown. With two rules swapped
            // the list is 1, 0, 2, the last being the default row.
            std::vector<std::int32_t> positions;
            for (const CRuleRow& row : general->rows) positions.push_back(row.position);
            state.RearrangeOrder(positions);
        } else if (auto* conditions = dynamic_cast<CRuleConditionPage*>(page)) {
            // Same bounds as in Load, so a page whose transition has no rule writes nothing.
            if (real >= 1 && static_cast<std::size_t>(real) <= state.data.rules.size())
                state.data.rules[static_cast<std::size_t>(real - 1)] = conditions->rule;
        } else if (auto* transition = dynamic_cast<CSimpleTransitionGeneralPage*>(page)) {
            SaveSimpleTransitionPage(state, *transition);
        }
    }
};

} // namespace

void InstallRouterPages() { InstallStateViews(typeid(CAARouter), std::make_unique<CRouterPages>()); }

CRouterGeneralPage::CRouterGeneralPage(CStateInterface* state)
    : CBasePropPage(state, -1, 0, kDialogId, QStringLiteral("Processing_scenario_actions.htm"))
{
    setWindowTitle(UiText(IDS_PAGE_GENERAL));
    auto* grid = new QGridLayout(this);
    AddNameAndDescription(this, grid, ActionImage("transfer", 32), 2);
    auto* label = new QLabel(UiText(IDS_LABEL_RULES_ORDER), this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("rulesList"));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setHeaderLabels({UiText(IDS_RULES_COLUMN_NAME), UiText(IDS_RULES_COLUMN_DESCRIPTION)});
    list_->header()->resizeSection(0, 120);
    list_->header()->setStretchLastSection(true);
    label->setBuddy(list_);
    up_ = new QPushButton(UiText(IDS_BUTTON_MOVE_UP), this);
    up_->setObjectName(QStringLiteral("moveUp"));
    down_ = new QPushButton(UiText(IDS_BUTTON_MOVE_DOWN), this);
    down_->setObjectName(QStringLiteral("moveDown"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(up_);
    buttons->addWidget(down_);
    grid->addWidget(label, 3, 0, 1, 2);
    grid->addWidget(list_, 4, 0, 1, 2);
    grid->addLayout(buttons, 5, 0, 1, 2);
    // Connected once both buttons exist, as UpdateButtons uses them.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Each request makes a new menu as a child of the page; without deleteLater they would
        // pile up until the page goes.
        QMenu* menu = MakeContextMenu();
        menu->exec(list_->viewport()->mapToGlobal(at));
        menu->deleteLater();
    });
    connect(up_, &QPushButton::clicked, this, [this] { Move(-1); });
    connect(down_, &QPushButton::clicked, this, [this] { Move(+1); });
}

void CRouterGeneralPage::InitPage()
{
    LoadFromState();
    FieldsToControls();
}

void CRouterGeneralPage::FieldsToControls()
{
    TextsToControls(this, displayName, description);
    FillList();
}

// Rows are not read back from the list, since Move changes them directly.
void CRouterGeneralPage::ControlsToFields() { ControlsToTexts(this, displayName, description); }

void CRouterGeneralPage::FillList()
{
    list_->clear();
    for (const CRuleRow& row : rows)
        new QTreeWidgetItem(list_, {ToQString(row.name), ToQString(row.description)});
    // Clearing the list dropped the selection, so the buttons are set again from what is selected
    // now.
    UpdateButtons();
}

int CRouterGeneralPage::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    // The item's index is also the index in rows, because the list is filled in that order and not
    // sorted.
    return selected.size() == 1 ? list_->indexOfTopLevelItem(selected.front()) : -1;
}

void CRouterGeneralPage::UpdateButtons()
{
    const int row = SelectedRow();
    const int last = static_cast<int>(rows.size()) - 1;  // the default rule
    // With three rules and the default, last is 3: rows 1 and 2 can go up, rows 0 and 1 down. The
    // default row can do neither, and no rule can pass below it. Without a selection row is -1 and
    // both tests fail.
    up_->setEnabled(row > 0 && row < last);
    down_->setEnabled(row >= 0 && row < last - 1);
}

QMenu* CRouterGeneralPage::MakeContextMenu()
{
    auto* menu = new QMenu(UiText(IDS_MENU_MODIFY_RULE), this);
    QAction* up = menu->addAction(UiText(ID_MOVE_RULE_UP));
    up->setObjectName(QStringLiteral("32772"));
    // Taken from the buttons when the menu is built, so both offer the same moves.
    up->setEnabled(up_->isEnabled());
    QAction* down = menu->addAction(UiText(ID_MOVE_RULE_DOWN));
    down->setObjectName(QStringLiteral("32773"));
    down->setEnabled(down_->isEnabled());
    connect(up, &QAction::triggered, this, [this] { Move(-1); });
    connect(down, &QAction::triggered, this, [this] { Move(+1); });
    return menu;
}

void CRouterGeneralPage::Move(int direction)
{
    const int row = SelectedRow();
    const int last = static_cast<int>(rows.size()) - 1;
    // The same limits as in UpdateButtons, tested again so that Move keeps them whoever calls it.
    const bool allowed = direction < 0 ? row > 0 && row < last : row >= 0 && row < last - 1;
    if (!allowed) return;
    const int other = row + direction;
    // The whole row moves, its loaded position included; Save depends on that.
    std::swap(rows[static_cast<std::size_t>(row)], rows[static_cast<std::size_t>(other)]);
    // The two items stay where they are and only their texts are rewritten, so the list need not
    // be refilled.
    for (int i : {row, other}) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        item->setText(0, ToQString(rows[static_cast<std::size_t>(i)].name));
        item->setText(1, ToQString(rows[static_cast<std::size_t>(i)].description));
    }
    // The selection follows the moved rule, so a repeated click carries it further in the same
    // direction.
    list_->setCurrentItem(list_->topLevelItem(other));
    UpdateButtons();
    SetModified(true);
}

} // namespace KELvo::FlowStep
