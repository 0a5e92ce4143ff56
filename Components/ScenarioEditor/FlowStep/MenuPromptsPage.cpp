/*
 * Edits the menu's prompts: two lists for greetings and reminders, and a small list for the
 * remaining prompt. Each CListViewPrompt copies its bound list into texts_, changes texts_ and its
 * rows together, and writes back only in SaveToBound. Toolbar buttons, keys and double clicks all
 * go through Perform, which reports an edit so that the page can mark itself modified. Both lists
 * use the prompt browser created by the third one, so InitPage has to hand it over before anything
 * is filled.
 */
#include "Components/ScenarioEditor/FlowStep/MenuPromptsPage.h"

#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/PlayerPages.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"

#include <QAction>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QToolBar>

#include <algorithm>

namespace KELvo::FlowStep {

namespace {

const Bstr kSystemUser(u"System");

// The message is a pattern whose %s is replaced with the name of the prompt that is lacking.
QString PromptMessage(unsigned name)
{
    return UiText(IDS_NAMED_PROMPT_NOT_CONFIGURED).replace(QStringLiteral("%s"), UiText(name));
}

} // namespace

// ---- the prompt list

CListViewPrompt::CListViewPrompt(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    // Several rows can be selected, but only Delete acts on all of them; the other commands on
    // existing rows use the one from FocusedSelected.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setHeaderLabels({UiText(IDS_COLUMN_MEDIA)});
    header()->setStretchLastSection(true);
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this] { Perform(Command::Browse); });
}

// Keeps the pointer, so the bound list must outlive its use here. Edits do not reach it until
// SaveToBound, and binding again discards edits not yet saved.
void CListViewPrompt::Bind(AA::SerializedVector<AA::CSerializedString>* bound)
{
    bound_ = bound;
    Fill();
}

// Cuts at the first backslash, so A\b\c gives service A and item b\c. It also remembers the
// service in service_: a later text without a backslash gives that service with an empty item, and
// New starts browsing there. The result therefore depends on the calls made before.
PromptId CListViewPrompt::Split(const Bstr& text)
{
    const std::u16string_view v = text.View();
    const std::size_t slash = v.find(u'\\');
    if (slash == std::u16string_view::npos) return PromptId{service_, Bstr(u"")};
    service_ = Bstr(v.substr(0, slash));
    return PromptId{service_, Bstr(v.substr(slash + 1))};
}

Bstr CListViewPrompt::DisplayName(const PromptId& id) const
{
    // Without a browser there is nothing to look the name up with, so the bare item is shown.
    if (!browser_) return id.item;
    if (id.service.Empty() || id.item.Empty()) return Bstr(u"");
    return PromptDisplayName(browser_, id.service, id.item);
}

void CListViewPrompt::Fill()
{
    clear();
    texts_.clear();
    if (bound_)
        for (const AA::CSerializedString& text : *bound_) texts_.emplace_back(std::u16string(text));
    // Rows are created in the order of texts_, so row i always shows texts_[i]; the commands rely
    // on this when they index both. The order matters to Split too, as it carries the service from
    // one text to the next.
    for (const Bstr& text : texts_) {
        const QString name = ToQString(DisplayName(Split(text)));
        auto* item = new QTreeWidgetItem(this, {name});
        item->setToolTip(0, name);
    }
}

void CListViewPrompt::SaveToBound() const
{
    if (!bound_) return;
    // The bound list is rebuilt completely, which covers additions, removals and changes of order
    // alike.
    bound_->clear();
    for (const Bstr& text : texts_) bound_->emplace_back(std::u16string(text.View()));
}

int CListViewPrompt::FocusedSelected() const
{
    QTreeWidgetItem* item = currentItem();
    // The current item need not be selected, for instance after a Ctrl click that deselects it.
    // Such a row counts as none, and commands that need a row then do nothing.
    return item && item->isSelected() ? indexOfTopLevelItem(item) : -1;
}

void CListViewPrompt::SelectOnly(int row)
{
    QTreeWidgetItem* item = topLevelItem(row);
    // A row outside the list yields no item, and the selection stays as it is.
    if (!item) return;
    clearSelection();
    setCurrentItem(item);
    item->setSelected(true);
    scrollToItem(item);
}

bool CListViewPrompt::Perform(Command command)
{
    bool done = false;
    switch (command) {
    case Command::New: done = New(); break;
    case Command::Browse: done = Browse(); break;
    case Command::Delete: done = Delete(); break;
    case Command::Up: done = Move(-1); break;
    case Command::Down: done = Move(+1); break;
    // Playing changes no prompt, so it returns before Changed could be emitted and does not mark
    // the page modified.
    case Command::Play: return Play();
    }
    if (done) emit Changed();
    return done;
}

bool CListViewPrompt::New()
{
    if (!browser_) return false;
    // The browser is shared between the lists and still holds what the last command put there. The
    // user, service and item are therefore set again before it is used; the empty item name clears
    // the previous prompt.
    browser_->put_User(kSystemUser);
    browser_->put_Service(service_);
    browser_->put_ItemName(Bstr(u""));
    browser_->put_AllowServiceSelection(Platform::VARIANT_TRUE);
    // Anything but S_OK adds no prompt. The list is touched only after all the values have been
    // read, so a failure on the way leaves texts_ and the rows as they were.
    if (browser_->Invoke(0) != Platform::S_OK) return false;
    Bstr item, service, name;
    if (browser_->get_ItemName(&item) != Platform::S_OK || browser_->get_Service(&service) != Platform::S_OK) return false;
    if (item.Empty() || service.Empty()) return false;
    if (browser_->get_DisplayName(&name) != Platform::S_OK) return false;
    // The chosen service is remembered, so the next new prompt starts from it.
    service_ = service;
    texts_.push_back(JoinPromptId(service, item));
    auto* row = new QTreeWidgetItem(this, {ToQString(name)});
    row->setToolTip(0, ToQString(name));
    SelectOnly(topLevelItemCount() - 1);
    return true;
}

bool CListViewPrompt::Browse()
{
    const int i = FocusedSelected();
    if (!browser_ || i < 0 || static_cast<std::size_t>(i) >= texts_.size()) return false;
    const PromptId id = Split(texts_[static_cast<std::size_t>(i)]);
    browser_->put_User(kSystemUser);
    browser_->put_Service(id.service);
    browser_->put_ItemName(id.item);
    browser_->put_AllowServiceSelection(Platform::VARIANT_TRUE);
    const HRESULT hr = browser_->Invoke(0);
    if (Platform::FAILED(hr)) return false;
    // Filled with the prompt's present parts beforehand, so that a success code other than S_OK,
    // which skips the reads below, goes on with the old values.
    Bstr item = id.item, service = id.service;
    // A cancelled browse keeps the prompt as it was.
    if (hr == Platform::S_OK &&
        (browser_->get_ItemName(&item) != Platform::S_OK || browser_->get_Service(&service) != Platform::S_OK))
        return false;
    if (item.Empty() || service.Empty()) return false;
    texts_[static_cast<std::size_t>(i)] = JoinPromptId(service, item);
    const QString name = ToQString(DisplayName(PromptId{service, item}));
    topLevelItem(i)->setText(0, name);
    topLevelItem(i)->setToolTip(0, name);
    return true;
}

bool CListViewPrompt::Delete()
{
    std::vector<int> rows;
    for (QTreeWidgetItem* item : selectedItems()) rows.push_back(indexOfTopLevelItem(item));
    if (rows.empty()) return false;
    std::sort(rows.begin(), rows.end());
    // Rows are removed from the bottom up so that the remaining indexes stay valid; selectedItems
    // promises no order, hence the sort. With rows 1 and 3 of five selected, 3 goes first and then
    // 1.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        // takeTopLevelItem hands the item over to the caller, so it has to be deleted here.
        delete takeTopLevelItem(*it);
        if (static_cast<std::size_t>(*it) < texts_.size()) texts_.erase(texts_.begin() + *it);
    }
    // The row that moved into the first gap is selected, or the last one if the gap was at the
    // end: after deleting rows 3 and 4 of five, min(3, 2) selects row 2.
    if (topLevelItemCount() > 0) SelectOnly(std::min(rows.front(), topLevelItemCount() - 1));
    return true;
}

bool CListViewPrompt::Move(int direction)
{
    const int i = FocusedSelected();
    const int j = i + direction;
    // Without a focused row i is -1, and moving down would give j = 0, a valid row, so i is tested
    // as well. Up on row 0 gives j = -1 and is refused.
    if (i < 0 || j < 0 || j >= topLevelItemCount()) return false;
    std::swap(texts_[static_cast<std::size_t>(i)], texts_[static_cast<std::size_t>(j)]);
    // The same item is taken out and put back, keeping its name and tooltip without asking the
    // browser. Taking it out loses its selection, which SelectOnly restores, so repeated moves
    // carry the same prompt along.
    QTreeWidgetItem* item = takeTopLevelItem(i);
    insertTopLevelItem(j, item);
    SelectOnly(j);
    return true;
}

bool CListViewPrompt::Play()
{
    const int i = FocusedSelected();
    if (!browser_ || i < 0 || static_cast<std::size_t>(i) >= texts_.size()) return false;
    const PromptId id = Split(texts_[static_cast<std::size_t>(i)]);
    browser_->put_User(kSystemUser);
    browser_->put_Service(id.service);
    browser_->put_ItemName(id.item);
    browser_->Play(Platform::VARIANT_TRUE);
    return true;
}

// The keys handled here return at once and do not reach the tree's own handling. Up and Down move
// the prompt only with Ctrl; without it they break out of the switch and move the focus as usual.
void CListViewPrompt::keyPressEvent(QKeyEvent* event)
{
    const bool control = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Insert: Perform(Command::New); return;
    case Qt::Key_Space:
    case Qt::Key_F2: Perform(Command::Browse); return;
    case Qt::Key_Delete: Perform(Command::Delete); return;
    case Qt::Key_P: Perform(Command::Play); return;
    case Qt::Key_Up:
        if (control) {
            Perform(Command::Up);
            return;
        }
        break;
    case Qt::Key_Down:
        if (control) {
            Perform(Command::Down);
            return;
        }
        break;
    default: break;
    }
    QTreeWidget::keyPressEvent(event);
}

// ---- the page

CMenuPromptsPage::CMenuPromptsPage(CStateInterface* state)
    : CBasePropPage(state, -1, 1, kDialogId, QStringLiteral("Menu.htm"))
{
    setWindowTitle(UiText(IDS_PAGE_PROMPTS));
    auto* grid = new QGridLayout(this);
    greetingList_ = new CListViewPrompt(this);
    greetingList_->setObjectName(QStringLiteral("255"));
    reminderList_ = new CListViewPrompt(this);
    reminderList_->setObjectName(QStringLiteral("205"));
    // The toolbar takes its object name from the list's, so the lists have to be named before
    // this.
    greetingBar_ = MakeToolbar(greetingList_);
    reminderBar_ = MakeToolbar(reminderList_);
    others_ = new CPromptList(this);
    others_->namesNeedService = true;
    others_->List()->setObjectName(QStringLiteral("203"));
    // Leaves room for the header and one and a half lines of text, enough for the single prompt
    // this list shows.
    others_->List()->setFixedHeight(others_->List()->header()->sizeHint().height() +
                                    others_->List()->fontMetrics().height() * 3 / 2 + 8);
    auto* greetingLabel = new QLabel(UiText(IDS_LABEL_GREETING_LIST), this);
    greetingLabel->setBuddy(greetingList_);
    auto* reminderLabel = new QLabel(UiText(IDS_LABEL_REMINDER_LIST), this);
    reminderLabel->setBuddy(reminderList_);
    auto* othersLabel = new QLabel(UiText(IDS_LABEL_OTHER_PROMPTS), this);
    othersLabel->setBuddy(others_->List());
    grid->addWidget(greetingLabel, 0, 0);
    grid->addWidget(greetingBar_, 0, 1, Qt::AlignRight);
    grid->addWidget(greetingList_, 1, 0, 1, 2);
    grid->addWidget(reminderLabel, 2, 0);
    grid->addWidget(reminderBar_, 2, 1, Qt::AlignRight);
    grid->addWidget(reminderList_, 3, 0, 1, 2);
    grid->addWidget(othersLabel, 4, 0, 1, 2);
    grid->addWidget(others_, 5, 0, 1, 2);
    connect(others_, &CPromptList::Changed, this, [this] { SetModified(true); });
}

QToolBar* CMenuPromptsPage::MakeToolbar(CListViewPrompt* list)
{
    auto* bar = new QToolBar(this);
    bar->setObjectName(list->objectName() + QStringLiteral("Toolbar"));
    bar->setIconSize(QSize(16, 16));
    using Command = CListViewPrompt::Command;
    auto add = [&](unsigned id, QStyle::StandardPixmap icon, Command command) {
        const QString text = UiText(id);
        // The string can have several parts divided by line breaks; the last one is the action's
        // short text.
        QAction* action = bar->addAction(style()->standardIcon(icon), text.section(QLatin1Char('\n'), -1));
        // UpdateToolbar finds the action again by this name, the command's id in digits.
        action->setObjectName(QString::number(id));
        action->setToolTip(ToolTipOf(text));
        connect(action, &QAction::triggered, list, [list, command] { list->Perform(command); });
    };
    add(ID_NEW, QStyle::SP_FileIcon, Command::New);
    add(ID_DELETE, QStyle::SP_DialogDiscardButton, Command::Delete);
    add(ID_BROWSE, QStyle::SP_DirOpenIcon, Command::Browse);
    bar->addSeparator();
    add(ID_UP, QStyle::SP_ArrowUp, Command::Up);
    add(ID_DOWN, QStyle::SP_ArrowDown, Command::Down);
    bar->addSeparator();
    add(ID_PLAY, QStyle::SP_MediaPlay, Command::Play);
    connect(list, &CListViewPrompt::Changed, this, [this] { SetModified(true); });
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this, bar, list] { UpdateToolbar(bar, list); });
    // Both signals are needed: FocusedSelected depends on the current item and on the selection,
    // and either can change without the other.
    connect(list, &QTreeWidget::currentItemChanged, this, [this, bar, list] { UpdateToolbar(bar, list); });
    return bar;
}

void CMenuPromptsPage::UpdateToolbar(QToolBar* bar, CListViewPrompt* list)
{
    const int i = list->FocusedSelected();
    const int count = list->topLevelItemCount();
    auto enable = [bar](unsigned id, bool on) {
        if (auto* action = bar->findChild<QAction*>(QString::number(id))) action->setEnabled(on);
    };
    enable(ID_NEW, true);
    enable(ID_PLAY, i >= 0);
    enable(ID_BROWSE, i >= 0);
    enable(ID_DELETE, i >= 0);
    // Up needs a row above and Down a row below. With three rows and row 2 focused, Up is enabled
    // and Down is not, as 2 is not less than 2; with no focused row only New remains.
    enable(ID_UP, i >= 1);
    enable(ID_DOWN, i >= 0 && i < count - 1);
}

void CMenuPromptsPage::InitPage()
{
    others_->CreateBrowser(this);
    // The browser must be in place before FieldsToControls, because filling the lists asks it for
    // the display names; without it the rows would show the bare items.
    greetingList_->SetBrowser(others_->Browser());
    reminderList_->SetBrowser(others_->Browser());
    LoadFromState();
    FieldsToControls();
}

void CMenuPromptsPage::FieldsToControls()
{
    // The lists are bound to the page's own fields, which live as long as the page, not to the
    // state; the state changes only when these fields are saved to it.
    greetingList_->Bind(&greeting);
    reminderList_->Bind(&reminder);
    // Loading the state writes straight into the lines of this list, so its rows have to be
    // renewed afterwards.
    others_->Reload();
    UpdateToolbar(greetingBar_, greetingList_);
    UpdateToolbar(reminderBar_, reminderList_);
}

// The third list is not copied here: its lines are the data itself, and saving the page reads them
// directly.
void CMenuPromptsPage::ControlsToFields()
{
    greetingList_->SaveToBound();
    reminderList_->SaveToBound();
}

bool CMenuPromptsPage::ValidatePage()
{
    // At least one greeting is required, while the reminder list may stay empty and is not
    // checked.
    if (greetingList_->topLevelItemCount() == 0) {
        ShowPageMessage(this, PromptMessage(IDS_PROMPT_GREETING));
        greetingList_->setFocus();
        return false;
    }
    // The first line is the invalid key prompt. It counts as not configured when its item is
    // empty, even if a service is set.
    if (others_->lines.empty() || others_->lines[0].item.Empty()) {
        ShowPageMessage(this, PromptMessage(IDS_PROMPT_INVALID_KEY));
        others_->List()->setFocus();
        others_->Select(0);
        return false;
    }
    return true;
}

} // namespace KELvo::FlowStep
