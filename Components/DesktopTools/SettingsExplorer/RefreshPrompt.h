// frmRefresh: "Configuration has been changed." with Yes (a new session and the views
// rebuilt) and No. Each commit notification opens one.
#pragma once
#include <QWidget>

class QPushButton;

namespace KELvo::SettingsExplorer {

class CMainWindow;

class CRefreshPrompt : public QWidget {
public:
    explicit CRefreshPrompt(CMainWindow* main);

    QPushButton* cmdYes;
    QPushButton* cmdNo;
};

} // namespace KELvo::SettingsExplorer
