// frmParents: the identifiers of the objects that referred to an object when it was
// opened; View Objects shows the selected one as the tree's only root.
#pragma once
#include <QWidget>

class QListWidget;
class QPushButton;

namespace KELvo::SettingsExplorer {

class CMainWindow;

class CParentsWindow : public QWidget {
public:
    explicit CParentsWindow(CMainWindow* main);
    void AddListItem(const QString& strID);

    QPushButton* cmdClose;
    QListWidget* lstOut;
    QPushButton* cmdViewObjects;
};

} // namespace KELvo::SettingsExplorer
