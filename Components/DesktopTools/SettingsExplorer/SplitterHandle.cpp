#include "Components/DesktopTools/SettingsExplorer/SplitterHandle.h"

#include "Platform/Ui/ToolSettings.h"

#include <QMouseEvent>

namespace KELvo::SettingsExplorer {

CSplitterHandle::CSplitterHandle(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("imgSplitter"));
    setCursor(Qt::SizeHorCursor);
    // Moves are wanted only while a button is down, which is Qt's default.
}

void CSplitterHandle::mousePressEvent(QMouseEvent*)
{
    if (onDown) onDown();
}

void CSplitterHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (onMove) onMove(Platform::Ui::PixelsToTwips(static_cast<int>(event->position().x())));
}

void CSplitterHandle::mouseReleaseEvent(QMouseEvent*)
{
    if (onUp) onUp();
}

} // namespace KELvo::SettingsExplorer
