// A bitmap image representation of a decoded image, and its JPEG form (libturbojpeg, baseline, 4:2:0,
// the default quality when no properties are given). Thread-safe; no shared state.
#pragma once

#include <optional>

#include "platform/Foundation/Bytes.hpp"
#include "platform/ImageIO/CGImage.hpp"

namespace quillcast::platform {

class NSBitmapImageRep {
  public:
    // The quality used when the caller gives none, from 1 to 100.
    static constexpr int defaultJPEGQuality = 75;

    struct JPEGProperties {
        std::optional<int> quality;  // 1 to 100; none: defaultJPEGQuality
    };

    explicit NSBitmapImageRep(CGImage image) : image_(std::move(image)) {}

    const CGImage& image() const { return image_; }
    std::size_t pixelsWide() const { return image_.width; }
    std::size_t pixelsHigh() const { return image_.height; }

    // The JPEG file bytes; nothing for an empty image, one whose pixel buffer does not match its size,
    // a quality outside 1 to 100, or a failed encode.
    std::optional<Bytes> representationJPEG(const JPEGProperties& properties = {}) const;

  private:
    CGImage image_;
};

}  // namespace quillcast::platform
