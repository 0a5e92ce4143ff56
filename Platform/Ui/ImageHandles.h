// Image handles: the 32-bit numbers that stand for bitmaps where an interface hands a
// picture out by handle. The owner creates and destroys a handle; anyone holding the
// number reads the image while it lives. Handles are never 0 and not reused while the
// process runs, so a stale number finds nothing rather than another picture.
#pragma once
#include <QImage>

#include <cstdint>

namespace Platform::Ui {

using ImageHandle = std::uint32_t;

ImageHandle CreateImageHandle(const QImage& image);
// The image, or a null image for 0 and for handles that are gone.
QImage ImageOf(ImageHandle handle);
void DestroyImageHandle(ImageHandle handle);

// One owned handle, destroyed with the object.
class COwnedImage {
public:
    COwnedImage() = default;
    explicit COwnedImage(const QImage& image) : handle_(image.isNull() ? 0 : CreateImageHandle(image)) {}
    ~COwnedImage() { DestroyImageHandle(handle_); }
    COwnedImage(COwnedImage&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }
    COwnedImage& operator=(COwnedImage&& other) noexcept
    {
        if (this != &other) {
            DestroyImageHandle(handle_);
            handle_ = other.handle_;
            other.handle_ = 0;
        }
        return *this;
    }
    ImageHandle Handle() const { return handle_; }

private:
    ImageHandle handle_ = 0;
};

} // namespace Platform::Ui
