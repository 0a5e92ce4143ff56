/*
 * Asks whether to take up a configuration change. Yes calls CMainWindow::AcceptNotification and
 * then closes the prompt; No and the title bar's close button just close it, leaving the main
 * window untouched.
 */
#include "Components/DesktopTools/SettingsExplorer/RefreshPrompt.h"

#include "Components/DesktopTools/SettingsExplorer/ExplorerStrings.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerText.h"
#include "Components/DesktopTools/SettingsExplorer/MainWindow.h"
#include "Platform/Ui/ToolSettings.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace KELvo::SettingsExplorer {

CRefreshPrompt::CRefreshPrompt(CMainWindow* main)
    : QWidget(main, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmRefresh"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Text(IDS_CHANGE_NOTIFICATION));
    setWindowIcon(QIcon(QStringLiteral(":/SettingsExplorer/icon.png")));
    SizeClient(this, 3500, 1380);
    // This freezes the size SizeClient has just set, so it must come after it.
    setFixedSize(size());
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Picture1"));
    // The picture is made as large as its label, 480 twips: a third of an inch, or 32 pixels at 96
    // dots per inch.
    const int side = Platform::Ui::TwipsToPixels(480);
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(side, side));
    Place(picture, 180, 180, 480, 480);
    Place(new QLabel(Text(IDS_CONFIG_CHANGED), this), 840, 180, 2535, 255);
    Place(new QLabel(Text(IDS_ASK_REFRESH), this), 840, 420, 2535, 255);
    cmdYes = MakeControl<QPushButton>(this, "cmdYes", Text(IDS_YES), 540, 840, 1095, 360);
    cmdYes->setDefault(true);
    cmdNo = MakeControl<QPushButton>(this, "cmdNo", Text(IDS_NO), 1740, 840, 1095, 360);
    setTabOrder(cmdYes, cmdNo);
    connect(cmdYes, &QPushButton::clicked, this, [this, main] {
        // The prompt is a child of the main window, so the captured pointer is valid for as long
        // as the button exists.
        main->AcceptNotification();
        close();
    });
    connect(cmdNo, &QPushButton::clicked, this, &QWidget::close);
}

} // namespace KELvo::SettingsExplorer
