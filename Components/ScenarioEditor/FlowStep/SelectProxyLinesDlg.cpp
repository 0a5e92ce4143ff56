/*
 * Fills a dialog with the proxy lines that a group directory still offers and hands back the ones
 * the user selected. The constructor asks the directory once and keeps the answer in offered_;
 * each row stores its index into that vector, and Chosen follows those indexes back to the lines.
 * OK stays disabled while nothing is selected, and a directory failure is reported through
 * ToolkitFailureText after whatever rows arrived have been added.
 */
#include "Components/ScenarioEditor/FlowStep/SelectProxyLinesDlg.h"

#include "Components/Mmc/ConsoleUi/ListCtrlFlatSorted.h"
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/Format.h"
#include "Platform/Ui/Prompter.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

namespace KELvo::FlowStep {

QIcon UserIcon(QWidget* w) { return w->style()->standardIcon(QStyle::SP_FileIcon); }

QString ToolkitFailureText(Platform::HRESULT hr)
{
    // This code is answered before the error information is looked at, so a description left by
    // the component cannot replace the dialog's own wording.
    if (hr == static_cast<Platform::HRESULT>(0x80040511)) return UiText(IDS_COMMIT_PROHIBITED);
    Platform::ComPtr<Platform::IErrorInfo> info;
    // GetErrorInfo takes the thread's error object and clears it, so this function gets the
    // description only on the first call after a failure; a second call for the same failure falls
    // through to the system's text.
    if (Platform::GetErrorInfo(0, info.Put()) == Platform::S_OK && info) {
        Bstr description;
        if (info->GetDescription(&description) == Platform::S_OK && !description.Empty()) return ToQString(description);
    }
    return QString::fromStdString(Platform::EventLog::SystemMessageText(hr));
}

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
    // The button follows the selection, so clearing it by a click on empty space disables OK
    // again.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { ok_->setEnabled(!list_->selectedItems().isEmpty()); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    auto* selectAll = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_A), this);
    connect(selectAll, &QShortcut::activated, this, [this] { SelectAll(); });

    const Platform::HRESULT hr = directory.Candidates(taken, offered_);
    for (std::size_t i = 0; i < offered_.size(); ++i) {
        auto* item = new QTreeWidgetItem(list_, {ToQString(offered_[i].displayName), ToQString(offered_[i].number)});
        item->setIcon(0, UserIcon(this));
        // The row keeps its index into offered_, not its position: row order and vector order need
        // not agree, and Chosen relies on offered_ staying unchanged from here on.
        item->setData(0, Qt::UserRole, static_cast<int>(i));
    }
    // Every column as wide as its texts and header; the last takes the rest.
    list_->header()->setStretchLastSection(true);
    list_->resizeColumnToContents(0);
    if (Platform::FAILED(hr))
        Platform::Ui::Prompter().ShowMessage(this, ToolkitFailureText(hr), MessageCaption(), Platform::Ui::MessageIcon::Stop);
}

// Walks the rows from top to bottom, so the result has the order seen on screen and not the order
// of clicking. With nothing selected it is empty.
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
    // Only plain F1 is handled here; F1 with a modifier goes to QDialog like any other key.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        // The dialog has no topic of its own.
        QWidget* focus = focusWidget();
        // Controls carry their number as object name, so focus on the list, named "287", gives
        // 287. A name that is not a number converts to 0, the same value as for no focus.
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
    // exec returns null when the menu is dismissed, which never equals the action, so the
    // selection then stays as it was.
    if (menu.exec(event->globalPos()) == all) SelectAll();
}

} // namespace KELvo::FlowStep
