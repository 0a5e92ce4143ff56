/*
 * Edits a separated text as rows of a tree widget, and the rows themselves are the only store. The
 * constructor splits the text into rows, Add and Remove change them, and List joins what is there
 * at that moment. WorkstationsDialog runs this modally and writes the joined text back to the grid
 * parameter only after OK. The remove button follows the number of rows, not the selection, so
 * code that changes the rows must also set its state.
 */
#include "Components/Mmc/ServerConsole/Phones/WorkstationsDialog.h"

#include "Components/Mmc/ServerConsole/ComputerNameDialog.h"
#include "Components/Mmc/ServerConsole/Phones/DialogHelp.h"
#include "Components/Mmc/ServerConsole/Phones/WorkstationList.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <vector>

namespace KELvo::ServerConsole {

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(Text(id)); }

} // namespace

CWorkstationsDialog::CWorkstationsDialog(const std::u16string& list, QWidget* parent)
    : QDialog(parent), list_(new QTreeWidget(this)), remove_(nullptr)
{
    setWindowTitle(Q(IDS_WORKSTATIONS_TITLE));
    list_->setObjectName(QString::number(kListId));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setHeaderLabels({Q(IDS_WORKSTATION_NAME)});
    list_->header()->resizeSection(0, 200);

    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(list_, 1);
    auto* side = new QVBoxLayout;
    auto* add = new QPushButton(Q(IDS_WORKSTATIONS_ADD), this);
    add->setObjectName(QString::number(kAddId));
    remove_ = new QPushButton(Q(IDS_WORKSTATIONS_REMOVE), this);
    remove_->setObjectName(QString::number(kRemoveId));
    side->addWidget(add);
    side->addWidget(remove_);
    side->addStretch(1);
    row->addLayout(side);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(Q(IDS_OK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    buttons->addButton(Q(IDS_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(add, &QPushButton::clicked, this, &CWorkstationsDialog::Add);
    connect(remove_, &QPushButton::clicked, this, &CWorkstationsDialog::Remove);

    // AddRow selects the row it adds, so the last name ends up selected: "a;b;c" opens with c
    // marked. AddRow does not touch the remove button, which is why its state is set after the
    // loop.
    for (const std::u16string& name : SplitWorkstationList(list)) AddRow(QString::fromStdU16String(name));
    remove_->setEnabled(list_->topLevelItemCount() > 0);
}

std::u16string CWorkstationsDialog::List() const
{
    std::vector<std::u16string> names;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) names.push_back(list_->topLevelItem(i)->text(0).toStdU16String());
    return JoinWorkstationList(names);
}

void CWorkstationsDialog::AddRow(const QString& name)
{
    // Constructing the item with the tree as parent appends it and gives the tree ownership, so
    // the pointer need not be kept.
    new QTreeWidgetItem(list_, {name});
    SelectRow(list_->topLevelItemCount() - 1);
}

void CWorkstationsDialog::SelectRow(int row)
{
    list_->clearSelection();
    QTreeWidgetItem* item = list_->topLevelItem(row);
    // topLevelItem answers null for a row out of range, so Remove may ask for row 0 of an emptied
    // list; only the selection is cleared then.
    if (!item) return;
    item->setSelected(true);
    // NoUpdate moves the keyboard position without touching the selection made just above.
    list_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    list_->setFocus();
}

void CWorkstationsDialog::Add()
{
    CNewAliasDialog alias(QApplication::activeWindow());
    if (alias.exec() != QDialog::Accepted) return;
    AddRow(QString::fromStdU16String(alias.Text()));
    remove_->setEnabled(true);
}

void CWorkstationsDialog::Remove()
{
    // selectedItems returns a list by value, so the loop walks a copy while each deleted item
    // takes itself out of the tree.
    for (QTreeWidgetItem* item : list_->selectedItems()) delete item;
    remove_->setEnabled(list_->topLevelItemCount() > 0);
    SelectRow(0);
}

bool WorkstationsDialog(IGridActionParam& list)
{
    CWorkstationsDialog dialog(list.Get(), QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted) return false;
    list.Set(dialog.List());
    return true;
}

void CWorkstationsDialog::keyPressEvent(QKeyEvent* event)
{
    // F1 stops here; other keys must reach QDialog, which handles Escape and Enter.
    if (event->key() == Qt::Key_F1) return ShowDialogHelp(this, kDialogId);
    QDialog::keyPressEvent(event);
}

} // namespace KELvo::ServerConsole
