/*
 * Keeps a long-lived owner object apart from a window that deletes itself when closed. The owner's
 * QPointer turns null at that moment, so its methods test window_ first and Create can build a new
 * window. A chosen entry carries its scope item handle back to the owner, which has the console
 * select it.
 */
#include "Components/ScenarioEditor/Snapin/ErrorLookupDlg.h"

#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditorStrings.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/Prompter.h"

#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>

namespace KELvo::ScenarioEditor {

CErrorLookupDlg::~CErrorLookupDlg() { delete window_.data(); }

void CErrorLookupDlg::Create(QWidget* parent)
{
    if (window_) return;
    window_ = new CErrorLookupWindow(this, parent);
    // With the 420 by 260 window, a parent at (100, 100) of 1000 by 800 gives (599, 499) - (209,
    // 129) = (390, 370) as the top left corner.
    if (parent) window_->move(parent->geometry().center() - window_->rect().center());
    window_->show();
}

void CErrorLookupDlg::Clear()
{
    if (window_) window_->List()->clear();
}

void CErrorLookupDlg::AddEntry(const QString& text, HSCOPEITEM item)
{
    if (!window_) return;
    auto* entry = new QListWidgetItem(text);
    // The handle travels with the entry because sorting moves rows about.
    entry->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(item));
    window_->List()->addItem(entry);
}

QDialog* CErrorLookupDlg::Window() const { return window_.data(); }

QListWidget* CErrorLookupDlg::List() const { return window_ ? window_->List() : nullptr; }

void CErrorLookupDlg::Select(HSCOPEITEM item)
{
    // An item that went is passed on as it is; the console's answer is not looked at.
    if (owner_ && owner_->Console()) owner_->Console()->SelectScopeItem(item);
    // Comes last, so this window ends up active even if the selection activated the console.
    if (window_) window_->activateWindow();
}

CErrorLookupWindow::CErrorLookupWindow(CErrorLookupDlg* owner, QWidget* parent) : QDialog(parent), owner_(owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setObjectName(QString::number(IDD_ERROR_LOOKUP));
    setWindowTitle(UiText(IDS_ERROR_LOOKUP_TITLE));
    auto* layout = new QVBoxLayout(this);
    // Only the Russian window says what a click does.
    namespace Log = Platform::EventLog;
    if (Log::ModuleLanguage(Log::ThisModule()) == Log::LANG_RUSSIAN) layout->addWidget(new QLabel(UiText(IDS_ERROR_LOOKUP_HINT), this));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("216"));
    list_->setSortingEnabled(true);
    layout->addWidget(list_, 1);
    layout->addWidget(new QLabel(UiText(IDS_ERROR_LOOKUP_CLOSE), this));
    // Keyboard moves count too; current is null when the list is emptied.
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        if (current) owner_->Select(static_cast<HSCOPEITEM>(current->data(Qt::UserRole).toLongLong()));
    });
    resize(420, 260);
}

void CErrorLookupWindow::done(int result)
{
    // Hides the window first, so the close below does not lead back into reject.
    QDialog::done(result);
    close();
}

bool CErrorLookupWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WhatsThis || event->type() == QEvent::HelpRequest) {
        const QString path = QString::fromStdU16String(HelpPath(IDD_ERROR_LOOKUP, 0));
        if (!Prompter().OpenHelpTopic(this, path))
            Prompter().ShowMessage(nullptr, path, QStringLiteral("HTML Help: Can't open help topic"),
                                   MessageIcon::Information);
        return true;
    }
    return QDialog::event(event);
}

} // namespace KELvo::ScenarioEditor
