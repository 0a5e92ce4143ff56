// frmNotify: the identifiers of the last accepted commit notification, as they were when it
// was opened; View Object shows the one clicked last as the tree's only root.
#pragma once
#include "Components/DesktopTools/SettingsExplorer/ExplorerSession.h"

#include <QWidget>

class QListWidget;
class QPushButton;

namespace KELvo::SettingsExplorer {

class CMainWindow;

class CNotifyWindow : public QWidget {
public:
    CNotifyWindow(CMainWindow* main, const ChangeLists& last);

    QListWidget* lstCreated;
    QListWidget* lstChanged;
    QListWidget* lstDeleted;
    QPushButton* cmdViewObject;
    QPushButton* cmdClose;
    QString current; // the identifier clicked last
};

} // namespace KELvo::SettingsExplorer
