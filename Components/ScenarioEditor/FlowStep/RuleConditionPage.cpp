/*
 * Shows the conditions of one routing rule as a check list and edits them on the page's own copy
 * of the rule. While the page is being edited the copy holds a condition of every kind, empty ones
 * included, and the check marks alone tell which of them count. ControlsToFields removes the
 * unchecked kinds so that they are not stored, and OnApply puts empty ones back afterwards. The
 * rows, kRowTexts and kKinds share one index, so a row added to one has to be added to all.
 */
#include "Components/ScenarioEditor/FlowStep/RuleConditionPage.h"

#include "Components/ScenarioEditor/FlowStep/ConditionDialogs.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/RoutingTexts.h"

#include <QEvent>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::FlowStep {

namespace {

// What each row shows and how it is refused: its name, and for the number rows the number
// list dialog's title and prompt; for the other rows the message of an empty condition.
struct RowTexts {
    unsigned name;
    unsigned title;
    unsigned prompt;
    // Zero for the number rows, whose message comes from the check of the number list instead.
    unsigned empty;
};
// Indexed by row, not by kind. The two part after row 2, because the kinds skip 3 and 4: row 3 is
// kind 5 and row 7 is kind 9.
constexpr RowTexts kRowTexts[CRuleConditionPage::kRows] = {
    {IDS_COND_TIME_INTERVAL, 0, 0, IDS_NO_TIME_INTERVAL},
    {IDS_COND_CALLER_ID, IDS_CALLER_FILTER_TITLE, IDS_CALLER_FILTER_PROMPT, 0},
    {IDS_COND_CALLED_ID, IDS_CALLED_FILTER_TITLE, IDS_CALLED_FILTER_PROMPT, 0},
    {IDS_COND_REDIRECTION_ID, IDS_REDIRECTION_FILTER_TITLE, IDS_REDIRECTION_FILTER_PROMPT, 0},
    {IDS_COND_REDIRECTING_ID, IDS_REDIRECTING_FILTER_TITLE, IDS_REDIRECTING_FILTER_PROMPT, 0},
    {IDS_COND_CONNECTED_ID, IDS_CONNECTED_FILTER_TITLE, IDS_CONNECTED_FILTER_PROMPT, 0},
    {IDS_COND_DATE_INTERVAL, 0, 0, IDS_NO_DATE_INTERVAL},
    {IDS_COND_CALL_TYPE, 0, 0, IDS_NO_CALL_TYPE},
};

// The kinds whose condition is a list of numbers. CheckRow and Configure cast to
// CCallerIDArrayBasedCondition on this answer alone, so a kind belongs here only if its condition
// has that type.
bool IsNumberKind(int kind) { return kind == 1 || kind == 2 || kind == 5 || kind == 6 || kind == 7; }

} // namespace

CRuleConditionPage::CRuleConditionPage(CStateInterface* state, std::int32_t real)
    : CBasePropPage(state, real, 1, kDialogId, QStringLiteral("Processing_scenario_actions.htm"))
{
    setWindowTitle(UiText(IDS_PAGE_CONDITIONS));
    auto* column = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("conditionList"));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAllColumnsShowFocus(true);
    list_->setHeaderLabels({UiText(IDS_COLUMN_CONDITION), UiText(IDS_COLUMN_CONFIGURATION)});
    list_->header()->resizeSection(0, 120);
    list_->header()->setStretchLastSection(true);
    for (int row = 0; row < kRows; ++row) {
        auto* item = new QTreeWidgetItem(list_, {UiText(kRowTexts[row].name), QString()});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
    list_->installEventFilter(this);
    configure_ = new QPushButton(UiText(IDS_BUTTON_CONFIGURE_RULE), this);
    configure_->setObjectName(QStringLiteral("configure"));
    configure_->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(configure_);
    column->addWidget(list_);
    column->addLayout(buttons);
    connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // Column 1 is the description, which RefreshText rewrites; only a change in the check box
        // column is an edit by the user.
        if (column != 0) return;
        // A click on a check box selects its row.
        list_->setCurrentItem(item);
        SetModified(true);
        UpdateButton();
    });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButton(); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { Configure(); });
    connect(configure_, &QPushButton::clicked, this, [this] { Configure(); });
    refresh_ = new QTimer(this);
    // Looks at the button's state twice a second, besides the updates made on selection and check
    // changes. It runs from InitPage on.
    refresh_->setInterval(500);
    connect(refresh_, &QTimer::timeout, this, [this] { UpdateButton(); });
}

bool CRuleConditionPage::eventFilter(QObject* watched, QEvent* event)
{
    // Keys typed in the list count as a change (the space bar checks a row, say).
    if (watched == list_ && event->type() == QEvent::KeyPress) SetModified(true);
    return CBasePropPage::eventFilter(watched, event);
}

void CRuleConditionPage::InitPage()
{
    // The order matters: the rule is loaded, then PrepareRule derives the check marks from it, and
    // only then can the controls show both.
    LoadFromState();
    PrepareRule();
    FieldsToControls();
    refresh_->start();
}

void CRuleConditionPage::StateMessage(std::int32_t wParam, std::int32_t lParam)
{
    // Message 0 says that the router's rules have changed. The page then drops its working copy
    // with any edits not applied, loads the rule again and counts as unmodified.
    if (wParam != 0) {
        CBasePropPage::StateMessage(wParam, lParam);
        return;
    }
    LoadFromState();
    PrepareRule();
    FieldsToControls();
    SetModified(false);
}

void CRuleConditionPage::PrepareRule()
{
    for (int row = 0; row < kRows; ++row) {
        const int kind = kKinds[static_cast<std::size_t>(row)];
        // Has to be read before the empty condition is added, or every row would come out checked.
        checked_[static_cast<std::size_t>(row)] = rule.FindCondition(kind) != nullptr;
        if (!checked_[static_cast<std::size_t>(row)]) rule.AddCondition(AA::CreateCondition(kind));
    }
}

// Unlike PrepareRule, this leaves checked_ alone: the kinds it adds are the ones the user left
// unchecked.
void CRuleConditionPage::RestoreEmptyConditions()
{
    for (int kind : kKinds)
        if (!rule.FindCondition(kind)) rule.AddCondition(AA::CreateCondition(kind));
}

void CRuleConditionPage::FieldsToControls()
{
    {
        // Without the block, each setCheckState would run the itemChanged handler, which moves the
        // selection and marks the page as modified though nobody has edited it.
        const QSignalBlocker block(list_);
        for (int row = 0; row < kRows; ++row) {
            list_->topLevelItem(row)->setCheckState(0, checked_[static_cast<std::size_t>(row)] ? Qt::Checked : Qt::Unchecked);
            RefreshText(row);
        }
    }
    UpdateButton();
}

void CRuleConditionPage::ControlsToFields()
{
    // Only the checked kinds are stored; the others are left out of the rule until Apply ends.
    for (int row = 0; row < kRows; ++row) {
        const bool on = list_->topLevelItem(row)->checkState(0) == Qt::Checked;
        checked_[static_cast<std::size_t>(row)] = on;
        // What was configured under an unchecked row goes with its condition; the one that
        // RestoreEmptyConditions adds later starts empty.
        if (!on) rule.RemoveConditions(kKinds[static_cast<std::size_t>(row)]);
    }
}

bool CRuleConditionPage::OnApply()
{
    const bool applied = CBasePropPage::OnApply();
    // Done whether or not the apply went through, so that the page can go on editing with a
    // condition for each row.
    RestoreEmptyConditions();
    return applied;
}

void CRuleConditionPage::RefreshText(int row)
{
    std::u16string text;
    if (const AA::CRoutingCondition* condition = rule.FindCondition(kKinds[static_cast<std::size_t>(row)]))
        condition->Describe(text, AA::ModuleRoutingTexts());
    list_->topLevelItem(row)->setText(1, QString::fromStdU16String(text));
}

int CRuleConditionPage::SelectedRow() const
{
    QTreeWidgetItem* item = list_->currentItem();
    // The current item need not be a selected one, so both are asked for; -1 means that no row is
    // selected.
    return item && item->isSelected() ? list_->indexOfTopLevelItem(item) : -1;
}

void CRuleConditionPage::UpdateButton()
{
    const int row = SelectedRow();
    configure_->setEnabled(row >= 0 && list_->topLevelItem(row)->checkState(0) == Qt::Checked);
}

// Tells whether the condition of a row is filled in, without regard to its check mark;
// ValidatePage asks only for checked rows. A missing condition gets the same message as an empty
// one, except that for number rows it is the message of an empty list.
QString CRuleConditionPage::CheckRow(int row) const
{
    const int kind = kKinds[static_cast<std::size_t>(row)];
    const AA::CRoutingCondition* condition = rule.FindCondition(kind);
    const unsigned empty = kRowTexts[row].empty;
    if (IsNumberKind(kind)) {
        const auto* numbers = static_cast<const AA::CCallerIDArrayBasedCondition*>(condition);
        return numbers ? CCallerIDConditionDlg::CheckList(numbers->Data()) : UiText(IDS_NUMBER_LIST_EMPTY);
    }
    if (!condition) return UiText(empty);
    switch (kind) {
    case 0: return static_cast<const AA::CDateTimeIntervalCondition*>(condition)->Data().empty() ? UiText(empty) : QString();
    case 8: return static_cast<const AA::CDateIntervalsCondition*>(condition)->Data().empty() ? UiText(empty) : QString();
    // A mask of 0 means that no call type is chosen.
    case 9: return static_cast<const AA::CCallTypeCondition*>(condition)->Data().mask == 0 ? UiText(empty) : QString();
    default: return {};
    }
}

// Reads the check marks from the list itself, since checked_ is brought up to date only in
// ControlsToFields. It stops at the first checked row that is refused, selects it and puts its
// name before the message. A rule with no checked row is refused too.
bool CRuleConditionPage::ValidatePage()
{
    bool any = false;
    for (int row = 0; row < kRows; ++row) {
        if (list_->topLevelItem(row)->checkState(0) != Qt::Checked) continue;
        any = true;
        const QString message = CheckRow(row);
        if (message.isEmpty()) continue;
        list_->setCurrentItem(list_->topLevelItem(row));
        ShowPageMessage(this, UiText(kRowTexts[row].name) + QStringLiteral(": ") + message);
        return false;
    }
    if (!any) ShowPageMessage(this, UiText(IDS_CHECK_ONE_CONDITION));
    return any;
}

void CRuleConditionPage::Configure()
{
    const int row = SelectedRow();
    // A double click gets here without passing through the button, so the condition that enables
    // the button is tested again.
    if (row < 0 || list_->topLevelItem(row)->checkState(0) != Qt::Checked) return;
    const int kind = kKinds[static_cast<std::size_t>(row)];
    if (!rule.FindCondition(kind)) rule.AddCondition(AA::CreateCondition(kind));
    AA::CRoutingCondition* condition = rule.FindCondition(kind);
    bool accepted = false;
    if (IsNumberKind(kind)) {
        auto* numbers = static_cast<AA::CCallerIDArrayBasedCondition*>(condition);
        CCallerIDConditionDlg dialog(this, UiText(kRowTexts[row].title), UiText(IDS_LABEL_PHONES),
                                     UiText(kRowTexts[row].prompt), numbers->Data());
        // The dialog is given the present data and its result is taken over only when it is
        // accepted, so cancelling leaves the condition as it was. The other kinds below work the
        // same way.
        if ((accepted = RunDialog(dialog) == QDialog::Accepted)) numbers->Data() = dialog.Result();
    } else if (kind == 0) {
        auto* times = static_cast<AA::CDateTimeIntervalCondition*>(condition);
        CTimeIntervalDlg dialog(this, times->Data());
        if ((accepted = RunDialog(dialog) == QDialog::Accepted)) times->Data() = dialog.Result();
    } else if (kind == 8) {
        auto* dates = static_cast<AA::CDateIntervalsCondition*>(condition);
        CDlgDateIntervals dialog(this, dates->Data());
        if ((accepted = RunDialog(dialog) == QDialog::Accepted)) dates->Data() = dialog.Result();
    } else if (kind == 9) {
        auto* types = static_cast<AA::CCallTypeCondition*>(condition);
        CDlgCallType dialog(this, types->Data().mask);
        if ((accepted = RunDialog(dialog) == QDialog::Accepted)) types->Data().mask = dialog.Result();
    }
    // The change stays in the page's working rule; marking the page as modified is what lets a
    // later Apply store it.
    if (accepted) {
        RefreshText(row);
        SetModified(true);
    }
    UpdateButton();
}

} // namespace KELvo::FlowStep
