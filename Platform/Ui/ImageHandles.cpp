/*
 * Keeps a process-wide table from number to image, with one mutex held around each lookup or
 * change.
 */
#include "Platform/Ui/ImageHandles.h"

#include <map>
#include <mutex>

namespace Platform::Ui {

namespace {

struct Table {
    std::mutex lock;
    std::map<ImageHandle, QImage> images;
    ImageHandle next = 1;
};

Table& Images()
{
    static Table table;
    return table;
}

} // namespace

ImageHandle CreateImageHandle(const QImage& image)
{
    Table& t = Images();
    std::lock_guard guard(t.lock);
    const ImageHandle handle = t.next++;
    // After the largest 32-bit value the counter wraps to 0, which means no image, so it is
    // skipped.
    if (t.next == 0) t.next = 1;
    t.images.emplace(handle, image);
    return handle;
}

QImage ImageOf(ImageHandle handle)
{
    Table& t = Images();
    std::lock_guard guard(t.lock);
    auto it = t.images.find(handle);
    // Returns a QImage by value, which stays usable after the handle is destroyed.
    return it == t.images.end() ? QImage() : it->second;
}

void DestroyImageHandle(ImageHandle handle)
{
    if (handle == 0) return;
    Table& t = Images();
    std::lock_guard guard(t.lock);
    t.images.erase(handle);
}

} // namespace Platform::Ui
