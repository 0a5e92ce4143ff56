// The library's pictures: strips of equal-width images in its resources.
#pragma once
#include <QPixmap>
#include <QRgb>
#include <QString>

#include <optional>
#include <vector>

namespace KELvo::ConsoleUi {

// The images of the strip at path, each width pixels wide; none when it cannot be read.
std::vector<QPixmap> ImageStrip(const QString& path, int width);

// A list's small images: the strip at path cut into images of width by height pixels (a
// taller strip is cut to the height, a shorter one left transparent below), every pixel of
// the mask colour made transparent; without a mask colour that of the strip's top-left pixel.
// A strip that cannot be read gives an empty list, as the lists then show rows without images.
std::vector<QPixmap> CreateSmallImageList(const QString& path, std::optional<QRgb> mask, int width, int height);

} // namespace KELvo::ConsoleUi
