/*
 * Shows one user's roaming settings and keeps the operator's changes in the page until they are
 * saved. Initialise has to run first: it fetches the connection and fills the boxes and the phone,
 * and until it succeeds SaveChanges stores nothing. After that each change goes through
 * FollowBoxes, which works out the type and the state of the controls from what the widgets show.
 * The pending values are type_ and terminal_, and SaveChanges hands both to SaveRoaming.
 */
#include "Components/Mmc/ServerConsole/Users/RoamingPage.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ServerConsole/ItemFramework.h"
#include "Components/Mmc/ServerConsole/MultiDelete.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Users/ChoosePhoneDialog.h"
#include "Components/Mmc/ServerConsole/Users/Roaming.h"
#include "Components/Mmc/ServerConsole/Users/UserPages.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/Prompter.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(Text(id)); }

// Gives the widget its control number as object name, by which it can be looked up, and returns it
// so that the call fits in a member initialiser.
template <class W>
W* Named(W* widget, int id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

} // namespace

// Only builds and connects the widgets; no toolkit call is made here, so a failing read can be
// reported later by Initialise.
CUserRoamingPage::CUserRoamingPage(ComPtr<ICtkUser> user, CUserGeneralPage* general, QWidget* parent)
    : CSnapinPageBase(parent), user_(std::move(user)), general_(general),
      enable_(Named(new QCheckBox(Q(IDS_ENABLE_ROAMING), this), kEnableId)), list_(Named(new QTreeWidget(this), kListId)),
      assign_(Named(new QPushButton(Q(IDS_ASSIGN), this), kAssignId)),
      remove_(Named(new QPushButton(Q(IDS_REMOVE), this), kRemoveId)),
      unavailable_(Named(new QRadioButton(Q(IDS_USER_UNAVAILABLE), this), kUnavailableId)),
      forwarded_(Named(new QRadioButton(Q(IDS_CALLS_FORWARDED), this), kForwardedId))
{
    setWindowTitle(Q(IDS_COLUMN_ROAMING));
    auto* layout = new QVBoxLayout(this);
    auto* explanation = new QLabel(Q(IDS_ROAMING_EXPLANATION), this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    layout->addWidget(enable_);
    auto* listLabel = new QLabel(Q(IDS_CURRENT_PHONE), this);
    listLabel->setBuddy(list_);
    layout->addWidget(listLabel);
    list_->setColumnCount(2);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setColumnWidth(0, 140);
    list_->setColumnWidth(1, 110);
    auto* row = new QHBoxLayout;
    row->addWidget(list_, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(assign_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row);
    auto* group = new QGroupBox(Q(IDS_PHONE_NOT_ASSIGNED), this);
    auto* radios = new QVBoxLayout(group);
    radios->addWidget(unavailable_);
    radios->addWidget(forwarded_);
    layout->addWidget(group);
    // The signal is clicked, not toggled: setChecked does not emit it, so FollowBoxes can set
    // these same boxes without calling itself again or marking the page as modified.
    for (QAbstractButton* box : std::initializer_list<QAbstractButton*>{enable_, unavailable_, forwarded_})
        connect(box, &QAbstractButton::clicked, this, [this] {
            FollowBoxes();
            if (initialised_) SetModified(true);
        });
    connect(assign_, &QPushButton::clicked, this, [this] { Assign(); });
    connect(remove_, &QPushButton::clicked, this, [this] { Remove(); });
}

void CUserRoamingPage::Initialise()
{
    try {
        CheckComResult(user_->get_CtkConnection(connection_.Put()));
        if (!connection_) throw ComError(E_POINTER);
        CheckComResult(connection_->Refresh());
        // The limit of 259 characters applies to the extensions alone, not to the caption in front
        // of them.
        if (general_) forwarded_->setText(Q(IDS_CALLS_FORWARDED) + QString::fromStdU16String(general_->Extensions()).left(259));
        ComPtr<ICtkTerminal> terminal;
        if (user_->get_Terminal(terminal.Put()) == S_OK) terminal_ = terminal;
        std::int32_t type = 0;
        CheckComResult(user_->get_TerminalType(&type));
        // A type outside 1 to 3 leaves the boxes as they were built, all unchecked. FollowBoxes
        // then yields type 1 and checks the unavailable button.
        if (const std::optional<RoamingBoxes> boxes = BoxesOfType(type)) {
            enable_->setChecked(boxes->enable);
            unavailable_->setChecked(boxes->unavailable);
            forwarded_->setChecked(boxes->forwarded);
        }
        // The list has to be filled before FollowBoxes runs, because the number of its rows
        // decides whether Remove is enabled.
        ShowPhone();
        initialised_ = true;
        FollowBoxes();
    } catch (const ComError& e) {
        // initialised_ is still false here when a read has failed, so a save requested while the
        // sheet closes writes nothing.
        ReportError(this, e);
        if (Sheet()) Sheet()->CloseAsCancelled();
    }
}

// Shows the phone as two rows, number and workstations, or none. FollowBoxes and Remove take an
// empty list to mean that no phone is assigned, so call this after every change of terminal_ and
// before FollowBoxes.
void CUserRoamingPage::ShowPhone()
{
    list_->clear();
    const std::optional<AssignedPhone> phone = DescribePhone(terminal_.Get());
    if (!phone) return;
    list_->addTopLevelItem(new QTreeWidgetItem({Q(IDS_PHONE_NUMBER), QString::fromStdU16String(phone->address)}));
    list_->addTopLevelItem(new QTreeWidgetItem({Q(IDS_WORKSTATIONS), QString::fromStdU16String(phone->workstations)}));
    list_->resizeColumnToContents(1);
}

// Reads the widgets, has RoamingControlStates decide, and writes the outcome back. It must run
// after any change to the boxes or the list, or type_ would be out of step with what is shown at
// the next save.
void CUserRoamingPage::FollowBoxes()
{
    const RoamingControls controls =
        RoamingControlStates(enable_->isChecked(), forwarded_->isChecked(), list_->topLevelItemCount() > 0);
    type_ = controls.type;
    enable_->setChecked(controls.boxes.enable);
    // One of the two always shows: with roaming off the unavailable one tells the opposite.
    forwarded_->setAutoExclusive(false);
    // Qt ignores setChecked(false) on the checked button of an auto-exclusive group. With
    // exclusivity off on both, each button takes exactly the state worked out for it.
    unavailable_->setAutoExclusive(false);
    unavailable_->setChecked(controls.boxes.unavailable);
    forwarded_->setChecked(controls.boxes.forwarded);
    unavailable_->setAutoExclusive(true);
    forwarded_->setAutoExclusive(true);
    unavailable_->setEnabled(controls.radiosEnabled);
    forwarded_->setEnabled(controls.radiosEnabled);
    assign_->setEnabled(controls.assignEnabled);
    list_->setEnabled(controls.assignEnabled);
    remove_->setEnabled(controls.removeEnabled);
}

// Changes only the page; the user is written on save. Cancelling leaves everything as it was,
// while accepting with an empty choice takes the phone away.
void CUserRoamingPage::Assign()
{
    try {
        // The phones are read before the dialog exists, so a failing read ends in the error
        // message below and no window opens.
        CChoosePhoneDialog dialog(ListPhones(connection_.Get()), this);
        if (Ui::Prompter().RunDialog(dialog) != QDialog::Accepted) return;
        // The dialog returns a number, not an object, so the terminal is looked up again; if it is
        // no longer found, the page shows no phone.
        terminal_ = dialog.Chosen().empty() ? ComPtr<ICtkTerminal>() : FindTerminal(connection_.Get(), dialog.Chosen());
        ShowPhone();
        FollowBoxes();
        SetModified(true);
    } catch (const ComError& e) {
        ReportError(this, e);
    }
}

// The list still shows the old phone until ShowPhone runs, hence the order: terminal, list,
// controls.
void CUserRoamingPage::Remove()
{
    if (list_->topLevelItemCount() == 0) return;
    terminal_ = nullptr;
    ShowPhone();
    FollowBoxes();
    SetModified(true);
}

bool CUserRoamingPage::SaveChanges()
{
    // A page that never loaded reports success so that it does not hold up the sheet.
    if (!initialised_) return true;
    // An answer of 0 to this request stops the save before anything is written.
    if (SendPropertyRequest(kRequestApplying) == 0) return false;
    if (!KeyState().ShiftDown()) {
        // SaveRoaming stores no phone for type 1, so the page drops its own as well and the list
        // agrees with what is stored.
        if (type_ == kRoamingOff) {
            terminal_ = nullptr;
            ShowPhone();
        }
        try {
            SaveRoaming(user_.Get(), type_, terminal_.Get());
        } catch (const ComError& e) {
            // Told, and the page keeps its changes for another try.
            ReportError(this, e);
            return false;
        }
    }
    // Reached after a successful save and also when Shift skipped it, so the base class finishes
    // in both cases.
    return CSnapinPageBase::SaveChanges();
}

} // namespace KELvo::ServerConsole
