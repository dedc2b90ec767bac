/*
 * Checks the image and quality, then compresses the pixels with libturbojpeg and copies the result
 * into Bytes, so no library memory leaves the function.
 */
#include "platform/AppKit/NSBitmapImageRep.hpp"

#include <turbojpeg.h>

#include <climits>

namespace quillcast::platform {

std::optional<Bytes> NSBitmapImageRep::representationJPEG(const JPEGProperties& properties) const {
    const int quality = properties.quality.value_or(defaultJPEGQuality);
    if (quality < 1 || quality > 100) return std::nullopt;
    const CGImage& image = image_;
    // Dividing INT_MAX avoids overflow in the test itself, and the limits keep the int casts below
    // in range. The pixel count must match because the encoder reads whole rows without knowing
    // the buffer's length.
    if (image.width == 0 || image.height == 0 || image.width > INT_MAX / CGImage::bytesPerPixel ||
        image.height > INT_MAX || image.pixels.size() != image.bytesPerRow() * image.height)
        return std::nullopt;
    tjhandle handle = tjInitCompress();
    if (!handle) return std::nullopt;
    // Starting from null lets the library allocate the output, which is why tjFree must release
    // it, after the copy.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(handle, image.pixels.data(), static_cast<int>(image.width),
                                   static_cast<int>(image.bytesPerRow()), static_cast<int>(image.height),
                                   TJPF_RGB, &buffer, &size, TJSAMP_420, quality, 0);
    std::optional<Bytes> out;
    if (status == 0 && buffer) out = Bytes(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(handle);
    return out;
}

}  // namespace quillcast::platform
