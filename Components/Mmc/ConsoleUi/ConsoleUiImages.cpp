#include "Components/Mmc/ConsoleUi/ConsoleUiImages.h"

#include <QImage>

// The resources of a static library are registered by hand, once, outside any namespace.
static void InitConsoleUiImages() { Q_INIT_RESOURCE(ConsoleUiImages); }

namespace KELvo::ConsoleUi {

std::vector<QPixmap> ImageStrip(const QString& path, int width)
{
    static const bool registered = (InitConsoleUiImages(), true);
    (void)registered;
    std::vector<QPixmap> images;
    const QImage strip(path);
    if (strip.isNull() || width <= 0) return images;
    for (int x = 0; x + width <= strip.width(); x += width)
        images.push_back(QPixmap::fromImage(strip.copy(x, 0, width, strip.height())));
    return images;
}

} // namespace KELvo::ConsoleUi
