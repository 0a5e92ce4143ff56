// A list's small images cut from a strip: the mask colour (given, or the top-left pixel's)
// made transparent, the height cut or padded, a partial last image and a missing strip.
#include "Components/Mmc/ConsoleUi/ConsoleUiImages.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using KELvo::ConsoleUi::CreateSmallImageList;

constexpr QRgb kMagenta = 0xFFFF00FF;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlue = 0xFF0000FF;

// Two 4-by-3 images and two columns left over: the first image's top-left pixel magenta, the
// rest of the first red, the second blue with one magenta pixel in its middle.
QString WriteStrip(const QTemporaryDir& dir)
{
    QImage strip(10, 3, QImage::Format_ARGB32);
    strip.fill(kRed);
    for (int x = 4; x < 10; ++x)
        for (int y = 0; y < 3; ++y) strip.setPixel(x, y, kBlue);
    strip.setPixel(0, 0, kMagenta);
    strip.setPixel(5, 1, kMagenta);
    const QString path = QDir(dir.path()).filePath("strip.png");
    EXPECT_TRUE(strip.save(path));
    return path;
}

bool Transparent(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) == 0; }

TEST(SmallImageList, MaskColourIsTransparentAndTheHeightIsCutOrPadded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = WriteStrip(dir);

    struct Case {
        const char* name;
        std::optional<QRgb> mask;
        int height;
        bool magentaClear; // the magenta pixels transparent
        bool redClear;     // the first image's red pixels transparent
    };
    const Case cases[] = {
        {"default: the top-left pixel's colour", std::nullopt, 3, true, false},
        {"the given colour", kRed, 3, false, true},
        {"a colour the strip lacks", 0xFF00FF00, 3, false, false},
        {"taller than the strip", std::nullopt, 5, true, false},
        {"lower than the strip", std::nullopt, 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QPixmap> images = CreateSmallImageList(path, c.mask, 4, c.height);
        ASSERT_EQ(images.size(), 2u); // the two columns left over make no image
        const QImage first = images[0].toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage second = images[1].toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(first.size(), QSize(4, c.height));
        ASSERT_EQ(second.size(), QSize(4, c.height));
        EXPECT_EQ(Transparent(first, 0, 0), c.magentaClear);
        EXPECT_EQ(Transparent(second, 1, 1), c.magentaClear);
        EXPECT_EQ(Transparent(first, 1, 1), c.redClear);
        if (!c.redClear) EXPECT_EQ(first.pixel(1, 1), kRed);
        EXPECT_EQ(second.pixel(2, 1), kBlue);
        for (int y = 3; y < c.height; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_TRUE(Transparent(first, x, y)) << x << "," << y;
    }
}

TEST(SmallImageList, MissingStripOrNoSizeGivesNoImages)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(CreateSmallImageList(QDir(dir.path()).filePath("none.png"), std::nullopt, 16, 16).empty());
    const QString path = WriteStrip(dir);
    EXPECT_TRUE(CreateSmallImageList(path, std::nullopt, 0, 3).empty());
    EXPECT_TRUE(CreateSmallImageList(path, std::nullopt, 4, 0).empty());
    EXPECT_TRUE(CreateSmallImageList(path, std::nullopt, 11, 3).empty());
}

} // namespace
