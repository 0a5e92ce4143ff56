/*
 * Lets the user pick a snap-in by name and passes the choice to the console host. Each list item
 * carries the index of its entry in the dialog's own vector, and Chosen turns the current item
 * back into a pointer to that entry. AddSnapinThroughDialog runs the dialog, then reads the
 * pointer while the dialog still exists.
 */
#include "Platform/Ui/Console/AddSnapinDialog.h"

#include "Platform/Ui/Console/ConsoleTexts.h"
#include "Platform/Ui/Prompter.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace Platform::Ui {

CAddSnapinDialog::CAddSnapinDialog(std::vector<RegisteredSnapin> snapins, QWidget* parent)
    : QDialog(parent), snapins_(std::move(snapins))
{
    setWindowTitle(ConsoleText(IDS_AVAILABLE_SNAPINS));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(ConsoleText(IDS_AVAILABLE_SNAPINS_LABEL), this));
    list_ = new QListWidget(this);
    list_->setObjectName("snapins");
    for (std::size_t i = 0; i < snapins_.size(); ++i) {
        auto* item = new QListWidgetItem(snapins_[i].name, list_);
        item->setData(Qt::UserRole, static_cast<int>(i));
    }
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(ConsoleText(IDS_ADD));
    // Nothing is current yet. The connection below enables the button once a row is, and disables
    // it again for row -1.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    layout->addWidget(buttons);
    connect(list_, &QListWidget::currentRowChanged, this,
            [buttons](int row) { buttons->button(QDialogButtonBox::Ok)->setEnabled(row >= 0); });
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The pointer leads into snapins_, so it is valid only as long as the dialog. An item whose index
// falls outside the vector counts as no choice.
const RegisteredSnapin* CAddSnapinDialog::Chosen() const
{
    const QListWidgetItem* item = list_->currentItem();
    if (!item) return nullptr;
    const int i = item->data(Qt::UserRole).toInt();
    return i >= 0 && i < static_cast<int>(snapins_.size()) ? &snapins_[static_cast<std::size_t>(i)] : nullptr;
}

HRESULT AddSnapinThroughDialog(CConsoleHost& host, QWidget* owner)
{
    CAddSnapinDialog dialog(RegisteredSnapins(), owner);
    if (Prompter().RunDialog(dialog) != QDialog::Accepted) return S_FALSE;
    const RegisteredSnapin* chosen = dialog.Chosen();
    if (!chosen) return S_FALSE;
    int index = -1;
    return host.AddSnapinInteractively(chosen->clsid, chosen->extends, &index);
}

} // namespace Platform::Ui
