/*
 * Fetches window texts by number from this module's string table, and converts the twips of the
 * form layouts to pixels when placing controls and sizing windows.
 */
#include "Components/DesktopTools/SettingsExplorer/ExplorerText.h"

#include "Components/DesktopTools/SettingsExplorer/ExplorerStrings.h"
#include "Platform/Ui/UiTexts.h"
#include "Platform/Ui/ToolSettings.h"

#include <QWidget>

namespace KELvo::SettingsExplorer {

using Platform::Ui::TwipsToPixels;

QString Text(unsigned id) { return Platform::Ui::ModuleText(Platform::EventLog::ThisModule(), id); }

QString AppTitle() { return Text(IDS_APP_TITLE); }

void Place(QWidget* control, int left, int top, int width, int height)
{
    // One negative measure is enough to ignore both: the control then takes its preferred size,
    // and only its position is converted.
    if (width < 0 || height < 0) control->adjustSize();
    control->move(TwipsToPixels(left), TwipsToPixels(top));
    if (width >= 0 && height >= 0) control->resize(TwipsToPixels(width), TwipsToPixels(height));
}

void SizeClient(QWidget* window, int width, int height)
{
    window->resize(TwipsToPixels(width), TwipsToPixels(height));
}

} // namespace KELvo::SettingsExplorer
