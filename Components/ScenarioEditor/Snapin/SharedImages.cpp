#include "Components/ScenarioEditor/Snapin/SharedImages.h"

#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Platform/Ui/ImageHandles.h"

#include <QPainter>

#include <memory>

namespace KELvo::ScenarioEditor {

namespace {

std::unique_ptr<CSharedImageLists> g_lists;
int g_attaches = 0;

// A picture sized to its list; pure green is the mask colour of every picture.
QImage Fitted(const QImage& image, int size)
{
    if (image.isNull()) return image;
    QImage out = image.size() == QSize(size, size) ? image : image.scaled(size, size);
    return out.convertToFormat(QImage::Format_RGB888);
}

} // namespace

std::int32_t CSharedImageLists::Append(const QImage& small, const QImage& large)
{
    if (small.isNull() || large.isNull()) return -1;
    small_.push_back(Fitted(small, 16));
    large_.push_back(Fitted(large, 32));
    return static_cast<std::int32_t>(small_.size() - 1);
}

bool CSharedImageLists::AppendNodeStrip()
{
    const QImage small = Picture(IDB_NODES_SMALL), large = Picture(IDB_NODES_LARGE);
    if (small.isNull() || large.isNull()) return false;
    for (int x = 0; x + 16 <= small.width() && 2 * x + 32 <= large.width(); x += 16)
        Append(small.copy(x, 0, 16, 16), large.copy(2 * x, 0, 32, 32));
    return true;
}

std::int32_t CSharedImageLists::AppendPictures(std::uint32_t small, std::uint32_t large)
{
    return Append(Platform::Ui::ImageOf(small), Platform::Ui::ImageOf(large));
}

std::int32_t CSharedImageLists::AppendDefaultPicture()
{
    // Nothing goes in unless both pictures load.
    return Append(Picture(IDB_ACTION_SMALL), Picture(IDB_ACTION_LARGE));
}

bool CSharedImageLists::AppendReferencePicture(std::uint32_t small, std::uint32_t large)
{
    // A reference shows its type's picture with a shortcut arrow in the lower left corner.
    auto overlay = [](QImage image, int size) {
        if (image.isNull()) return image;
        image = Fitted(image, size);
        QPainter painter(&image);
        painter.fillRect(0, size / 2, size / 2, size / 2, Qt::white);
        painter.setPen(Qt::black);
        painter.drawRect(0, size / 2, size / 2 - 1, size / 2 - 1);
        painter.drawLine(2, size - 3, size / 2 - 3, size / 2 + 2);
        return image;
    };
    return Append(overlay(Platform::Ui::ImageOf(small), 16), overlay(Platform::Ui::ImageOf(large), 32)) >= 0;
}

CSharedImageLists* SharedImages() { return g_lists.get(); }

int AttachSharedImages()
{
    if (g_attaches++ == 0) {
        g_lists = std::make_unique<CSharedImageLists>();
        SetCatalogueImages(g_lists.get());
    }
    return g_attaches;
}

int DetachSharedImages()
{
    if (g_attaches > 0 && --g_attaches == 0) {
        SetCatalogueImages(nullptr);
        g_lists.reset();
    }
    return g_attaches;
}

} // namespace KELvo::ScenarioEditor
