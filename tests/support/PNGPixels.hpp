// Reads a PNG file back through cairo's own decoder, for tests that look at the pixels a drawing
// produced. Rows are counted from the top, as in the file.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace quillcast::testing {

class PNGPixels {
  public:
    struct Pixel {
        std::uint8_t alpha, red, green, blue;  // premultiplied
    };

    explicit PNGPixels(const std::string& path)
        : surface_(cairo_image_surface_create_from_png(path.c_str())) {
        cairo_surface_flush(surface_);
    }
    ~PNGPixels() { cairo_surface_destroy(surface_); }
    PNGPixels(const PNGPixels&) = delete;
    PNGPixels& operator=(const PNGPixels&) = delete;

    bool isValid() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface_); }
    int height() const { return cairo_image_surface_get_height(surface_); }

    // REQUIRES: a valid image and a pixel inside it.
    Pixel at(int column, int row) const {
        const unsigned char* data = cairo_image_surface_get_data(surface_);
        const int stride = cairo_image_surface_get_stride(surface_);
        std::uint32_t argb;
        std::memcpy(&argb, data + row * stride + column * 4, 4);
        return {static_cast<std::uint8_t>(argb >> 24), static_cast<std::uint8_t>(argb >> 16),
                static_cast<std::uint8_t>(argb >> 8), static_cast<std::uint8_t>(argb)};
    }
    // The pixel holding the point (x, y) of a drawing with y upward, drawn `scale` pixels per unit.
    Pixel atPoint(double x, double y, double scale = 1) const {
        return at(static_cast<int>(x * scale), static_cast<int>(height() - y * scale));
    }

  private:
    cairo_surface_t* surface_;
};

}  // namespace quillcast::testing
