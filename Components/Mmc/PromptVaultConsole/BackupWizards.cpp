/*
 * Builds the pages of the export and import wizards and keeps their widgets in step with the
 * models that hold the real state. A page finds its neighbours through Sibling when it is
 * activated or left, so folder, items, languages and substitutions are pulled from earlier pages,
 * not pushed. In the check-box handlers syncing_ marks changes made by the code itself, so that
 * they are not taken for clicks. OnKillActive validates what a page holds; on the two finish pages
 * it runs the export or import and keeps the page open. AddExportPages and AddImportPages fix the
 * page order.
 */
#include "Components/Mmc/PromptVaultConsole/BackupWizards.h"

#include "Components/Mmc/ConsoleUi/WaitCursor.h"
#include "Components/Mmc/PromptVaultConsole/BackupStore.h"
#include "Components/Mmc/PromptVaultConsole/FileHelpers.h"
#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultSnapin.h"
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/SheetCallback.h"
#include "Platform/Ui/WizardSheet.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// The snap-in's images, wherever the wizards are shown from.
static void InitBackupWizardImages() { Q_INIT_RESOURCE(PromptVaultConsoleImages); }

namespace KELvo::PromptVaultConsole {

using namespace Platform;
using Platform::Ui::CWizardSheet;
using Platform::Ui::kWizardBack;
using Platform::Ui::kWizardFinish;
using Platform::Ui::kWizardNext;

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

std::string LanguageText(std::uint32_t language)
{
    return PromptEditing::LanguageName(static_cast<PromptEditing::LANGID>(language));
}

QTreeWidget* MakeList(QWidget* parent, const QStringList& columns, bool header = true)
{
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(columns);
    list->setHeaderHidden(!header);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

// The flags replace Qt's defaults, which drops dragging and leaves out auto-tristate: Qt then
// passes no state between parent and child, and the models do that instead. Both calls can raise
// itemChanged, so callers that fill a connected view set syncing_ first.
QTreeWidgetItem* CheckItem(QTreeWidgetItem* item, CheckState state)
{
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    CCheckView::Show(item, state);
    return item;
}

// The users of the machine's locator; false when it cannot be had or read through.
bool ReadLocatorUsers(ExistingUsers& existing)
{
    // The chain stops at the first failure, so a step never works on an object the one before did
    // not deliver. Callers tell the user about a false result and carry on with what existing
    // holds.
    ComPtr<IUnknown> object;
    ComPtr<ILocationManager> locator;
    return SUCCEEDED(CoCreateInstance(CLSID_LocationManager, nullptr, CLSCTX_ALL, IID_IUnknown, object.PutVoid())) &&
           SUCCEEDED(object->QueryInterface(IID_ILocationManager, locator.PutVoid())) &&
           ReadExistingUsers(locator.Get(), existing);
}

// The picture at the left edge of a wizard page, by the page's dialog; 0 for none.
constexpr int kPictureWidth = 107, kPictureHeight = 232;
// 1050 and 1058 end in the default, so the page constructor adds no picture label for them and
// leaves the left margin alone.
int PictureOf(int dialogId)
{
    switch (dialogId) {
    case 1049: return 202; // export welcome
    case 1055: return 203; // import welcome
    case 1053:
    case 1056: return 204; // the finish pages
    case 1051:
    case 1054: return 205; // the languages pages
    case 1059: return 206; // user substitution
    case 1052:
    case 1057: return 207; // the backup folder
    default: return 0;     // the item pages use the whole width
    }
}

// The list's one line when it has no rows to show.
void ShowNote(QTreeWidget* list, unsigned textId)
{
    // Callers keep shownUser_ null while the note stands here: it is row 0 of the list and would
    // otherwise be taken for the user's first row.
    list->clear();
    list->setHeaderHidden(true);
    auto* item = new QTreeWidgetItem(list, {Q(textId)});
    // Neither selectable nor checkable, unlike the rows CheckItem makes.
    item->setFlags(Qt::ItemIsEnabled);
    item->setFirstColumnSpanned(true); // the note fills the line, as the icon view's one item does
    item->setTextAlignment(0, Qt::AlignCenter);
}

// The list back in its report form, empty, for the rows of a user.
void ShowRows(QTreeWidget* list)
{
    list->clear();
    list->setHeaderHidden(false);
}

} // namespace

// With yesNo the result is true for Yes alone, and the second button is the default, so a bare
// Enter declines. Without yesNo the result is true for Ok, which the plain notices on these pages
// ignore.
bool CPagePrompter::Message(const std::string& text, Icon icon, bool yesNo)
{
    Ui::MessageIcon shown = Ui::MessageIcon::None;
    switch (icon) {
    case Icon::None: shown = Ui::MessageIcon::None; break;
    case Icon::Information: shown = Ui::MessageIcon::Information; break;
    case Icon::Warning: shown = Ui::MessageIcon::Exclamation; break;
    case Icon::Error: shown = Ui::MessageIcon::Stop; break;
    case Icon::Question: shown = Ui::MessageIcon::Question; break;
    }
    const Ui::MessageAnswer answer =
        Ui::Prompter().ShowMessage(owner_, Qs(text), Q(IDS_PROJNAME), shown,
                                   yesNo ? Ui::MessageButtons::YesNo : Ui::MessageButtons::Ok,
                                   yesNo ? Ui::DefaultButton::Second : Ui::DefaultButton::First);
    return answer == Ui::MessageAnswer::Yes || (!yesNo && answer == Ui::MessageAnswer::Ok);
}

// Writes column 0 and so can raise itemChanged; a page that shows a model's state holds syncing_
// while it does.
void CCheckView::Show(QTreeWidgetItem* item, CheckState state)
{
    item->setCheckState(0, state == kChecked      ? Qt::Checked
                           : state == kThirdState ? Qt::PartiallyChecked
                                                  : Qt::Unchecked);
}

// Reads the widget, not a model. The languages page needs this, because there the tick itself is
// the user's answer.
CheckState CCheckView::Of(QTreeWidgetItem* item)
{
    switch (item->checkState(0)) {
    case Qt::Checked: return kChecked;
    case Qt::PartiallyChecked: return kThirdState;
    default: return kUnchecked;
    }
}

// ---- The page base

CBackupPage::CBackupPage(int dialogId, unsigned titleId, int sibling)
    : CBasePageEx(dialogId, Q(titleId), QString::fromStdU16String(kHelpTopic)), sibling_(sibling)
{
    SetMessageTexts(Q(IDS_PROJNAME), QString());
    // This column is the page's layout() from now on; AddTexts and the casts to QVBoxLayout in the
    // derived pages depend on it.
    auto* column = new QVBoxLayout(this);
    const int picture = PictureOf(dialogId);
    if (picture != 0) {
        // The static makes this run once, for the first page that has a picture. Q_INIT_RESOURCE
        // cannot be used inside a namespace, so the function that wraps it stands outside.
        static const bool images = (InitBackupWizardImages(), true);
        (void)images;
        picture_ = new QLabel(this);
        picture_->setObjectName("picture");
        picture_->setPixmap(QPixmap(QStringLiteral(":/PromptVaultConsole/WizardPicture%1.png").arg(picture)));
        // The label is placed by hand and is not in the layout, so the left margin grows by the
        // same 107 pixels to keep the texts beside the picture.
        picture_->setGeometry(0, 0, kPictureWidth, kPictureHeight);
        QMargins margins = column->contentsMargins();
        margins.setLeft(margins.left() + kPictureWidth);
        column->setContentsMargins(margins);
    }
}

// The cast is needed because this method is const while Of is given a page that is not. Callers
// here test the result, so a page without a sheet skips the step.
CWizardSheet* CBackupPage::Wizard() const
{
    return CWizardSheet::Of(const_cast<CBackupPage*>(this));
}

// Gives null in three cases: no sheet, no page found for that kind, or a page of another class,
// which the dynamic_cast filters out. Callers have to test for it before use.
template <class Page>
Page* CBackupPage::Sibling(int kind) const
{
    CWizardSheet* wizard = Wizard();
    return wizard ? dynamic_cast<Page*>(wizard->QuerySiblings(kind)) : nullptr;
}

void CBackupPage::Buttons(unsigned buttons)
{
    if (CWizardSheet* wizard = Wizard()) wizard->SetWizardButtons(this, buttons);
}

// Appends below whatever the page already holds, so the order of calls is the order on screen.
// Returns the last label, which callers can make the buddy of the list that follows; with no ids
// the result is null.
QLabel* CBackupPage::AddTexts(std::initializer_list<unsigned> ids)
{
    QLabel* last = nullptr;
    for (unsigned id : ids) {
        last = new QLabel(Q(id), this);
        last->setWordWrap(true);
        layout()->addWidget(last);
    }
    return last;
}

// ---- Export pages

CPageExportWelcome::CPageExportWelcome() : CBackupPage(1049, IDS_EXPORT_WIZARD)
{
    AddTexts({IDS_EXPORT_WELCOME, IDS_EXPORT_WELCOME_TEXT, IDS_WELCOME_CONTINUE});
    static_cast<QVBoxLayout*>(layout())->addStretch();
}

// First page of its wizard, so Back is not offered.
void CPageExportWelcome::SetActivePage() { Buttons(kWizardNext); }

CPageExportChooseItems::CPageExportChooseItems(PromptVaultDocument& document)
    : CBackupPage(1050, IDS_EXPORT_WIZARD, kSiblingExportItems), document_(document)
{
}

// Creates the two views and connects them; the rows come later, from LoadPage and FillList.
// currentItemChanged fills the list for the selected user, while the two itemChanged signals carry
// the check-box clicks.
void CPageExportChooseItems::SetupControls()
{
    AddTexts({IDS_EXPORT_ITEMS_TEXT});
    auto* row = new QHBoxLayout;
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("233");
    tree_->setHeaderHidden(true);
    list_ = MakeList(this, {Q(IDS_COLUMN_NAME), Q(IDS_COLUMN_LOCALES)});
    list_->setObjectName("234");
    list_->setColumnWidth(0, 150);
    list_->setColumnWidth(1, 200);
    row->addWidget(tree_, 1);
    row->addWidget(list_, 1);
    static_cast<QVBoxLayout*>(layout())->addLayout(row, 1);
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { TreeChanged(item); });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { FillList(); });
    connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { ListChanged(item); });
}

// Reads the document into the model and mirrors it as a tree of three depths: 0 the root, 1 the
// services, 2 their users. nodes_ maps each tree item to pointers into the model, so it is emptied
// before Fill renews what they point to.
void CPageExportChooseItems::LoadPage()
{
    const ConsoleUi::WaitCursor wait;
    syncing_ = true;
    tree_->clear();
    nodes_.clear();
    model_.Fill(document_);
    if (model_.HasRoot()) {
        auto* root = CheckItem(new QTreeWidgetItem(tree_, {Q(IDS_EXPORT_ROOT)}), kUnchecked);
        nodes_[root] = {0, nullptr, nullptr};
        for (auto& service : model_.Services()) {
            auto* s = CheckItem(new QTreeWidgetItem(root, {Qs(service.service->DisplayName())}), kUnchecked);
            nodes_[s] = {1, &service, nullptr};
            for (auto& user : service.users) {
                auto* u = CheckItem(new QTreeWidgetItem(s, {Qs(user.user->DisplayName())}), kUnchecked);
                nodes_[u] = {2, &service, &user};
            }
        }
        root->setExpanded(true);
    }
    syncing_ = false;
    // FillList sets and clears syncing_ itself, so it runs after the tree is done. It also renews
    // shownUser_, which must not go on pointing at a user from before the Fill.
    FillList();
}

void CPageExportChooseItems::SetActivePage() { SetButtons(); }

// Runs on activation and after each click through Sync, so Next appears and vanishes with the
// checks.
void CPageExportChooseItems::SetButtons() { Buttons(kWizardBack | (model_.CanGoOn() ? kWizardNext : 0)); }

// Rewrites the check boxes from the model, since one click can change parents and children too.
// States are written here, never read back from the widgets. The second bound keeps i inside
// rowStates should the list hold more lines than the user has rows.
void CPageExportChooseItems::Sync()
{
    syncing_ = true;
    for (const auto& [item, node] : nodes_)
        CCheckView::Show(item, node.depth == 0 ? model_.RootState()
                               : node.depth == 1 ? node.service->state
                                                 : node.user->state);
    if (shownUser_)
        for (int i = 0; i < list_->topLevelItemCount() && i < static_cast<int>(shownUser_->rowStates.size()); ++i)
            CCheckView::Show(list_->topLevelItem(i), shownUser_->rowStates[static_cast<std::size_t>(i)]);
    syncing_ = false;
    SetButtons();
}

// Fills the list for the current tree item. Without a selection the item is null and not in
// nodes_, and the root and the services have a depth other than 2; these cases get the note.
// shownUser_ and shownService_ are set only once real rows stand in the list, so that ListChanged
// can index by line.
void CPageExportChooseItems::FillList()
{
    syncing_ = true;
    shownUser_ = nullptr;
    shownService_ = nullptr;
    const auto found = nodes_.find(tree_->currentItem());
    if (found == nodes_.end() || found->second.depth != 2) {
        ShowNote(list_, IDS_SELECT_USER);
    } else {
        ExportUserNode& user = *found->second.user;
        {
            // The rows are asked for here, when a user is selected, and not in LoadPage; the
            // user's present state goes along. The block ends the wait cursor before the list is
            // filled.
            const ConsoleUi::WaitCursor wait;
            model_.LoadRows(user, user.state);
        }
        if (!user.loaded || user.rows.empty()) {
            ShowNote(list_, IDS_NO_ITEMS_EXPORT);
        } else {
            ShowRows(list_);
            for (std::size_t i = 0; i < user.rows.size(); ++i)
                CheckItem(new QTreeWidgetItem(list_, {Qs(user.rows[i].DisplayName()), Qs(user.rows[i].LanguageList())}),
                          user.rowStates[i]);
            shownUser_ = &user;
            shownService_ = found->second.service;
        }
    }
    syncing_ = false;
}

// Takes the new state from the model, not from the box Qt has just flipped. They differ for the
// third state: Qt turns a partly checked box into a checked one, Toggled(kThirdState) gives
// unchecked, and Sync then overwrites the box.
void CPageExportChooseItems::TreeChanged(QTreeWidgetItem* item)
{
    if (syncing_) return;
    const auto found = nodes_.find(item);
    if (found == nodes_.end()) return;
    const Node& node = found->second;
    const CheckState old = node.depth == 0 ? model_.RootState() : node.depth == 1 ? node.service->state : node.user->state;
    const CheckState state = Toggled(old);
    if (node.depth == 0) model_.SetRootState(state);
    else if (node.depth == 1) model_.SetServiceState(*node.service, state);
    else model_.SetUserState(*node.service, *node.user, state);
    Sync();
}

// The list is filled in the order of the user's rows, so the line number is the index into
// rowStates; sorting the list would break this.
void CPageExportChooseItems::ListChanged(QTreeWidgetItem* item)
{
    if (syncing_ || !shownUser_) return;
    const int row = list_->indexOfTopLevelItem(item);
    if (row < 0 || row >= static_cast<int>(shownUser_->rowStates.size())) return;
    const auto index = static_cast<std::size_t>(row);
    model_.SetRowState(*shownService_, *shownUser_, index, Toggled(shownUser_->rowStates[index]));
    Sync();
}

// Keeps the page open while the root is unchecked. Without a root there is nothing to pick, and
// this check is passed over.
bool CPageExportChooseItems::OnKillActive()
{
    if (model_.HasRoot() && model_.RootState() == kUnchecked) {
        prompter_.Message(ConsoleText(IDS_SELECT_ITEM), IRunPrompter::Icon::Information);
        tree_->setFocus();
        return false;
    }
    return CBackupPage::OnKillActive();
}

// The languages, store and finish pages call this too, so EnsureInitialised runs before the model
// is read, whatever state this page is in.
std::vector<ExportEntry> CPageExportChooseItems::Entries(const std::vector<std::uint32_t>* languages)
{
    EnsureInitialised();
    const ConsoleUi::WaitCursor wait;
    return model_.Entries(languages);
}

// One class serves both wizards: import_ picks the texts and the items page that SetActivePage
// asks, and the same flag picks the dialog number and the sibling kind under which other pages
// find this one.
CPageLanguages::CPageLanguages(bool import)
    : CBackupPage(import ? 1054 : 1051, import ? IDS_IMPORT_WIZARD : IDS_EXPORT_WIZARD,
                  import ? kSiblingImportLanguages : kSiblingExportLanguages),
      import_(import)
{
}

void CPageLanguages::SetupControls()
{
    QLabel* label = AddTexts({import_ ? IDS_IMPORT_LANGUAGES_TEXT : IDS_EXPORT_LANGUAGES_TEXT,
                              import_ ? IDS_IMPORT_LANGUAGES_LABEL : IDS_EXPORT_LANGUAGES_LABEL});
    list_ = MakeList(this, {Q(IDS_COLUMN_LOCALES)}, false);
    label->setBuddy(list_);
    list_->setObjectName("229");
    list_->setColumnWidth(0, 280);
    layout()->addWidget(list_);
    connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { Changed(item); });
}

// Rebuilds the list at each activation, since the checked items may have changed on the page
// before. The import model already returns each language once; for the export the duplicates are
// dropped here, so 1033, 1031, 1033 becomes 1033, 1031, in the order first met.
void CPageLanguages::SetActivePage()
{
    std::vector<std::uint32_t> available;
    if (import_) {
        if (auto* items = Sibling<CPageImportChooseItems>(kSiblingImportItems))
            for (std::int32_t l : items->Model().CheckedLanguages()) available.push_back(static_cast<std::uint32_t>(l));
    } else if (auto* items = Sibling<CPageExportChooseItems>(kSiblingExportItems)) {
        for (const ExportEntry& e : items->Entries())
            if (std::find(available.begin(), available.end(), e.language) == available.end())
                available.push_back(e.language);
    }
    choice_.SetAvailable(std::move(available));
    // Follows SetAvailable, so that the available languages are known by then. The import skips
    // this step and shows what choice_ holds.
    if (!import_) choice_.PreCheckDefaultLanguageOnce();
    syncing_ = true;
    list_->clear();
    for (std::uint32_t language : choice_.Available()) {
        auto* item = CheckItem(new QTreeWidgetItem(list_, {Qs(LanguageText(language))}),
                               choice_.IsChosen(language) ? kChecked : kUnchecked);
        // Changed reads the number back from here, as the line itself shows nothing but the
        // language's name.
        item->setData(0, Qt::UserRole, language);
    }
    syncing_ = false;
    SetButtons();
}

// A language is either chosen or not, so the box's own state is taken as it stands; no other box
// depends on it and none has to be repainted.
void CPageLanguages::Changed(QTreeWidgetItem* item)
{
    if (syncing_) return;
    const auto language = item->data(0, Qt::UserRole).toUInt();
    choice_.SetChosen(language, CCheckView::Of(item) == kChecked);
    SetButtons();
}

void CPageLanguages::SetButtons() { Buttons(kWizardBack | (choice_.Chosen().empty() ? 0 : kWizardNext)); }

// Tests the same condition as SetButtons, so leaving the page does not depend on the state of the
// Next button alone.
bool CPageLanguages::OnKillActive()
{
    if (choice_.Chosen().empty()) {
        prompter_.Message(ConsoleText(IDS_SELECT_LANGUAGE), IRunPrompter::Icon::Information);
        list_->setFocus();
        return false;
    }
    return CBackupPage::OnKillActive();
}

CPageExportStore::CPageExportStore() : CBackupPage(1052, IDS_EXPORT_WIZARD, kSiblingExportStore) {}

void CPageExportStore::SetupControls()
{
    AddTexts({IDS_EXPORT_STORE_TEXT});
    auto* row = new QHBoxLayout;
    folder_ = new QLineEdit(Qs(DefaultBackupFolder()), this);
    folder_->setObjectName("208");
    browse_ = new QPushButton("...", this);
    browse_->setObjectName("210");
    row->addWidget(folder_, 1);
    row->addWidget(browse_);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    static_cast<QVBoxLayout*>(layout())->addStretch();
    connect(browse_, &QPushButton::clicked, this, [this] {
        QString start = folder_->text();
        const QString tail = Q(IDS_DEFAULT_BACKUP_FOLDER);
        // The default folder may not exist yet. Its name is then cut off so that the dialog opens
        // in the parent: /tmp/MR Backup becomes /tmp/. A missing folder with another name is
        // passed on unchanged.
        if (!FolderExists(S(start)) && start.endsWith(tail)) start.chop(tail.size());
        const QString chosen = Ui::Prompter().ChooseFolder(this, Q(IDS_BROWSE_FOR_FOLDER), start);
        // An empty answer means nothing was chosen and leaves the text as it was.
        if (!chosen.isEmpty()) folder_->setText(chosen);
    });
}

void CPageExportStore::SetActivePage() { Buttons(kWizardBack | kWizardNext); }

// Without a line edit the answer is an empty path, so a sibling can call this before the controls
// are made.
std::string CPageExportStore::Folder() const { return folder_ ? S(folder_->text()) : std::string(); }

// The entries are put together inside the callback, so a folder refused by an earlier check costs
// no walk through the model. The callback captures locals by reference, which holds because check
// does not outlive this function. Without the sibling pages it returns an empty list, and the
// free-space question is not asked.
bool CPageExportStore::OnKillActive()
{
    auto* items = Sibling<CPageExportChooseItems>(kSiblingExportItems);
    auto* languages = Sibling<CPageLanguages>(kSiblingExportLanguages);
    StoreFolderCheck check(prompter_, [&] {
        if (!items || !languages) return std::vector<ExportEntry>{};
        return items->Entries(&languages->Choice().Chosen());
    });
    const ConsoleUi::WaitCursor wait;
    if (!check.Validate(Folder())) {
        folder_->setFocus();
        return false;
    }
    return CBackupPage::OnKillActive();
}

CPageExportFinish::CPageExportFinish() : CBackupPage(1053, IDS_EXPORT_WIZARD) {}

void CPageExportFinish::SetupControls()
{
    AddTexts({IDS_EXPORT_FINISH_TEXT, IDS_EXPORT_FINISH_FOLDER});
    folder_ = new QLabel(this);
    folder_->setObjectName("230");
    languages_ = new QLabel(this);
    languages_->setObjectName("232");
    layout()->addWidget(folder_);
    layout()->addWidget(languages_);
    static_cast<QVBoxLayout*>(layout())->addStretch();
}

// Refreshes the summary from the other pages at each activation, since the user can go back and
// change them. A missing languages page reads as not all chosen. After a finished export Finish is
// the one button set, so the same run is not offered again.
void CPageExportFinish::SetActivePage()
{
    if (auto* store = Sibling<CPageExportStore>(kSiblingExportStore)) folder_->setText(Qs(store->Folder()));
    const auto* languages = Sibling<CPageLanguages>(kSiblingExportLanguages);
    languages_->setText(Q(languages && languages->Choice().AllChosen() ? IDS_ALL_LANGUAGES_EXPORTED
                                                                      : IDS_SOME_LANGUAGES_EXPORTED));
    if (done_) {
        Buttons(kWizardFinish);
        if (CWizardSheet* wizard = Wizard()) wizard->setButtonText(QWizard::FinishButton, Q(IDS_FINISH));
    } else {
        Buttons(kWizardBack | kWizardNext);
    }
}

bool CPageExportFinish::OnKillActive()
{
    // Finish closes the wizard; Next runs the export and stays.
    if (done_) return true;
    auto* items = Sibling<CPageExportChooseItems>(kSiblingExportItems);
    auto* languages = Sibling<CPageLanguages>(kSiblingExportLanguages);
    auto* store = Sibling<CPageExportStore>(kSiblingExportStore);
    // Without these pages there is nothing to run from, so the wizard stays where it is.
    if (!items || !languages || !store) return false;
    // Built again from the current choices; the list the store page used for its space check is
    // not kept.
    std::vector<ExportEntry> entries = items->Entries(&languages->Choice().Chosen());
    const ConsoleUi::WaitCursor wait;
    if (ExportRun(prompter_).Run(store->Folder(), std::move(entries))) {
        // The import's source page reads this setting and offers the folder as its starting value.
        WriteConsoleSetting("LastExportFolder", store->Folder());
        done_ = true;
        Buttons(kWizardFinish);
        if (CWizardSheet* wizard = Wizard()) {
            wizard->setButtonText(QWizard::FinishButton, Q(IDS_FINISH));
            wizard->CancelToClose();
        }
    }
    // False after a success too: the first press leaves the page open in its finished state, and
    // the next press finds done_ set and lets the wizard close.
    return false;
}

// ---- Import pages

CPageImportWelcome::CPageImportWelcome() : CBackupPage(1055, IDS_IMPORT_WIZARD)
{
    AddTexts({IDS_IMPORT_WELCOME, IDS_IMPORT_WELCOME_TEXT, IDS_WELCOME_CONTINUE});
    static_cast<QVBoxLayout*>(layout())->addStretch();
}

// The import's first page, so here too there is nothing to go back to.
void CPageImportWelcome::SetActivePage() { Buttons(kWizardNext); }

CPageImportStore::CPageImportStore() : CBackupPage(1057, IDS_IMPORT_WIZARD, kSiblingImportSource) {}

void CPageImportStore::SetupControls()
{
    AddTexts({IDS_IMPORT_STORE_TEXT});
    fromFolder_ = new QRadioButton(Q(IDS_IMPORT_FROM_FOLDER), this);
    fromFolder_->setObjectName("237");
    fromOriginal_ = new QRadioButton(Q(IDS_IMPORT_FROM_ORIGINAL), this);
    fromOriginal_->setObjectName("243");
    layout()->addWidget(fromFolder_);
    layout()->addWidget(fromOriginal_);
    AddTexts({IDS_IMPORT_STORE_LABEL});
    auto* row = new QHBoxLayout;
    folder_ = new QLineEdit(this);
    folder_->setObjectName("239");
    browse_ = new QPushButton("...", this);
    browse_->setObjectName("240");
    row->addWidget(folder_, 1);
    row->addWidget(browse_);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    static_cast<QVBoxLayout*>(layout())->addStretch();

    // choice_ 0 stands for the chosen folder, 1 for the folder kept in the settings. The two
    // strings hold both paths apart, while the one line edit shows whichever is selected.
    folderPath_ = ReadConsoleSetting("LastExportFolder");
    originalPath_ = ReadConsoleSetting("OriginalMediaFilesFolder");
    ShowChoice();
    // setChecked in ShowChoice raises no clicked signal, so the two handlers do not set each other
    // off.
    connect(fromFolder_, &QRadioButton::clicked, this, [this] {
        // The edit's text belongs to folderPath_ only while choice 0 is shown. With /a typed, a
        // click on the other button stores /a and shows the original path; on the way back choice_
        // is still 1 here, so nothing is stored and /a returns.
        if (choice_ == 0) folderPath_ = S(folder_->text());
        choice_ = 0;
        ShowChoice();
    });
    connect(fromOriginal_, &QRadioButton::clicked, this, [this] {
        if (choice_ == 0) folderPath_ = S(folder_->text());
        choice_ = 1;
        // Read again at each click, so a setting changed since the page was built is picked up.
        originalPath_ = ReadConsoleSetting("OriginalMediaFilesFolder");
        ShowChoice();
    });
    // The button is enabled for choice 0 alone, so the result can go straight into folderPath_.
    connect(browse_, &QPushButton::clicked, this, [this] {
        const QString chosen = Ui::Prompter().ChooseFolder(this, Q(IDS_BROWSE_FOR_FOLDER), folder_->text());
        if (!chosen.isEmpty()) {
            folderPath_ = S(chosen);
            folder_->setText(chosen);
        }
    });
}

// Replaces the edit's text, so typed text has to be stored in folderPath_ before this runs.
void CPageImportStore::ShowChoice()
{
    fromFolder_->setChecked(choice_ == 0);
    fromOriginal_->setChecked(choice_ == 1);
    folder_->setText(Qs(choice_ == 0 ? folderPath_ : originalPath_));
    folder_->setEnabled(choice_ == 0);
    browse_->setEnabled(choice_ == 0);
}

void CPageImportStore::SetActivePage() { Buttons(kWizardBack | kWizardNext); }

// The line edit may be newer than folderPath_, so it wins while choice 0 is active; without an
// edit the stored path stands in.
std::string CPageImportStore::Source() const
{
    if (choice_ == 0 && folder_) return S(folder_->text());
    return choice_ == 0 ? folderPath_ : originalPath_;
}

// The tests go from empty to missing to not being a backup, and one message is shown, for the
// first that fails. LooksLikeBackup searches below the folder, so it needs a folder that exists
// and comes last.
bool CPageImportStore::OnKillActive()
{
    if (choice_ == 0) folderPath_ = S(folder_->text());
    const std::string source = Source();
    using Icon = IRunPrompter::Icon;
    bool ok = true;
    if (source.empty()) {
        prompter_.Message(ConsoleText(choice_ == 0 ? IDS_ERR_NO_FOLDER : IDS_NO_ORIGINAL_FOLDER), Icon::Information);
        ok = false;
    } else if (!FolderExists(source)) {
        prompter_.Message(PromptEditing::FormatText(ConsoleText(IDS_FOLDER_MISSING), {source}), Icon::Information);
        ok = false;
    } else if (!LooksLikeBackup(source)) {
        prompter_.Message(ConsoleText(IDS_NOT_A_BACKUP), Icon::Warning);
        ok = false;
    }
    // For choice 1 the line edit is disabled and cannot take the focus, so the radio button gets
    // it.
    if (!ok) {
        (choice_ == 0 ? static_cast<QWidget*>(folder_) : fromOriginal_)->setFocus();
        return false;
    }
    return CBackupPage::OnKillActive();
}

CPageImportChooseItems::CPageImportChooseItems() : CBackupPage(1058, IDS_IMPORT_WIZARD, kSiblingImportItems) {}

void CPageImportChooseItems::SetupControls()
{
    AddTexts({IDS_IMPORT_ITEMS_TEXT});
    auto* row = new QHBoxLayout;
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("222");
    tree_->setHeaderHidden(true);
    list_ = MakeList(this, {Q(IDS_COLUMN_NAME), Q(IDS_COLUMN_LOCALES)});
    list_->setObjectName("223");
    list_->setColumnWidth(0, 150);
    list_->setColumnWidth(1, 200);
    row->addWidget(tree_, 1);
    row->addWidget(list_, 1);
    static_cast<QVBoxLayout*>(layout())->addLayout(row, 1);
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { TreeChanged(item); });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { FillList(); });
    connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { ListChanged(item); });
}

// Shown only when reached from the source page: the tree is read again each time.
void CPageImportChooseItems::SetActivePage()
{
    // Rebuild goes first, because SetButtons counts the tree's items and reads the root's state.
    // Earlier checks are lost here, as the model comes back unchecked.
    Rebuild();
    SetButtons();
}

// nodes_ and shownUser_ hold raw pointers to objects the model owns, so they are cleared before
// model_.Rebuild replaces those objects. The boxes are created unchecked without asking the model,
// which matches what Rebuild leaves. A missing source page is passed on as an empty path.
void CPageImportChooseItems::Rebuild()
{
    const auto* source = Sibling<CPageImportStore>(kSiblingImportSource);
    syncing_ = true;
    tree_->clear();
    nodes_.clear();
    shownUser_ = nullptr;
    {
        const ConsoleUi::WaitCursor wait;
        model_.Rebuild(source ? source->Source() : std::string());
    }
    auto* root = CheckItem(new QTreeWidgetItem(tree_, {Q(IDS_BACKUP_ROOT)}), kUnchecked);
    nodes_[root] = {0, nullptr, nullptr};
    for (const auto& service : model_.Services()) {
        auto* s = CheckItem(new QTreeWidgetItem(root, {Qs(service->label)}), kUnchecked);
        nodes_[s] = {1, service.get(), nullptr};
        for (const auto& user : service->users) {
            auto* u = CheckItem(new QTreeWidgetItem(s, {Qs(user->label)}), kUnchecked);
            nodes_[u] = {2, service.get(), user.get()};
        }
    }
    root->setExpanded(true);
    syncing_ = false;
    FillList();
}

// The root item is there even when the backup gave nothing. Three items are the least that can
// include a user: the root, one service, one user. A lone root counts 1, so Next is not offered.
void CPageImportChooseItems::SetButtons()
{
    int items = 0;
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) ++items;
    Buttons(kWizardBack | (items >= 3 && model_.RootState() != kUnchecked ? kWizardNext : 0));
}

// Shows the model's states after a click, as on the export page, but each line's state comes from
// the prompt object itself and not from a parallel vector of row states.
void CPageImportChooseItems::Sync()
{
    syncing_ = true;
    for (const auto& [item, node] : nodes_)
        CCheckView::Show(item, node.depth == 0 ? model_.RootState()
                               : node.depth == 1 ? node.service->state
                                                 : node.user->state);
    if (shownUser_)
        for (int i = 0; i < list_->topLevelItemCount() && i < static_cast<int>(shownUser_->prompts.size()); ++i)
            CCheckView::Show(list_->topLevelItem(i), shownUser_->prompts[static_cast<std::size_t>(i)]->state);
    syncing_ = false;
    SetButtons();
}

// The prompts were read together with the tree, so nothing is loaded here. Each prompt is one
// line: its languages are joined in ascending order of their numbers because versions is a map,
// and its name comes from First(), the version with the lowest number.
void CPageImportChooseItems::FillList()
{
    syncing_ = true;
    shownUser_ = nullptr;
    const auto found = nodes_.find(tree_->currentItem());
    if (found == nodes_.end() || found->second.depth != 2) {
        ShowNote(list_, IDS_SELECT_USER);
    } else if (found->second.user->prompts.empty()) {
        ShowNote(list_, IDS_NO_ITEMS_IMPORT);
    } else {
        ShowRows(list_);
        for (const auto& prompt : found->second.user->prompts) {
            std::string languages;
            for (const auto& [language, record] : prompt->versions)
                languages += (languages.empty() ? "" : ", ") + LanguageText(static_cast<std::uint32_t>(language));
            CheckItem(new QTreeWidgetItem(list_, {Qs(prompt->First().displayName), Qs(languages)}), prompt->state);
        }
        shownUser_ = found->second.user;
    }
    syncing_ = false;
}

// Toggles by the model's state for the same reason as the export page. A user is passed without
// its service, which the model can find itself through ServiceOf.
void CPageImportChooseItems::TreeChanged(QTreeWidgetItem* item)
{
    if (syncing_) return;
    const auto found = nodes_.find(item);
    if (found == nodes_.end()) return;
    const Node& node = found->second;
    const CheckState old = node.depth == 0 ? model_.RootState() : node.depth == 1 ? node.service->state : node.user->state;
    const CheckState state = Toggled(old);
    if (node.depth == 0) model_.SetRootState(state);
    else if (node.depth == 1) model_.SetServiceState(*node.service, state);
    else model_.SetUserState(*node.user, state);
    Sync();
}

// FillList adds the lines in the order of the prompts, so the row number finds the prompt; its
// place in the model follows from prompt.user.
void CPageImportChooseItems::ListChanged(QTreeWidgetItem* item)
{
    if (syncing_ || !shownUser_) return;
    const int row = list_->indexOfTopLevelItem(item);
    if (row < 0 || row >= static_cast<int>(shownUser_->prompts.size())) return;
    BackupPrompt& prompt = *shownUser_->prompts[static_cast<std::size_t>(row)];
    model_.SetPromptState(prompt, Toggled(prompt.state));
    Sync();
}

// Asks for the records the later pages work on and not for the root's check mark, so the page is
// left with at least one record in hand.
bool CPageImportChooseItems::OnKillActive()
{
    if (model_.CollectChecked().empty()) {
        prompter_.Message(ConsoleText(IDS_SELECT_ITEM), IRunPrompter::Icon::Information);
        tree_->setFocus();
        return false;
    }
    return CBackupPage::OnKillActive();
}

CPageImportLocation::CPageImportLocation() : CBackupPage(1059, IDS_IMPORT_WIZARD, kSiblingImportLocation) {}

void CPageImportLocation::SetupControls()
{
    QLabel* label = AddTexts({IDS_LOCATION_TEXT, IDS_LOCATION_LABEL});
    list_ = MakeList(this, {Q(IDS_ORIGINAL_USER), Q(IDS_NEW_USER)});
    label->setBuddy(list_);
    list_->setObjectName("224");
    list_->setColumnWidth(0, 140);
    list_->setColumnWidth(1, 140);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Narrow on purpose of the mark's shape: 6 pixels wide, 16 high, so the label starts close
    // beside it.
    list_->setIconSize(QSize(6, 16)); // the row's mark: invalid or valid user
    layout()->addWidget(list_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    edit_ = new QPushButton(Q(IDS_EDIT), this);
    edit_->setObjectName("212");
    clear_ = new QPushButton(Q(IDS_CLEAR), this);
    clear_->setObjectName("213");
    row->addWidget(edit_);
    row->addWidget(clear_);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
    connect(edit_, &QPushButton::clicked, this, [this] { Edit(); });
    connect(clear_, &QPushButton::clicked, this, [this] { Clear(); });
    // With no current row yet, this call disables Edit and Clear.
    UpdateButtons();
}

// At each activation the checked records, cut down to the chosen languages, and the users that
// exist now are handed to rows_.Build. The casts are needed because the languages page keeps
// unsigned numbers and the records signed ones. If the users cannot be read, the user is told and
// the page still opens.
void CPageImportLocation::SetActivePage()
{
    std::vector<BackupRecord> records;
    const auto* items = Sibling<CPageImportChooseItems>(kSiblingImportItems);
    const auto* languages = Sibling<CPageLanguages>(kSiblingImportLanguages);
    if (items) {
        std::vector<std::int32_t> chosen;
        if (languages)
            for (std::uint32_t l : languages->Choice().Chosen()) chosen.push_back(static_cast<std::int32_t>(l));
        records = items->Model().CollectChecked(&chosen);
    }
    ExistingUsers existing;
    if (!ReadLocatorUsers(existing)) prompter_.Message(ConsoleText(IDS_ERR_LOAD_KELVO_USERS), IRunPrompter::Icon::None);
    rows_.Build(std::move(records), existing);
    Fill();
    UpdateButtons();
}

// clear() destroys the items, so the selection is remembered as a row number and set again if that
// row still exists. The items follow the order of rows_.Rows(), and the handlers below use the row
// number as the index into it.
void CPageImportLocation::Fill()
{
    const int current = list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
    list_->clear();
    for (const auto& row : rows_.Rows()) {
        auto* item = new QTreeWidgetItem(list_, {Qs(row.original.label), row.substitute ? Qs(row.substitute->label) : QString()});
        item->setData(0, Qt::UserRole, row.Valid());
        item->setIcon(0, QIcon(row.Valid() ? QStringLiteral(":/PromptVaultConsole/UserValid.png")
                                           : QStringLiteral(":/PromptVaultConsole/UserInvalid.png")));
    }
    if (current >= 0 && current < list_->topLevelItemCount()) list_->setCurrentItem(list_->topLevelItem(current));
}

// The row test stands before the index, since -1 cast to size_t would be a huge number. Next stays
// available with invalid users, because OnKillActive asks about them.
void CPageImportLocation::UpdateButtons()
{
    const int row = list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
    edit_->setEnabled(row >= 0);
    clear_->setEnabled(row >= 0 && rows_.Rows()[static_cast<std::size_t>(row)].substitute.has_value());
    Buttons(kWizardBack | kWizardNext);
}

// The dialog gets the original label to show and the effective one to preselect. Cancel, or an
// accepted dialog without a choice, leaves the row unchanged.
void CPageImportLocation::Edit()
{
    const int row = list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
    if (row < 0) return;
    const UserSubstitution& r = rows_.Rows()[static_cast<std::size_t>(row)];
    CDlgEditLocation dialog(r.original.label, r.Effective().label, window());
    if (Ui::Prompter().RunDialog(dialog) != QDialog::Accepted) return;
    if (const auto chosen = dialog.Chosen()) Substitute(*chosen);
}

// Acts on the list's current row. Fill rebuilds the items and selects the same row again, so the
// user can go on working on it.
void CPageImportLocation::Substitute(const UserRef& user)
{
    const int row = list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
    if (row < 0) return;
    rows_.SetSubstitute(static_cast<std::size_t>(row), user);
    Fill();
    UpdateButtons();
}

// Dropping the substitute can change whether the row is valid, so the marks are drawn again and
// Clear is disabled for the row.
void CPageImportLocation::Clear()
{
    const int row = list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
    if (row < 0) return;
    rows_.ClearSubstitute(static_cast<std::size_t>(row));
    Fill();
    UpdateButtons();
}

// Invalid users lead to a question and not to a refusal: Yes goes on with them, No keeps the page
// open.
bool CPageImportLocation::OnKillActive()
{
    if (!rows_.AllValid() && !prompter_.Message(ConsoleText(IDS_ASK_INVALID_USERS), IRunPrompter::Icon::Question, true))
        return false;
    return CBackupPage::OnKillActive();
}

// Reads the existing users each time a dialog is made and fills the combo box in the order of
// candidates_, so that one index serves both.
CDlgEditLocation::CDlgEditLocation(const std::string& oldLabel, const std::string& effectiveLabel, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(Q(IDS_USER_SUBSTITUTION));
    setObjectName("1060");
    auto* grid = new QGridLayout(this);
    auto* oldLabelText = new QLabel(Q(IDS_OLD_USER_LABEL), this);
    grid->addWidget(oldLabelText, 0, 0);
    auto* old = new QLabel(Qs(oldLabel), this);
    oldLabelText->setBuddy(old);
    old->setObjectName("227");
    grid->addWidget(old, 0, 1);
    auto* newLabel = new QLabel(Q(IDS_NEW_USER_LABEL), this);
    grid->addWidget(newLabel, 1, 0);
    users_ = new QComboBox(this);
    newLabel->setBuddy(users_);
    users_->setObjectName("225");
    grid->addWidget(users_, 1, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, 2, 0, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // With no candidates the index is -1 and OK does nothing; Cancel still closes the dialog.
        if (users_->currentIndex() >= 0) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    ExistingUsers existing;
    // The message is given the parent as its owner, as this dialog is not on screen yet.
    if (!ReadLocatorUsers(existing)) CPagePrompter(parent).Message(ConsoleText(IDS_ERR_LOAD_KELVO_USERS), IRunPrompter::Icon::None);
    candidates_ = SubstitutionCandidates(existing);
    for (const UserRef& user : candidates_) users_->addItem(Qs(user.label));
    // MatchFixedString ignores case, so LOBBY finds Lobby. Without a match the first candidate is
    // preselected.
    const int found = users_->findText(Qs(effectiveLabel), Qt::MatchFixedString);
    users_->setCurrentIndex(found >= 0 ? found : 0);
}

// Returns a copy, which stays valid after the dialog is gone; Edit keeps the dialog on its stack.
std::optional<UserRef> CDlgEditLocation::Chosen() const
{
    const int index = users_->currentIndex();
    if (index < 0 || index >= static_cast<int>(candidates_.size())) return std::nullopt;
    return candidates_[static_cast<std::size_t>(index)];
}

// The pointer is kept for OnApply, so a flag passed in has to outlive the page. The callback
// handles events between records but holds user input back, so a second press of Next cannot enter
// OnKillActive while Run is still at work.
CPageImportFinish::CPageImportFinish(bool* repositoryChanged)
    : CBackupPage(1056, IDS_IMPORT_WIZARD), repositoryChanged_(repositoryChanged)
{
    // An import of many prompts keeps the wizard painted.
    run_.SetBetweenRecords([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
}

void CPageImportFinish::SetupControls()
{
    AddTexts({IDS_IMPORT_FINISH_TEXT, IDS_IMPORT_FINISH_FOLDER});
    folder_ = new QLabel(this);
    folder_->setObjectName("230");
    languages_ = new QLabel(this);
    languages_->setObjectName("232");
    layout()->addWidget(folder_);
    layout()->addWidget(languages_);
    static_cast<QVBoxLayout*>(layout())->addStretch();
}

// The finished state is asked of run_ itself and not kept in a flag of the page, so returning here
// after a completed import offers Finish alone.
void CPageImportFinish::SetActivePage()
{
    if (const auto* source = Sibling<CPageImportStore>(kSiblingImportSource)) folder_->setText(Qs(source->Source()));
    const auto* languages = Sibling<CPageLanguages>(kSiblingImportLanguages);
    languages_->setText(Q(languages && languages->Choice().AllChosen() ? IDS_ALL_LANGUAGES_IMPORTED
                                                                      : IDS_SOME_LANGUAGES_IMPORTED));
    if (run_.Done()) {
        Buttons(kWizardFinish);
        if (CWizardSheet* wizard = Wizard()) wizard->setButtonText(QWizard::FinishButton, Q(IDS_FINISH));
    } else {
        Buttons(kWizardBack | kWizardNext);
    }
}

// Next runs the import and returns false to stay; once run_.Done() is true, the next press passes.
// A run that does not end as done leaves the buttons as they are, so Next can start it again.
// Without the location page a null pointer goes in place of the substitutions.
bool CPageImportFinish::OnKillActive()
{
    if (run_.Done()) return true;
    const auto* items = Sibling<CPageImportChooseItems>(kSiblingImportItems);
    const auto* languages = Sibling<CPageLanguages>(kSiblingImportLanguages);
    const auto* location = Sibling<CPageImportLocation>(kSiblingImportLocation);
    if (!items || !languages) return false;
    std::vector<std::int32_t> chosen;
    for (std::uint32_t l : languages->Choice().Chosen()) chosen.push_back(static_cast<std::int32_t>(l));
    {
        // The block takes the wait cursor away before the buttons change.
        const ConsoleUi::WaitCursor wait;
        run_.Run(items->Model().CollectChecked(&chosen), location ? &location->Rows() : nullptr);
    }
    if (run_.Done()) {
        Buttons(kWizardFinish);
        if (CWizardSheet* wizard = Wizard()) {
            wizard->setButtonText(QWizard::FinishButton, Q(IDS_FINISH));
            wizard->CancelToClose();
        }
    }
    return false;
}

// Reports to the caller of AddImportPages through its pointer, which may be null. The flag is
// raised here and never lowered, so the caller has to set it to false beforehand.
bool CPageImportFinish::OnApply()
{
    if (repositoryChanged_) *repositoryChanged_ = true;
    return CBackupPage::OnApply();
}

// ---- The wizards

HRESULT AddExportPages(Ui::IPropertySheetCallback* provider, PromptVaultDocument& document)
{
    // Tested before the pages are made, so a null provider leaves nothing to free.
    if (!provider) return E_POINTER;
    // The array order is the order in which the pages are added. It matters, because a later page
    // builds on the choices made on earlier ones.
    Ui::CPropertyPage* pages[] = {new CPageExportWelcome, new CPageExportChooseItems(document),
                                  new CPageLanguages(false), new CPageExportStore, new CPageExportFinish};
    HRESULT hr = S_OK;
    for (Ui::CPropertyPage* page : pages) {
        // After the first failure the remaining pages are deleted here, since they will not be
        // handed over: if the third page is refused, the fourth and fifth go. hr is not written
        // again, so the first error is the one returned.
        if (SUCCEEDED(hr)) hr = provider->AddPage(page);
        else delete page;
    }
    return hr;
}

HRESULT AddImportPages(Ui::IPropertySheetCallback* provider, bool* repositoryChanged)
{
    if (!provider) return E_POINTER;
    // The languages follow the items they are drawn from, and the location page follows both,
    // since it works on the records left after the language choice. The finish page comes last and
    // uses them all.
    Ui::CPropertyPage* pages[] = {new CPageImportWelcome,   new CPageImportStore,    new CPageImportChooseItems,
                                  new CPageLanguages(true), new CPageImportLocation, new CPageImportFinish(repositoryChanged)};
    HRESULT hr = S_OK;
    for (Ui::CPropertyPage* page : pages) {
        if (SUCCEEDED(hr)) hr = provider->AddPage(page);
        else delete page;
    }
    return hr;
}

} // namespace KELvo::PromptVaultConsole
