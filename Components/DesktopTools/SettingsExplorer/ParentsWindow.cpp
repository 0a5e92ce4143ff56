/*
 * Shows a list of object identifiers and opens the selected one through CMainWindow::ShowObject.
 * The constructor leaves the list empty, and the rows arrive afterwards through AddListItem.
 */
#include "Components/DesktopTools/SettingsExplorer/ParentsWindow.h"

#include "Components/DesktopTools/SettingsExplorer/ExplorerStrings.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerText.h"
#include "Components/DesktopTools/SettingsExplorer/MainWindow.h"

#include <QListWidget>
#include <QPushButton>

namespace KELvo::SettingsExplorer {

CParentsWindow::CParentsWindow(CMainWindow* main) : QWidget(main, Qt::Window)
{
    setObjectName(QStringLiteral("frmParents"));
    // The window frees itself when closed, so whoever fills it must not keep the pointer past
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Text(IDS_PARENTS));
    SizeClient(this, 4215, 3390);
    cmdClose = MakeControl<QPushButton>(this, "cmdClose", Text(IDS_CLOSE_KEY), 2760, 2880, 1335, 375);
    cmdClose->setDefault(true);
    lstOut = new QListWidget(this);
    lstOut->setObjectName(QStringLiteral("lstOut"));
    lstOut->setSelectionMode(QAbstractItemView::SingleSelection);
    Place(lstOut, 120, 120, 3975, 2595);
    cmdViewObjects = MakeControl<QPushButton>(this, "cmdViewObjects", Text(IDS_VIEW_OBJECTS), 1260, 2880, 1335, 375);
    setTabOrder(cmdClose, lstOut);
    setTabOrder(lstOut, cmdViewObjects);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    connect(cmdViewObjects, &QPushButton::clicked, this, [this, main] {
        const QListWidgetItem* row = lstOut->currentItem();
        // A row can be current without being selected, so both are checked; with no selected row
        // the button does nothing.
        if (row && row->isSelected()) main->ShowObject(row->text());
    });
}

// Rows stay in the order of the calls, and an identifier added twice is listed twice.
void CParentsWindow::AddListItem(const QString& strID) { lstOut->addItem(strID); }

} // namespace KELvo::SettingsExplorer
