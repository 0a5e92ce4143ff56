/*
 * Builds the property pages of the group hunter and carries values between them and the state.
 * CGroupHunterPages picks a page by exit number, fills its fields from the state on Load and
 * writes them back on Save, with milliseconds in the state and seconds on the pages. The general
 * page works in layers: the state's values go into public fields, the fields into controls, and
 * the stored names are resolved into entries, from which the rows are drawn. Edits of the list
 * change entries, and ControlsToFields makes names from them again. Row i must therefore stay
 * entry i, since the selected row is used as an index into entries.
 */
#include "Components/ScenarioEditor/FlowStep/GroupHunterPages.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Components/Mmc/ConsoleUi/ListCtrlFlatSorted.h"
#include "Components/ScenarioEditor/FlowStep/ActionImages.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/GroupHunterState.h"
#include "Components/ScenarioEditor/FlowStep/SelectProxyLinesDlg.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/Format.h"
#include "Platform/Ui/Prompter.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSizeGrip>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace KELvo::FlowStep {

namespace {

// Fills a sorted combo box: items in the user's collation, each with its value.
void FillSorted(QComboBox* combo, std::vector<std::pair<QString, int>> items)
{
    // The position of an item depends on the language of its text, so its value travels with it as
    // item data. The stable sort keeps items with equal texts in the order given.
    QCollator collator;
    std::stable_sort(items.begin(), items.end(),
                     [&collator](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });
    // Emptying the box first lets it be filled again without doubling its items; it also drops the
    // selection, which the caller has to set afterwards.
    combo->clear();
    for (const auto& [text, value] : items) combo->addItem(text, value);
}

} // namespace

// ---- the pages of the state

namespace {

// Serves three numbers: -1 is the state itself with its general page, 0 the busy exit, and 1 the
// timeout exit, whose page also holds a time.
class CGroupHunterPages final : public CStatePages<CAAGroupHunter> {
public:
    CGroupHunterPages()
    {
        SetBitmaps(ActionImage("grouphunter", 16), ActionImage("grouphunter", 32));
        for (int i = 0; i < 2; ++i) AddTransitionBitmaps(ActionImage("answer", 16), ActionImage("answer", 32));
    }

    // The shown number is turned into the real one first, because the choice below goes by real
    // numbers. Both error returns come before a page is created, so nothing is left to free.
    HRESULT Pages(CAAGroupHunter& state, IPropertySheetCallback* callback, std::int32_t shown) const override
    {
        const std::int32_t real = state.RealTransition(shown);
        if (real < -1 || real > 1) return Platform::E_UNEXPECTED;
        if (!callback) return Platform::E_POINTER;
        CBasePropPage* page = nullptr;
        // The page gets a maker and not a finished directory, so that no connection is opened
        // before the page needs one. A maker set on the state goes before the toolkit's.
        if (real == -1)
            page = new CGHGeneralPage(&state, state.DirectoryMaker() ? state.DirectoryMaker()
                                                                : GroupDirectoryMaker([] { return MakeToolkitGroupDirectory(); }));
        else if (real == 0)
            page = new CSimpleTransitionGeneralPage(&state, 0, 0, ActionImage("answer", 32));
        else
            page = new CTimeoutGeneralPage(&state, 1, ActionImage("answer", 32));
        page->Initialise();
        return callback->AddPage(page);
    }

    void Load(CAAGroupHunter& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        // Pages are told apart by their type, not by the exit number. The value page is tested
        // before the simple one, because a page that is both must get its number as well as its
        // texts.
        if (auto* general = dynamic_cast<CGHGeneralPage*>(page)) {
            state.LoadTransitionUserText(-1);
            general->displayName = state.UserText(-1).displayName;
            general->description = state.UserText(-1).description;
            general->names = state.lines;
            // The check box has no stored value of its own: it shows whether the state's time-out
            // differs from 0.
            general->timeoutHandling = state.IsTransitionEnabled(1);
            general->mode = state.mode;
            general->treatment = state.treatment;
            // Whole seconds only: 60000 is shown as 60, while 4500 is shown as 4 and is stored as
            // 4000 by the next Save.
            general->durationSeconds = state.singleCallTimeout / 1000;
        } else if (auto* value = dynamic_cast<CValueTransitionPage*>(page)) {
            LoadSimpleTransitionPage(state, *value);
            value->value = state.timeout / 1000;
        } else if (auto* plain = dynamic_cast<CSimpleTransitionGeneralPage*>(page)) {
            (void)real;
            LoadSimpleTransitionPage(state, *plain);
        }
    }

    void Save(CAAGroupHunter& state, CPageInterface* page, std::int32_t, std::int32_t) const override
    {
        if (auto* general = dynamic_cast<CGHGeneralPage*>(page)) {
            state.UserText(-1).displayName = general->displayName;
            state.UserText(-1).description = general->description;
            state.lines = general->names;
            state.mode = general->mode;
            state.treatment = general->treatment;
            state.singleCallTimeout = general->durationSeconds * 1000;
            // The flags must be read before and after the switch, as the change is worked out from
            // the two. Switching on an exit that is already on keeps its time; from 0 it gets the
            // state's default of 60000.
            const TransitionFlags before = state.GetTransitionFlags();
            state.SetTransitionEnabled(1, general->timeoutHandling);
            const TransitionFlags after = state.GetTransitionFlags();
            state.MarkTransitionChange(1, before, after);
            state.NotifyDisabledTransitions(after);
        } else if (auto* value = dynamic_cast<CValueTransitionPage*>(page)) {
            SaveSimpleTransitionPage(state, *value);
            // The state reads this same number as the switch of the exit, so a value of 0 would
            // turn the exit off.
            state.timeout = value->value * 1000;
        } else if (auto* plain = dynamic_cast<CSimpleTransitionGeneralPage*>(page)) {
            SaveSimpleTransitionPage(state, *plain);
        }
    }
};

} // namespace

// The page set is registered under the state's type and keeps no data of a single state; each call
// is handed the state it works on.
void InstallGroupHunterPages() { InstallStateViews(typeid(CAAGroupHunter), std::make_unique<CGroupHunterPages>()); }

// ---- the general page

CGHGeneralPage::CGHGeneralPage(CStateInterface* state, GroupDirectoryMaker directory)
    : CBasePropPage(state, -1, 0, kDialogId, QStringLiteral("Group_Hunter.htm")), maker_(std::move(directory))
{
    // The constructor only builds, lays out and connects the controls. The boxes and the list are
    // still empty here and are filled from InitPage on.
    setWindowTitle(UiText(IDS_PAGE_GENERAL));
    auto* grid = new QGridLayout(this);
    AddNameAndDescription(this, grid, ActionImage("grouphunter", 32), 2);
    auto* usersLabel = new QLabel(UiText(IDS_LABEL_USERS_TO_CALL), this);
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("240"));
    toolbar->setIconSize(QSize(16, 16));
    // The command text may have several lines: the last becomes the caption, so "Add a user\nAdd"
    // gives "Add", and a text of one line is used whole. The tooltip is taken from the same text.
    auto addAction = [this, toolbar](unsigned id, QStyle::StandardPixmap icon) {
        const QString command = UiText(id);
        QAction* action = toolbar->addAction(style()->standardIcon(icon), command.section(QLatin1Char('\n'), -1));
        action->setObjectName(QString::number(id));
        action->setToolTip(CBasePropPage::ToolTipOf(command));
        return action;
    };
    new_ = addAction(ID_NEW, QStyle::SP_FileDialogNewFolder);
    delete_ = addAction(ID_DELETE, QStyle::SP_DialogDiscardButton);
    up_ = addAction(ID_UP, QStyle::SP_ArrowUp);
    down_ = addAction(ID_DOWN, QStyle::SP_ArrowDown);
    users_ = new QTreeWidget(this);
    users_->setObjectName(QStringLiteral("233"));
    users_->setRootIsDecorated(false);
    users_->setAllColumnsShowFocus(true);
    users_->setSelectionMode(QAbstractItemView::SingleSelection);
    users_->setHeaderLabels({UiText(IDS_GH_COLUMN_NAME), UiText(IDS_GH_COLUMN_NUMBER)});
    // The list would keep its key and focus events to itself; the filter lets the page see them
    // first.
    users_->installEventFilter(this);
    usersLabel->setBuddy(users_);
    mode_ = new QComboBox(this);
    mode_->setObjectName(QStringLiteral("248"));
    auto* modeLabel = new QLabel(UiText(IDS_LABEL_DIALING_MODE), this);
    modeLabel->setBuddy(mode_);
    duration_ = new CSpinEdit(this, QStringLiteral("210"), 3, 999);
    auto* durationLabel = new QLabel(UiText(IDS_LABEL_MAX_DURATION), this);
    durationLabel->setBuddy(duration_->Edit());
    timeout_ = new QCheckBox(UiText(IDS_ENABLE_TIMEOUT_HANDLING), this);
    timeout_->setObjectName(QStringLiteral("204"));
    treatment_ = new QComboBox(this);
    treatment_->setObjectName(QStringLiteral("276"));
    auto* treatmentLabel = new QLabel(UiText(IDS_LABEL_TREATMENT), this);
    treatmentLabel->setBuddy(treatment_);
    auto* durationRow = new QHBoxLayout;
    durationRow->addWidget(duration_);
    durationRow->addWidget(new QLabel(UiText(IDS_SECONDS), this));
    durationRow->addStretch();
    grid->addWidget(usersLabel, 3, 0, 1, 2);
    grid->addWidget(toolbar, 4, 0, 1, 2);
    grid->addWidget(users_, 5, 0, 1, 2);
    grid->addWidget(modeLabel, 6, 0);
    grid->addWidget(mode_, 6, 1);
    grid->addWidget(durationLabel, 7, 0);
    grid->addLayout(durationRow, 7, 1);
    grid->addWidget(timeout_, 8, 0, 1, 2);
    grid->addWidget(treatmentLabel, 9, 0);
    grid->addWidget(treatment_, 9, 1);
    connect(new_, &QAction::triggered, this, [this] { AddUsers(); });
    connect(delete_, &QAction::triggered, this, [this] { DeleteSelected(); });
    connect(up_, &QAction::triggered, this, [this] { Move(-1); });
    connect(down_, &QAction::triggered, this, [this] { Move(1); });
    // Selections made in code, as in Move, raise this signal too, so the toolbar follows them.
    connect(users_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    // Here and below, activated and clicked come from the user's actions only, so filling the
    // boxes from code does not mark the page as changed.
    connect(mode_, &QComboBox::activated, this, [this] {
        SetModified(true);
        UpdateButtons();
    });
    connect(treatment_, &QComboBox::activated, this, [this] { SetModified(true); });
    connect(timeout_, &QCheckBox::clicked, this, [this] { SetModified(true); });
    connect(duration_, &CSpinEdit::Changed, this, [this] { SetModified(true); });
}

// Gives null when there is no maker or the maker gives nothing; callers must check. After a null
// result the next call asks the maker again, while a directory once made is kept.
IGroupDirectory* CGHGeneralPage::Directory()
{
    if (!directory_ && maker_) directory_ = maker_();
    return directory_.get();
}

void CGHGeneralPage::InitPage()
{
    // The order matters: the treatments must be in the box before FieldsToControls looks for the
    // stored one, the names must be loaded before Resolve, and Rebuild draws what Resolve found.
    FillSorted(treatment_, {{UiText(IDS_TREATMENT_MUSIC), 4}, {UiText(IDS_TREATMENT_RINGBACK), 2}});
    LoadFromState();
    FieldsToControls();
    Resolve();
    Rebuild();
}

void CGHGeneralPage::StateMessage(std::int32_t wParam, std::int32_t lParam)
{
    // The base class goes first, so that Resolve works on the names as it leaves them. The entries
    // are then made anew from names, which replaces list edits that ControlsToFields has not yet
    // taken over.
    CBasePropPage::StateMessage(wParam, lParam);
    if (wParam == 0) {
        Resolve();
        Rebuild();
    }
}

void CGHGeneralPage::Resolve()
{
    // The result is collected apart and replaces entries only at the end. A missing directory, a
    // refusal and a count that differs from names all lead to the fallback. With names A and B it
    // gives two entries that carry A and B with empty texts, so saving the page still stores both
    // names.
    std::vector<CGroupLine> resolved;
    IGroupDirectory* directory = Directory();
    if (!directory || !directory->Resolve(names, resolved) || resolved.size() != names.size()) {
        // Without the configuration the names stay, with nothing shown for them.
        resolved.clear();
        for (const Bstr& name : names) resolved.push_back(CGroupLine{name, Bstr(u""), Bstr(u""), Bstr(u""), nullptr});
    }
    entries = std::move(resolved);
}

void CGHGeneralPage::FieldsToControls()
{
    TextsToControls(this, displayName, description);
    timeout_->setChecked(timeoutHandling);
    // The box is refilled on each call, which clears its selection, so the index has to be set
    // after this line.
    FillSorted(mode_, {{UiText(IDS_MODE_SIMULTANEOUS), 0}, {UiText(IDS_MODE_SEQUENTIAL), 1}, {UiText(IDS_MODE_ROUND_ROBIN), 2}});
    // The item is looked up by its value. A number that no item carries gives -1, which leaves the
    // box without a selection; the same holds for the treatment.
    mode_->setCurrentIndex(mode_->findData(mode));
    treatment_->setCurrentIndex(treatment_->findData(treatment));
    duration_->SetValue(durationSeconds);
    // Setting an index from code does not raise activated, so the controls that depend on the mode
    // are brought up to date here.
    UpdateButtons();
}

void CGHGeneralPage::ControlsToFields()
{
    ControlsToTexts(this, displayName, description);
    timeoutHandling = timeout_->isChecked();
    // With nothing selected the field keeps its value, so a stored number unknown to the box is
    // not overwritten. The mode is treated alike.
    if (treatment_->currentIndex() >= 0) treatment = treatment_->currentData().toInt();
    if (mode_->currentIndex() >= 0) mode = mode_->currentData().toInt();
    int seconds = 0;
    duration_->Value(&seconds);
    durationSeconds = seconds;
    // The names come from entries and not from the rows, because a row shows only the display name
    // and the number.
    names.clear();
    for (const CGroupLine& entry : entries) names.push_back(entry.lineName);
}

int CGHGeneralPage::Selected() const
{
    // The current item can be unselected, so both are asked. The result is an index into entries
    // as well, or -1 for none.
    QTreeWidgetItem* item = users_->currentItem();
    return item && item->isSelected() ? users_->indexOfTopLevelItem(item) : -1;
}

void CGHGeneralPage::Rebuild()
{
    // The selection and the scroll position are read before the list is emptied, since clear loses
    // both.
    const int selected = Selected();
    const int top = users_->verticalScrollBar()->value();
    users_->clear();
    for (const CGroupLine& entry : entries)
        new QTreeWidgetItem(users_, {ToQString(entry.displayName), ToQString(entry.number)});
    for (int i = 0; i < users_->topLevelItemCount(); ++i) users_->topLevelItem(i)->setIcon(0, UserIcon(this));
    const int count = users_->topLevelItemCount();
    users_->verticalScrollBar()->setValue(std::min(top, users_->verticalScrollBar()->maximum()));
    if (selected >= 0 && count > 0) {
        // The old index is limited to the last row: after deleting row 2 of rows 0 to 2, row 1 is
        // selected. An emptied list gets no selection.
        QTreeWidgetItem* item = users_->topLevelItem(std::min(selected, count - 1));
        users_->setCurrentItem(item);
        item->setSelected(true);
    }
    UpdateButtons();
}

void CGHGeneralPage::UpdateButtons()
{
    // Up needs a row above and Down one below: of three rows, row 0 allows only Down and row 2
    // only Up. Without a selection, Delete, Up and Down are all off.
    const int selected = Selected();
    const int count = users_->topLevelItemCount();
    new_->setEnabled(true);
    delete_->setEnabled(selected >= 0);
    up_->setEnabled(selected > 0);
    down_->setEnabled(selected >= 0 && selected < count - 1);
    // The duration counts only when the phones ring one after another.
    duration_->setEnabled(mode_->currentIndex() != 0);
}

void CGHGeneralPage::AddLines(const std::vector<CGroupLine>& chosen)
{
    for (const CGroupLine& line : chosen) {
        if (line.displayName.Empty() && line.id.Empty()) continue;  // a line without a user
        // As entries grows within this loop, the test also catches repeats inside chosen: of two
        // lines with the same display name only the first is added.
        const bool listed = std::any_of(entries.begin(), entries.end(),
                                        [&](const CGroupLine& e) { return e.displayName == line.displayName; });
        if (listed) continue;
        // The entry and its row are both put at the end, which keeps them in step without a
        // Rebuild, so the selection stays as it is.
        entries.push_back(line);
        auto* item = new QTreeWidgetItem(users_, {ToQString(line.displayName), ToQString(line.number)});
        item->setIcon(0, UserIcon(this));
    }
    SetModified(true);
    UpdateButtons();
}

void CGHGeneralPage::AddUsers()
{
    IGroupDirectory* directory = Directory();
    if (!directory) return;
    // The names are taken from entries, so users added or deleted since the last save count as
    // well. The dialog works with the page's own directory and so must end before the page does.
    std::vector<Bstr> taken;
    for (const CGroupLine& entry : entries) taken.push_back(entry.lineName);
    // Over the page's own sheet: a window that may go meanwhile must not own the dialog.
    CSelectProxyLinesDlg dialog(window(), *directory, taken);
    if (dialog.exec() == QDialog::Accepted) AddLines(dialog.Chosen());
}

void CGHGeneralPage::DeleteSelected()
{
    const int selected = Selected();
    // The Delete key comes here whether or not a row is selected, unlike the toolbar button, which
    // is then disabled.
    if (selected < 0) return;
    entries.erase(entries.begin() + selected);
    Rebuild();
    SetModified(true);
}

void CGHGeneralPage::Move(int delta)
{
    const int selected = Selected();
    const int target = selected + delta;
    // The selection needs its own test: with none, selected is -1 and a move down gives target 0,
    // which is a valid index.
    if (selected < 0 || target < 0 || target >= static_cast<int>(entries.size())) return;
    std::swap(entries[static_cast<std::size_t>(selected)], entries[static_cast<std::size_t>(target)]);
    // Rebuild selects the old position again, where the neighbour now is. The selection is then
    // put on the target, so that repeated moves carry the same user along.
    Rebuild();
    QTreeWidgetItem* moved = users_->topLevelItem(target);
    users_->setCurrentItem(moved);
    moved->setSelected(true);
    SetModified(true);
    UpdateButtons();
}

bool CGHGeneralPage::ValidatePage()
{
    // A row counts even when its user was not found; only an empty list is refused.
    if (users_->topLevelItemCount() > 0) return true;
    ShowPageMessage(this, UiText(IDS_USERS_LIST_EMPTY));
    users_->setFocus();
    return false;
}

bool CGHGeneralPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == users_) {
        if (event->type() == QEvent::KeyPress) {
            // Returning true for the two handled keys keeps the list from acting on them as well.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Insert) {
                AddUsers();
                return true;
            }
            if (key == Qt::Key_Delete) {
                DeleteSelected();
                return true;
            }
        } else if (event->type() == QEvent::FocusIn && users_->topLevelItemCount() > 0 && !users_->currentItem()) {
            // When the list gets the focus without a current item, the first row is selected, so
            // that the keys have something to act on. The event still goes on to the base class.
            users_->setCurrentItem(users_->topLevelItem(0));
            users_->topLevelItem(0)->setSelected(true);
        }
    }
    return CBasePropPage::eventFilter(watched, event);
}

} // namespace KELvo::FlowStep
