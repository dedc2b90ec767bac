// An image source over a file's or a buffer's bytes, and thumbnails made from it: JPEG (libturbojpeg)
// and PNG (libpng). A source holds one image (index 0). Thumbnails are made from the full image; the
// longer side of a thumbnail is at most the maximum pixel size, its aspect ratio kept, and an image
// already small enough keeps its size (never enlarged). JPEG pictures are decoded at the largest
// reduced scale the codec offers that still covers the thumbnail, then area-averaged down.
//
// Outside bytes are never trusted: a file larger than `maxFileSize`, an image whose decoded form would
// exceed `maxDecodedPixels`, a JPEG declaring more than `maxSourcePixels` or more blocks than its
// bytes can hold (checked before any pixel buffer is made), a truncated or corrupt picture (a codec warning included) and any other
// format give nothing, never a crash or a partial picture. Thread-safe; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/URL.hpp"
#include "platform/ImageIO/CGImage.hpp"

namespace quillcast::platform {

class CGImageSource {
  public:
    enum class Type { jpeg, png };

    static constexpr std::size_t maxFileSize = 256u << 20;
    // 8K by 5K and then some; at a reduced JPEG scale the bound applies to the reduced size.
    static constexpr std::uint64_t maxDecodedPixels = 48'000'000;
    // The largest picture a JPEG may declare, whatever the scale it is decoded at (40,000 x 25,000).
    static constexpr std::uint64_t maxSourcePixels = 1'000'000'000;

    struct ThumbnailOptions {
        // Decode the full image even when the file carries a small preview of its own. Thumbnails are
        // always made from the full image here; the option is kept for callers that say so.
        bool createThumbnailFromImageAlways = false;
        // The longest side of the thumbnail, in pixels; none keeps the image's own size.
        std::optional<std::size_t> maxPixelSize;
    };

    // Reads a file URL's regular file (no symbolic link as its last component). Nothing when it cannot
    // be read, is too large, or holds neither a JPEG nor a PNG signature.
    static std::optional<CGImageSource> create(const URL& url);
    // Nothing unless the bytes start with a JPEG or PNG signature.
    static std::optional<CGImageSource> create(Bytes data);

    Type type() const { return type_; }
    // The number of images: 1.
    std::size_t count() const { return 1; }
    // The thumbnail of the image at `index`; nothing for another index, a maximum of 0, or a picture
    // that does not decode.
    std::optional<CGImage> createThumbnailAtIndex(std::size_t index, const ThumbnailOptions& options) const;

  private:
    CGImageSource(Type type, Bytes data) : type_(type), data_(std::move(data)) {}

    Type type_;
    Bytes data_;
};

// The size an image of `width` x `height` takes as a thumbnail of at most `maxPixelSize` on its longer
// side: scaled in proportion and rounded, at least 1 x 1; unchanged when it already fits.
std::pair<std::size_t, std::size_t> thumbnailSize(std::size_t width, std::size_t height,
                                                  std::size_t maxPixelSize);

// Area-averages `image` to `width` x `height` (each at most the image's own).
CGImage scaledDown(const CGImage& image, std::size_t width, std::size_t height);

}  // namespace quillcast::platform
