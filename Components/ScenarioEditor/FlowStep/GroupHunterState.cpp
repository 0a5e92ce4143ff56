#include "Components/ScenarioEditor/FlowStep/GroupHunterState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Mmc/ConsoleUi/ListCtrlFlatSorted.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/Common/StateArchive/StateValues.h"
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

constexpr std::int32_t kDefaultTimeout = 60000;

void Take(const AA::CInput& value, std::int32_t& setting)
{
    if (!value.IsString()) setting = value.Value().I4();
}

// Fills a sorted combo box: items in the user's collation, each with its value.
void FillSorted(QComboBox* combo, std::vector<std::pair<QString, int>> items)
{
    QCollator collator;
    std::stable_sort(items.begin(), items.end(),
                     [&collator](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });
    combo->clear();
    for (const auto& [text, value] : items) combo->addItem(text, value);
}

QIcon UserIcon(QWidget* w) { return w->style()->standardIcon(QStyle::SP_FileIcon); }

} // namespace

QString ToolkitFailureText(Platform::HRESULT hr)
{
    if (hr == static_cast<Platform::HRESULT>(0x80040511)) return UiText(IDS_COMMIT_PROHIBITED);
    Platform::ComPtr<Platform::IErrorInfo> info;
    if (Platform::GetErrorInfo(0, info.Put()) == Platform::S_OK && info) {
        Bstr description;
        if (info->GetDescription(&description) == Platform::S_OK && !description.Empty()) return ToQString(description);
    }
    return QString::fromStdString(Platform::EventLog::SystemMessageText(hr));
}

// ---- the state

CAAGroupHunter::CAAGroupHunter() : directoryMaker_([] { return MakeToolkitGroupDirectory(); })
{
    SetBitmaps(ActionImage("grouphunter", 16), ActionImage("grouphunter", 32));
    for (int i = 0; i < 2; ++i) AddTransitionBitmaps(ActionImage("answer", 16), ActionImage("answer", 32));
}

Bstr CAAGroupHunter::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{74D393CD-769D-418e-A7FE-BE78EAABCA9E}"); }

bool CAAGroupHunter::IsTransitionEnabled(std::int32_t real) { return real != 1 || timeout != 0; }

void CAAGroupHunter::SetTransitionEnabled(std::int32_t real, bool enabled)
{
    if (real != 1) return;
    if (!enabled)
        timeout = 0;
    else if (timeout == 0)
        timeout = kDefaultTimeout;
}

Bstr CAAGroupHunter::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return LoadModuleString(IDS_GROUP_HUNTER);
    if (n == 0) return LoadModuleString(IDS_ON_BUSY);
    if (n == 1) return LoadModuleString(IDS_ON_TIMEOUT);
    return Bstr();
}

Bstr CAAGroupHunter::SaveData()
{
    AA::SerializedVector<AA::CSerializedString> names;
    for (const Bstr& line : lines) names.emplace_back(std::u16string(line.View()));
    CTextArchive nested;
    names.Serialize(nested);
    AA::SerializedVector<AA::CInput> values;
    values.emplace_back(u"Data", std::u16string_view(nested.Text()));
    values.emplace_back(u"Timeout", timeout);
    values.emplace_back(u"Mode", mode);
    values.emplace_back(u"Treatment", treatment);
    values.emplace_back(u"SingleCallTimeout", singleCallTimeout);
    CTextArchive archive;
    values.Serialize(archive);
    Bstr text;
    archive.GetText(&text);
    return text;
}

void CAAGroupHunter::LoadData(const Bstr& data)
{
    CTextArchive archive(data.View());
    AA::SerializedVector<AA::CInput> values;
    values.Deserialize(archive);
    if (values.empty()) return;
    // A first value that is not a text holds no list.
    lines.clear();
    if (values[0].IsString()) {
        CTextArchive nested(values[0].Value().Str().View());
        AA::SerializedVector<AA::CSerializedString> names;
        names.Deserialize(nested);
        for (const auto& name : names) lines.emplace_back(std::u16string(name));
    }
    if (values.size() > 1) Take(values[1], timeout);
    if (values.size() > 2) Take(values[2], mode);
    if (values.size() > 3) Take(values[3], treatment);
    if (values.size() > 4) Take(values[4], singleCallTimeout);
}

HRESULT CAAGroupHunter::DeleteChild(std::int32_t shown)
{
    const std::int32_t real = RealTransition(shown);
    if (real >= 2) return Platform::E_FAIL;
    if (real == 0) return Platform::S_FALSE;
    const TransitionFlags before = GetTransitionFlags();
    SetTransitionEnabled(1, false);
    MarkTransitionChange(1, before, GetTransitionFlags());
    ApplyTransitionTargets(-1);
    SendToPages(1, 1);
    SendToPages(0, -1);
    return Platform::S_OK;
}

void CAAGroupHunter::ValidateTransition(std::int32_t n, Bstr* text)
{
    if (n < 0 && lines.empty()) *text = LoadModuleString(IDS_USERS_LIST_EMPTY);
}

HRESULT CAAGroupHunter::CreatePages(IPropertySheetCallback* callback, std::int32_t shown)
{
    const std::int32_t real = RealTransition(shown);
    if (real < -1 || real > 1) return Platform::E_UNEXPECTED;
    if (!callback) return Platform::E_POINTER;
    CBasePropPage* page = nullptr;
    if (real == -1)
        page = new CGHGeneralPage(this, directoryMaker_);
    else if (real == 0)
        page = new CSimpleTransitionGeneralPage(this, 0, 0, ActionImage("answer", 32));
    else
        page = new CTimeoutGeneralPage(this, 1, ActionImage("answer", 32));
    page->Initialise();
    return callback->AddPage(page);
}

void CAAGroupHunter::LoadPage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (auto* general = dynamic_cast<CGHGeneralPage*>(page)) {
        LoadTransitionUserText(-1);
        general->displayName = UserText(-1).displayName;
        general->description = UserText(-1).description;
        general->names = lines;
        general->timeoutHandling = IsTransitionEnabled(1);
        general->mode = mode;
        general->treatment = treatment;
        general->durationSeconds = singleCallTimeout / 1000;
    } else if (auto* value = dynamic_cast<CValueTransitionPage*>(page)) {
        LoadSimpleTransitionPage(*this, *value);
        value->value = timeout / 1000;
    } else if (auto* plain = dynamic_cast<CSimpleTransitionGeneralPage*>(page)) {
        (void)real;
        LoadSimpleTransitionPage(*this, *plain);
    }
}

void CAAGroupHunter::SavePage(CPageInterface* page, std::int32_t, std::int32_t)
{
    if (auto* general = dynamic_cast<CGHGeneralPage*>(page)) {
        UserText(-1).displayName = general->displayName;
        UserText(-1).description = general->description;
        lines = general->names;
        mode = general->mode;
        treatment = general->treatment;
        singleCallTimeout = general->durationSeconds * 1000;
        const TransitionFlags before = GetTransitionFlags();
        SetTransitionEnabled(1, general->timeoutHandling);
        const TransitionFlags after = GetTransitionFlags();
        MarkTransitionChange(1, before, after);
        NotifyDisabledTransitions(after);
    } else if (auto* value = dynamic_cast<CValueTransitionPage*>(page)) {
        SaveSimpleTransitionPage(*this, *value);
        timeout = value->value * 1000;
    } else if (auto* plain = dynamic_cast<CSimpleTransitionGeneralPage*>(page)) {
        SaveSimpleTransitionPage(*this, *plain);
    }
}

bool CAAGroupHunter::ApplyPage(CPageInterface*, std::int32_t real, std::int32_t) { return ApplyCommon(real); }

// ---- the general page

CGHGeneralPage::CGHGeneralPage(CStateInterface* state, GroupDirectoryMaker directory)
    : CBasePropPage(state, -1, 0, kDialogId, QStringLiteral("Group_Hunter.htm")), maker_(std::move(directory))
{
    setWindowTitle(UiText(IDS_PAGE_GENERAL));
    auto* grid = new QGridLayout(this);
    AddNameAndDescription(this, grid, ActionImage("grouphunter", 32), 2);
    auto* usersLabel = new QLabel(UiText(IDS_LABEL_USERS_TO_CALL), this);
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("240"));
    toolbar->setIconSize(QSize(16, 16));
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
    connect(users_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(mode_, &QComboBox::activated, this, [this] {
        SetModified(true);
        UpdateButtons();
    });
    connect(treatment_, &QComboBox::activated, this, [this] { SetModified(true); });
    connect(timeout_, &QCheckBox::clicked, this, [this] { SetModified(true); });
    connect(duration_, &CSpinEdit::Changed, this, [this] { SetModified(true); });
}

IGroupDirectory* CGHGeneralPage::Directory()
{
    if (!directory_ && maker_) directory_ = maker_();
    return directory_.get();
}

void CGHGeneralPage::InitPage()
{
    FillSorted(treatment_, {{UiText(IDS_TREATMENT_MUSIC), 4}, {UiText(IDS_TREATMENT_RINGBACK), 2}});
    LoadFromState();
    FieldsToControls();
    Resolve();
    Rebuild();
}

void CGHGeneralPage::StateMessage(std::int32_t wParam, std::int32_t lParam)
{
    CBasePropPage::StateMessage(wParam, lParam);
    if (wParam == 0) {
        Resolve();
        Rebuild();
    }
}

void CGHGeneralPage::Resolve()
{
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
    FillSorted(mode_, {{UiText(IDS_MODE_SIMULTANEOUS), 0}, {UiText(IDS_MODE_SEQUENTIAL), 1}, {UiText(IDS_MODE_ROUND_ROBIN), 2}});
    mode_->setCurrentIndex(mode_->findData(mode));
    treatment_->setCurrentIndex(treatment_->findData(treatment));
    duration_->SetValue(durationSeconds);
    UpdateButtons();
}

void CGHGeneralPage::ControlsToFields()
{
    ControlsToTexts(this, displayName, description);
    timeoutHandling = timeout_->isChecked();
    if (treatment_->currentIndex() >= 0) treatment = treatment_->currentData().toInt();
    if (mode_->currentIndex() >= 0) mode = mode_->currentData().toInt();
    int seconds = 0;
    duration_->Value(&seconds);
    durationSeconds = seconds;
    names.clear();
    for (const CGroupLine& entry : entries) names.push_back(entry.lineName);
}

int CGHGeneralPage::Selected() const
{
    QTreeWidgetItem* item = users_->currentItem();
    return item && item->isSelected() ? users_->indexOfTopLevelItem(item) : -1;
}

void CGHGeneralPage::Rebuild()
{
    const int selected = Selected();
    const int top = users_->verticalScrollBar()->value();
    users_->clear();
    for (const CGroupLine& entry : entries)
        new QTreeWidgetItem(users_, {ToQString(entry.displayName), ToQString(entry.number)});
    for (int i = 0; i < users_->topLevelItemCount(); ++i) users_->topLevelItem(i)->setIcon(0, UserIcon(this));
    const int count = users_->topLevelItemCount();
    users_->verticalScrollBar()->setValue(std::min(top, users_->verticalScrollBar()->maximum()));
    if (selected >= 0 && count > 0) {
        QTreeWidgetItem* item = users_->topLevelItem(std::min(selected, count - 1));
        users_->setCurrentItem(item);
        item->setSelected(true);
    }
    UpdateButtons();
}

void CGHGeneralPage::UpdateButtons()
{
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
        const bool listed = std::any_of(entries.begin(), entries.end(),
                                        [&](const CGroupLine& e) { return e.displayName == line.displayName; });
        if (listed) continue;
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
    std::vector<Bstr> taken;
    for (const CGroupLine& entry : entries) taken.push_back(entry.lineName);
    // Over the page's own sheet: a window that may go meanwhile must not own the dialog.
    CSelectProxyLinesDlg dialog(window(), *directory, taken);
    if (dialog.exec() == QDialog::Accepted) AddLines(dialog.Chosen());
}

void CGHGeneralPage::DeleteSelected()
{
    const int selected = Selected();
    if (selected < 0) return;
    entries.erase(entries.begin() + selected);
    Rebuild();
    SetModified(true);
}

void CGHGeneralPage::Move(int delta)
{
    const int selected = Selected();
    const int target = selected + delta;
    if (selected < 0 || target < 0 || target >= static_cast<int>(entries.size())) return;
    std::swap(entries[static_cast<std::size_t>(selected)], entries[static_cast<std::size_t>(target)]);
    Rebuild();
    QTreeWidgetItem* moved = users_->topLevelItem(target);
    users_->setCurrentItem(moved);
    moved->setSelected(true);
    SetModified(true);
    UpdateButtons();
}

bool CGHGeneralPage::ValidatePage()
{
    if (users_->topLevelItemCount() > 0) return true;
    ShowPageMessage(this, UiText(IDS_USERS_LIST_EMPTY));
    users_->setFocus();
    return false;
}

bool CGHGeneralPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == users_) {
        if (event->type() == QEvent::KeyPress) {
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
            users_->setCurrentItem(users_->topLevelItem(0));
            users_->topLevelItem(0)->setSelected(true);
        }
    }
    return CBasePropPage::eventFilter(watched, event);
}

// ---- the selection dialog

CSelectProxyLinesDlg::CSelectProxyLinesDlg(QWidget* parent, IGroupDirectory& directory, const std::vector<Bstr>& taken)
    : QDialog(parent)
{
    setWindowTitle(UiText(IDS_SELECT_USER));
    setSizeGripEnabled(true);
    auto* column = new QVBoxLayout(this);
    list_ = new ConsoleUi::CListCtrlFlatSorted(this);
    list_->setObjectName(QStringLiteral("287"));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHeaderLabels({UiText(IDS_SELECT_COLUMN_NAME), UiText(IDS_SELECT_COLUMN_ADDRESS)});
    list_->header()->resizeSection(0, 240);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setEnabled(false);
    column->addWidget(list_);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { ok_->setEnabled(!list_->selectedItems().isEmpty()); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    auto* selectAll = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_A), this);
    connect(selectAll, &QShortcut::activated, this, [this] { SelectAll(); });

    const Platform::HRESULT hr = directory.Candidates(taken, offered_);
    for (std::size_t i = 0; i < offered_.size(); ++i) {
        auto* item = new QTreeWidgetItem(list_, {ToQString(offered_[i].displayName), ToQString(offered_[i].number)});
        item->setIcon(0, UserIcon(this));
        item->setData(0, Qt::UserRole, static_cast<int>(i));
    }
    // Every column as wide as its texts and header; the last takes the rest.
    list_->header()->setStretchLastSection(true);
    list_->resizeColumnToContents(0);
    if (Platform::FAILED(hr))
        Platform::Ui::Prompter().ShowMessage(this, ToolkitFailureText(hr), MessageCaption(), Platform::Ui::MessageIcon::Stop);
}

std::vector<CGroupLine> CSelectProxyLinesDlg::Chosen() const
{
    std::vector<CGroupLine> chosen;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item->isSelected()) chosen.push_back(offered_[static_cast<std::size_t>(item->data(0, Qt::UserRole).toInt())]);
    }
    return chosen;
}

void CSelectProxyLinesDlg::SelectAll() { list_->selectAll(); }

void CSelectProxyLinesDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        // The dialog has no topic of its own.
        QWidget* focus = focusWidget();
        ShowHelpTopic(this, QStringLiteral("Processing_scenario_actions.htm"), kDialogId,
                      focus ? focus->objectName().toInt() : 0);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CSelectProxyLinesDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* all = menu.addAction(UiText(ID_SELECT_ALL));
    all->setEnabled(list_->topLevelItemCount() > 0);
    if (menu.exec(event->globalPos()) == all) SelectAll();
}

} // namespace KELvo::FlowStep
