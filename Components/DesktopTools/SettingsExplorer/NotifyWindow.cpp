/*
 * Builds a window with three lists of object identifiers, copied from the change lists passed to
 * the constructor. A click in one of the lists stores that row's text in the shared field current,
 * and the view button passes it to CMainWindow::ShowObject. The lists select independently of each
 * other, so current, not a list's selection, decides which object is opened.
 */
#include "Components/DesktopTools/SettingsExplorer/NotifyWindow.h"

#include "Components/DesktopTools/SettingsExplorer/ExplorerStrings.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerText.h"
#include "Components/DesktopTools/SettingsExplorer/MainWindow.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace KELvo::SettingsExplorer {

namespace {

QListWidget* MakeList(QWidget* owner, const char* name, const std::vector<std::u16string>& ids, int top)
{
    auto* list = new QListWidget(owner);
    list->setObjectName(QString::fromLatin1(name));
    for (const auto& id : ids)
        list->addItem(QString::fromStdU16String(id));
    // The tops passed in must leave room for this height: a list at 360 ends at 1590, 90 above the
    // next label at 1680.
    Place(list, 120, top, 3795, 1230);
    return list;
}

} // namespace

CNotifyWindow::CNotifyWindow(CMainWindow* main, const ChangeLists& last) : QWidget(main, Qt::Window)
{
    setObjectName(QStringLiteral("frmNotify"));
    // Closing destroys the window, so a pointer to it must not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Text(IDS_CHANGED_OBJECTS));
    SizeClient(this, 4035, 5445);
    lstCreated = MakeList(this, "lstCreated", last.created, 360);
    lstChanged = MakeList(this, "lstChanged", last.changed, 1920);
    lstDeleted = MakeList(this, "lstDeleted", last.deleted, 3480);
    Place(new QLabel(Text(IDS_CREATED), this), 120, 120);
    Place(new QLabel(Text(IDS_CHANGED), this), 120, 1680);
    Place(new QLabel(Text(IDS_DELETED), this), 120, 3240);
    cmdViewObject = MakeControl<QPushButton>(this, "cmdViewObject", Text(IDS_VIEW_OBJECT), 1080, 4920, 1335, 375);
    cmdClose = MakeControl<QPushButton>(this, "cmdClose", Text(IDS_CLOSE_KEY), 2580, 4920, 1335, 375);
    cmdClose->setDefault(true);
    setTabOrder(lstCreated, lstChanged);
    setTabOrder(lstChanged, lstDeleted);
    setTabOrder(lstDeleted, cmdViewObject);
    setTabOrder(cmdViewObject, cmdClose);
    for (QListWidget* list : {lstCreated, lstChanged, lstDeleted})
        connect(list, &QListWidget::itemClicked, this, [this](QListWidgetItem* row) { current = row->text(); });
    connect(cmdViewObject, &QPushButton::clicked, this, [this, main] {
        // Until the first click current is empty and the button does nothing.
        if (!current.isEmpty()) main->ShowObject(current);
    });
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
}

} // namespace KELvo::SettingsExplorer
