/*
 * Loads the image strips from the Qt resources and cuts single pictures out of them.
 */
#include "Components/Mmc/QueueConsole/ConsoleImages.h"

#include <QBitmap>
#include <QColor>

// Stays outside the namespace because Q_INIT_RESOURCE declares a global function.
static void InitQueueConsoleImages() { Q_INIT_RESOURCE(QueueConsoleImages); }

namespace KELvo::QueueConsole {

QImage ConsoleImageStrip(int size)
{
    // Registers the resources once, before the first load needs them.
    static const bool registered = (InitQueueConsoleImages(), true);
    (void)registered;
    if (size == 16) return QImage(QStringLiteral(":/QueueConsole/QueueConsole16.png"));
    if (size == 32) return QImage(QStringLiteral(":/QueueConsole/QueueConsole32.png"));
    return {};
}

QPixmap ConsoleImage(int index, int size)
{
    const QImage strip = ConsoleImageStrip(size);
    // In a strip 192 pixels wide at size 16, index 11 ends at 192 and fits; index 12 would end at
    // 208.
    if (strip.isNull() || index < 0 || (index + 1) * size > strip.width()) return {};
    QPixmap image = QPixmap::fromImage(strip.copy(index * size, 0, size, size));
    image.setMask(image.createMaskFromColor(QColor(QRgb(0xFF000000u | kImageMask)), Qt::MaskInColor));
    return image;
}

} // namespace KELvo::QueueConsole
