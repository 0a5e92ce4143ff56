/*
 * Edits the accounts that are allowed or denied one right, with the model holding the data and the
 * widgets only showing it. Row i of the list stands for entry i of the model, so every change to
 * the entries is followed by Fill, which rebuilds the rows and restores a selection.
 * FollowSelection then sets the buttons to match the selected row and the lock on the list.
 * SaveChanges takes the new text from the model, stores it in the targets and only then tells the
 * model that it is stored.
 */
#include "Components/Mmc/ServerConsole/Users/SecurityPage.h"

#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Users/UserSecurity.h"
#include "Platform/Ui/Prompter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(Text(id)); }

// Returns the widget it names, so that creating and naming fit in one initialiser.
template <typename W>
W* Named(W* widget, int id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

} // namespace

// The page takes over the model, the targets and the picker. An empty picker is allowed and leaves
// Add disabled.
CSecurityPage::CSecurityPage(CSecurityPageModel model, std::unique_ptr<ISecurityTargets> targets, unsigned rightText,
                             AccountPicker picker, QWidget* parent)
    : CSnapinPageBase(parent), model_(std::move(model)), targets_(std::move(targets)), picker_(std::move(picker)),
      list_(Named(new QTreeWidget(this), kListId)), add_(Named(new QPushButton(Q(IDS_ADD), this), kAddId)),
      remove_(Named(new QPushButton(Q(IDS_REMOVE), this), kRemoveId)),
      right_(Named(new QLabel(Q(rightText), this), kRightsId)), allow_(new QRadioButton(Q(IDS_ALLOW), this)),
      deny_(new QRadioButton(Q(IDS_DENY), this)), inherit_(Named(new QCheckBox(Q(IDS_INHERIT_RIGHTS), this), kInheritId)),
      choice_(new QButtonGroup(this))
{
    setWindowTitle(Q(IDS_SECURITY_TITLE));
    allow_->setObjectName(QStringLiteral("allow"));
    deny_->setObjectName(QStringLiteral("deny"));
    // The two buttons share an explicit group because FollowSelection has to lift its exclusivity
    // to show neither as chosen.
    choice_->addButton(allow_);
    choice_->addButton(deny_);
    list_->setRootIsDecorated(false);
    list_->setHeaderHidden(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(Q(IDS_TRUSTEES_LABEL), this);
    label->setBuddy(list_);
    layout->addWidget(label);
    layout->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(add_);
    buttons->addWidget(remove_);
    layout->addLayout(buttons);
    auto* rights = new QHBoxLayout;
    rights->addWidget(right_, 1);
    rights->addWidget(allow_);
    rights->addWidget(deny_);
    layout->addLayout(rights);
    layout->addWidget(inherit_);
    // The switch is hidden, not left out, when the model does not ask for it, so the other methods
    // can use it without a test.
    inherit_->setVisible(model_.State().showProtection);

    connect(list_, &QTreeWidget::itemSelectionChanged, this, &CSecurityPage::FollowSelection);
    connect(add_, &QPushButton::clicked, this, [this] {
        if (!picker_) return;
        const std::optional<std::vector<std::u16string>> chosen = picker_(this);
        if (!chosen) return;
        // The page is marked only if adding changes the model's modified state; a choice that
        // leaves that state alone does not report a change.
        const bool before = model_.Modified();
        const std::optional<std::size_t> first = model_.Add(*chosen);
        // Selects the first account added, or keeps the present row when Add names none.
        // Selected() is evaluated before Fill clears the list.
        Fill(first ? first : Selected());
        if (model_.Modified() != before) Changed();
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        const std::optional<std::size_t> at = Selected();
        if (!at) return;
        model_.Remove(*at);
        // The selection stays at the same place, or moves to the new last row: removing row 2 of
        // three leaves two, and min(2, 1) selects row 1. The empty test comes first because size()
        // - 1 would wrap around at 0.
        Fill(model_.Entries().empty() ? std::nullopt : std::optional(std::min(*at, model_.Entries().size() - 1)));
        Changed();
    });
    for (QRadioButton* button : {allow_, deny_})
        connect(button, &QRadioButton::clicked, this, [this, button] {
            const std::optional<std::size_t> at = Selected();
            if (!at) return;
            // A radio button emits clicked even when it was already checked, so the entry is
            // compared before and after and a repeated click does not mark the page.
            const bool before = model_.Entries()[*at].deny;
            model_.SetDenied(*at, button == deny_);
            if (model_.Entries()[*at].deny != before) Changed();
        });
    connect(inherit_, &QCheckBox::clicked, this, [this](bool checked) {
        // The box says that rights are inherited and the model says that they are protected, so
        // the value is turned round here and again in Fill.
        model_.SetProtected(!checked);
        Fill(Selected());
        Changed();
    });
    Fill(model_.Entries().empty() ? std::nullopt : std::optional<std::size_t>(0));
}

CSecurityPage::~CSecurityPage() = default;

void CSecurityPage::Changed() { SetModified(true); }

// Rebuilds the list from the model. An index past the end, like no index, leaves no row selected.
void CSecurityPage::Fill(std::optional<std::size_t> select)
{
    // Clearing the list and choosing a row would each call FollowSelection, part of the time with
    // rows that do not yet match the model. The signals are held back and it is called once at the
    // end.
    const QSignalBlocker blocker(list_);
    list_->clear();
    for (const TrusteeEntry& entry : model_.Entries())
        list_->addTopLevelItem(new QTreeWidgetItem({QString::fromStdU16String(entry.account)}));
    if (select && *select < model_.Entries().size())
        list_->setCurrentItem(list_->topLevelItem(static_cast<int>(*select)));
    // setChecked does not emit clicked, so showing the state does not write it back to the model.
    inherit_->setChecked(!model_.State().isProtected);
    FollowSelection();
}

// The result is an index into the model's entries as well, which holds as long as the list has
// been refilled since they last changed.
std::optional<std::size_t> CSecurityPage::Selected() const
{
    const QList<QTreeWidgetItem*> items = list_->selectedItems();
    if (items.isEmpty()) return std::nullopt;
    return static_cast<std::size_t>(list_->indexOfTopLevelItem(items.front()));
}

// While the rights come from above nothing of the list can be changed, as the editor's own
// permission page disables its controls.
void CSecurityPage::FollowSelection()
{
    // Remove and the two choices need an editable list and a selected row; Add needs an editable
    // list and a picker.
    const bool editable = model_.ListEditable();
    const std::optional<std::size_t> at = Selected();
    list_->setEnabled(editable);
    add_->setEnabled(editable && picker_);
    remove_->setEnabled(editable && at);
    allow_->setEnabled(editable && at);
    deny_->setEnabled(editable && at);
    const QSignalBlocker a(allow_), d(deny_);
    if (at) {
        (model_.Entries()[*at].deny ? deny_ : allow_)->setChecked(true);
    } else {
        // Nothing selected: neither choice is shown.
        choice_->setExclusive(false);
        // An exclusive group refuses to uncheck its checked button, so the old choice would stay
        // visible without the switch around these lines.
        allow_->setChecked(false);
        deny_->setChecked(false);
        choice_->setExclusive(true);
    }
}

void CSecurityPage::showEvent(QShowEvent* event)
{
    CSnapinPageBase::showEvent(event);
    if (noticeShown_ || !model_.State().differs) return;
    // Set before the message opens, so that another show event arriving meanwhile does not bring
    // up a second one.
    noticeShown_ = true;
    Ui::Prompter().ShowMessage(this, Q(IDS_SECURITY_DIFFERS), Q(IDS_RESOURCES), Ui::MessageIcon::Information,
                               Ui::MessageButtons::Ok);
}

// Without changes it returns true at once, storing nothing and not calling the base class. On an
// error the model is not told of a store, so its changes remain for another try.
bool CSecurityPage::SaveChanges()
{
    const std::optional<std::u16string> text = model_.Changes();
    if (!text) return true;
    try {
        StoreSecurityText(*targets_, *text);
    } catch (const ComError& e) {
        ReportError(this, e);
        return false;
    }
    // Has to follow the successful store, since it tells the model that this text is now the
    // stored one; the list is then refilled from the model.
    model_.Stored(*text);
    Fill(Selected());
    return CSnapinPageBase::SaveChanges();
}

// Gathers the lines of those users that have one and returns null if there are none. The page is
// created without a parent, so the caller has to take ownership.
CSecurityPage* MakeUsersSecurityPage(const std::vector<ComPtr<ICtkUser>>& users)
{
    std::vector<ComPtr<ICtkSwitchboardGenericLine>> lines;
    for (const ComPtr<ICtkUser>& user : users)
        if (ComPtr<ICtkSwitchboardGenericLine> line = PersonalAttendantLine(user.Get())) lines.push_back(std::move(line));
    if (lines.empty()) return nullptr;
    auto targets = std::make_unique<CLineSecurityTargets>(std::move(lines));
    // The texts are read while this function still holds the targets; the next statement moves
    // them into the page.
    CSecurityPageModel model(targets->Texts(), false);
    return new CSecurityPage(std::move(model), std::move(targets), IDS_ALLOW_CALLS_TO_USER,
                             [](QWidget* owner) -> std::optional<std::vector<std::u16string>> {
                                 try {
                                     return PickDirectoryAccounts();
                                 } catch (const ComError& e) {
                                     // The error is shown here and then counts as a cancelled
                                     // choice, so Add leaves the model alone.
                                     ReportError(owner, e);
                                     return std::nullopt;
                                 }
                             });
}

} // namespace KELvo::ServerConsole
