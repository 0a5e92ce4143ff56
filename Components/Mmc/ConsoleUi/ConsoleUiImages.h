// The library's pictures: strips of equal-width images in its resources.
#pragma once
#include <QPixmap>
#include <QString>

#include <vector>

namespace KELvo::ConsoleUi {

// The images of the strip at path, each width pixels wide; none when it cannot be read.
std::vector<QPixmap> ImageStrip(const QString& path, int width);

} // namespace KELvo::ConsoleUi
