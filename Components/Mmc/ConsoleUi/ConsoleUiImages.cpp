#include "Components/Mmc/ConsoleUi/ConsoleUiImages.h"

#include <QImage>

#include <algorithm>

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

std::vector<QPixmap> CreateSmallImageList(const QString& path, std::optional<QRgb> mask, int width, int height)
{
    static const bool registered = (InitConsoleUiImages(), true);
    (void)registered;
    std::vector<QPixmap> images;
    const QImage strip = QImage(path).convertToFormat(QImage::Format_ARGB32);
    if (strip.isNull() || width <= 0 || height <= 0) return images;
    const QRgb key = (mask ? *mask : strip.pixel(0, 0)) | 0xFF000000u;
    for (int x = 0; x + width <= strip.width(); x += width) {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        for (int y = 0; y < std::min(height, strip.height()); ++y)
            for (int i = 0; i < width; ++i) {
                const QRgb pixel = strip.pixel(x + i, y);
                if ((pixel | 0xFF000000u) != key) image.setPixel(i, y, pixel);
            }
        images.push_back(QPixmap::fromImage(image));
    }
    return images;
}

} // namespace KELvo::ConsoleUi
