// A decoded bitmap as the image code hands it around: 8-bit sRGB, three bytes a pixel (red, green,
// blue), rows top to bottom with no padding. Alpha is composited onto black when the image is read.
// A plain value; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillcast::platform {

struct CGImage {
    static constexpr std::size_t bytesPerPixel = 3;

    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * bytesPerPixel

    std::size_t bytesPerRow() const { return width * bytesPerPixel; }
};

}  // namespace quillcast::platform
