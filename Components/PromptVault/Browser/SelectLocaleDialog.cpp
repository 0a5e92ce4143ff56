#include "Components/PromptVault/Browser/SelectLocaleDialog.h"

#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Components/PromptVault/Browser/PromptEditingStrings.h"
#include "Platform/Ui/UiStrings.h"
#include "Platform/Ui/UiTexts.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace KELvo::PromptEditing {

namespace {

QString Text(unsigned id)
{
    return QString::fromStdString(EditingText(id));
}

} // namespace

SelectLocaleDialog::SelectLocaleDialog(std::vector<std::uint16_t> excluded, QWidget* parent)
    : SelectLocaleDialog(std::move(excluded), std::vector<std::uint16_t>(kBrowserLanguages.begin(), kBrowserLanguages.end()),
                         parent)
{
}

SelectLocaleDialog::SelectLocaleDialog(std::vector<std::uint16_t> excluded, const std::vector<std::uint16_t>& offered,
                                       QWidget* parent)
    : QDialog(parent), excluded_(std::move(excluded))
{
    setWindowTitle(Text(IDS_SELECT_LOCALE));
    setModal(true);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("locales"));
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(Platform::Ui::ModuleText(Platform::EventLog::FindModule("PlatformUi"), IDS_SHEET_OK),
                             QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(
        Platform::Ui::ModuleText(Platform::EventLog::FindModule("PlatformUi"), IDS_SHEET_CANCEL), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    (void)cancel;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(buttons);
    resize(280, 320);
    connect(buttons, &QDialogButtonBox::accepted, this, &SelectLocaleDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SelectLocaleDialog::reject);
    connect(list_, &QListWidget::itemSelectionChanged, this, &SelectLocaleDialog::UpdateSelection);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { accept(); });

    // In the table's order, not sorted by the texts.
    for (std::uint16_t id : offered) {
        if (std::find(excluded_.begin(), excluded_.end(), id) != excluded_.end()) continue;
        auto* item = new QListWidgetItem(QString::fromStdString(LanguageName(id)), list_);
        item->setData(Qt::UserRole, static_cast<int>(id));
    }
    UpdateSelection();
}

void SelectLocaleDialog::UpdateSelection()
{
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    chosen_ = selected.isEmpty() ? -1 : selected.front()->data(Qt::UserRole).toInt();
    ok_->setEnabled(chosen_ >= 0);
}

void SelectLocaleDialog::accept()
{
    UpdateSelection();
    QDialog::accept();
}

void SelectLocaleDialog::reject()
{
    UpdateSelection();
    QDialog::reject();
}

} // namespace KELvo::PromptEditing
