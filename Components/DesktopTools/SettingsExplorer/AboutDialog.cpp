/*
 * Lays out the about box at fixed positions in twips: the picture on the left, the name and
 * description to its right and the close button below them.
 */
#include "Components/DesktopTools/SettingsExplorer/AboutDialog.h"

#include "Components/DesktopTools/SettingsExplorer/ExplorerStrings.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerText.h"
#include "Platform/Ui/ToolSettings.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace KELvo::SettingsExplorer {

CAboutDialog::CAboutDialog(QWidget* owner) : CFixedDialog(owner, 5190, 1770, true)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(Text(IDS_ABOUT_TITLE));
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    // The picture is 100 x 100 pixels of the form's own scale: 1500 twips.
    image->setPixmap(QPixmap(QStringLiteral(":/SettingsExplorer/icon.png"))
                         .scaled(Platform::Ui::TwipsToPixels(1500), Platform::Ui::TwipsToPixels(1500),
                                 Qt::KeepAspectRatio, Qt::SmoothTransformation));
    Place(image, 120, 120, 1500, 1500);
    auto* name = new QLabel(Text(IDS_ABOUT_NAME), this);
    // The numbers are left, top, width and height. The texts start at 1800, clear of the picture's
    // right edge at 120 + 1500 = 1620, and end at 1800 + 3375 = 5175, within the form's width of
    // 5190.
    Place(name, 1800, 240, 3375, 255);
    auto* line = new QLabel(Text(IDS_ABOUT_TEXT), this);
    line->setWordWrap(true);
    Place(line, 1800, 600, 3375, 500);
    cmdClose = MakeControl<QPushButton>(this, "cmdClose", Text(IDS_CLOSE), 2520, 1200, 1335, 375);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject);
}

} // namespace KELvo::SettingsExplorer
