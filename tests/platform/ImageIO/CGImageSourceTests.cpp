// Thumbnails from JPEG and PNG pictures and the JPEG encoder: sizes in proportion and never enlarged,
// the averaged pixels, transparency onto black, and refusals of what does not decode. Pictures are made
// here (cairo writes the PNGs, the encoder under test the JPEGs) and read back with the codec's own
// header reader.
#include <cairo.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "platform/AppKit/NSBitmapImageRep.hpp"
#include "platform/ImageIO/CGImageSource.hpp"
#include "tests/support/TemporaryDirectory.hpp"

// The largest single allocation made through operator new while `watchingAllocations` is set: a
// picture that cannot hold its pixels must be refused before its buffer is made.
namespace {
std::atomic<bool> watchingAllocations{false};
std::atomic<std::size_t> largestAllocation{0};
}  // namespace

void* operator new(std::size_t size) {
    if (watchingAllocations.load(std::memory_order_relaxed)) {
        std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
        while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace quillcast::platform {
namespace {

// A picture whose red runs with x and green with y, so scaling mistakes show.
CGImage gradient(std::size_t width, std::size_t height) {
    CGImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(width * height * 3);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* p = &image.pixels[(y * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            p[2] = 90;
        }
    return image;
}

Bytes jpegOf(const CGImage& image) {
    auto bytes = NSBitmapImageRep(image).representationJPEG();
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(Bytes());
}

struct JPEGHeader {
    int width = 0, height = 0;
};
std::optional<JPEGHeader> readHeader(const Bytes& jpeg) {
    tjhandle handle = tjInitDecompress();
    JPEGHeader header;
    int subsampling = 0, colorspace = 0;
    const int status = tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                                           &header.width, &header.height, &subsampling, &colorspace);
    tjDestroy(handle);
    if (status != 0) return std::nullopt;
    return header;
}

// A PNG written by cairo: opaque red on the left half, fully transparent on the right.
Bytes halfTransparentPNG(const std::string& folder, int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 1, 0, 0, 1);
    cairo_rectangle(cr, 0, 0, width / 2.0, height);
    cairo_fill(cr);
    cairo_destroy(cr);
    const std::string path = folder + "/half.png";
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

CGImageSource::ThumbnailOptions atMost(std::size_t pixels) {
    CGImageSource::ThumbnailOptions options;
    options.createThumbnailFromImageAlways = true;
    options.maxPixelSize = pixels;
    return options;
}

TEST(CGImageSourceTest, ALargeJPEGBecomesAThumbnailInProportion) {
    const auto source = CGImageSource::create(jpegOf(gradient(6000, 4000)));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), CGImageSource::Type::jpeg);
    const auto thumbnail = source->createThumbnailAtIndex(0, atMost(640));
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width, 640u);
    EXPECT_EQ(thumbnail->height, 427u);  // 4000 * 640 / 6000 = 426.7
    // The gradient survives: dark red at the left, bright at the right, green down the picture.
    const auto at = [&](std::size_t x, std::size_t y, int c) {
        return static_cast<int>(thumbnail->pixels[(y * thumbnail->width + x) * 3 + c]);
    };
    EXPECT_LT(at(0, 200, 0), 20);
    EXPECT_GT(at(639, 200, 0), 235);
    EXPECT_LT(at(320, 0, 1), 20);
    EXPECT_GT(at(320, 426, 1), 235);
    EXPECT_NEAR(at(320, 200, 2), 90, 6);

    const auto encoded = NSBitmapImageRep(*thumbnail).representationJPEG();
    ASSERT_TRUE(encoded);
    const auto header = readHeader(*encoded);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 640);
    EXPECT_EQ(header->height, 427);
}

TEST(CGImageSourceTest, ThumbnailSizesFollowTheLongerSideAndNeverEnlarge) {
    struct Case {
        std::size_t width, height, max, wantWidth, wantHeight;
    };
    const Case cases[] = {
        {6000, 4000, 640, 640, 427}, {4000, 6000, 640, 427, 640}, {640, 480, 640, 640, 480},
        {300, 200, 640, 300, 200},   {5000, 1, 640, 640, 1},      {1, 1, 640, 1, 1},
    };
    for (const auto& c : cases) {
        const auto [w, h] = thumbnailSize(c.width, c.height, c.max);
        EXPECT_EQ(w, c.wantWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.wantHeight) << c.width << "x" << c.height;
    }
    // A small picture keeps its size through the whole path.
    const auto source = CGImageSource::create(jpegOf(gradient(300, 200)));
    ASSERT_TRUE(source);
    const auto thumbnail = source->createThumbnailAtIndex(0, atMost(640));
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width, 300u);
    EXPECT_EQ(thumbnail->height, 200u);
}

TEST(CGImageSourceTest, ScalingAveragesEachBlock) {
    CGImage image;
    image.width = 2;
    image.height = 2;
    image.pixels = {0, 0, 0, 255, 255, 255, 100, 0, 0, 0, 100, 0};
    const CGImage one = scaledDown(image, 1, 1);
    ASSERT_EQ(one.pixels.size(), 3u);
    EXPECT_EQ(one.pixels[0], 89);  // (0 + 255 + 100 + 0) / 4, rounded
    EXPECT_EQ(one.pixels[1], 89);
    EXPECT_EQ(one.pixels[2], 64);
}

TEST(CGImageSourceTest, APNGIsReadWithItsTransparencyOnBlack) {
    testing::TemporaryDirectory folder;
    const auto source = CGImageSource::create(halfTransparentPNG(folder.path(), 1280, 800));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), CGImageSource::Type::png);
    const auto thumbnail = source->createThumbnailAtIndex(0, atMost(640));
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width, 640u);
    EXPECT_EQ(thumbnail->height, 400u);
    const std::uint8_t* left = &thumbnail->pixels[(200 * 640 + 10) * 3];
    const std::uint8_t* right = &thumbnail->pixels[(200 * 640 + 630) * 3];
    EXPECT_EQ(left[0], 255);
    EXPECT_EQ(left[1], 0);
    EXPECT_EQ(right[0], 0);
    EXPECT_EQ(right[1], 0);
    EXPECT_EQ(right[2], 0);
}

TEST(CGImageSourceTest, WhatDoesNotDecodeGivesNothing) {
    const Bytes jpeg = jpegOf(gradient(800, 600));
    const Bytes truncated(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    Bytes scrambledBytes = jpeg;
    for (std::size_t i = 600; i < scrambledBytes.size() - 2; i += 7) scrambledBytes[i] ^= 0x5A;
    const Bytes& scrambled = scrambledBytes;
    EXPECT_FALSE(CGImageSource::create(Bytes()));
    EXPECT_FALSE(CGImageSource::create(bytesOf("GIF89a not a picture we read")));
    for (const Bytes* bad : {&truncated, &scrambled}) {
        const auto source = CGImageSource::create(*bad);
        ASSERT_TRUE(source);  // the signature is there
        EXPECT_FALSE(source->createThumbnailAtIndex(0, atMost(640)));
    }
    const auto source = CGImageSource::create(jpeg);
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->createThumbnailAtIndex(1, atMost(640)));
    EXPECT_FALSE(source->createThumbnailAtIndex(0, atMost(0)));
    // A PNG signature followed by nothing.
    const auto png = CGImageSource::create(Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0});
    ASSERT_TRUE(png);
    EXPECT_FALSE(png->createThumbnailAtIndex(0, atMost(640)));
}

// A small JPEG whose frame header is rewritten to declare `width` x `height`: a few hundred bytes
// that cannot hold the scan they announce.
Bytes jpegDeclaring(std::uint16_t width, std::uint16_t height) {
    Bytes jpeg = jpegOf(gradient(8, 8));
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no baseline frame header";
    return jpeg;
}

TEST(CGImageSourceTest, AJPEGTooSmallForTheSizeItDeclaresGetsNoBuffer) {
    struct Case {
        std::uint16_t width, height;
        std::size_t target;
    };
    // 63,256 x 47,600 at 1/8 is just under the decoded bound; 20,000 x 15,000 is a plausible size
    // decoded at 1/4 or 1/8, only the data is far too short for it.
    for (const Case c : {Case{63256, 47600, 640}, Case{20000, 15000, 640}, Case{20000, 15000, 4000}}) {
        const Bytes jpeg = jpegDeclaring(c.width, c.height);
        ASSERT_LT(jpeg.size(), 1024u);
        const auto header = readHeader(jpeg);
        ASSERT_TRUE(header);
        ASSERT_EQ(header->width, c.width);
        const auto source = CGImageSource::create(jpeg);
        ASSERT_TRUE(source);
        largestAllocation = 0;
        watchingAllocations = true;
        const auto thumbnail = source->createThumbnailAtIndex(0, atMost(c.target));
        watchingAllocations = false;
        EXPECT_FALSE(thumbnail) << c.width << "x" << c.height;
        EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20) << c.width << "x" << c.height;
    }
    // The same picture with its true size still decodes.
    const auto source = CGImageSource::create(jpegOf(gradient(8, 8)));
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->createThumbnailAtIndex(0, atMost(640)));
}

TEST(CGImageSourceTest, FilesAreReadOnlyWhenTheyAreRegularFiles) {
    testing::TemporaryDirectory folder;
    const std::string path = folder.path() + "/picture.jpg";
    const Bytes jpeg = jpegOf(gradient(64, 48));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    EXPECT_TRUE(CGImageSource::create(URL::fileURL(path)));
    EXPECT_FALSE(CGImageSource::create(URL::fileURL(folder.path() + "/missing.jpg")));
    EXPECT_FALSE(CGImageSource::create(URL::fileURL(folder.path(), true)));
    std::filesystem::create_symlink(path, folder.path() + "/link.jpg");
    EXPECT_FALSE(CGImageSource::create(URL::fileURL(folder.path() + "/link.jpg")));
    EXPECT_FALSE(CGImageSource::create(*URL::parse("https://example.com/picture.jpg")));
}

TEST(NSBitmapImageRepTest, RefusesImagesThatDoNotHoldTheirPixels) {
    CGImage empty;
    EXPECT_FALSE(NSBitmapImageRep(empty).representationJPEG());
    CGImage short_ = gradient(4, 4);
    short_.pixels.pop_back();
    EXPECT_FALSE(NSBitmapImageRep(short_).representationJPEG());
    EXPECT_FALSE(NSBitmapImageRep(gradient(4, 4)).representationJPEG({101}));
    EXPECT_TRUE(NSBitmapImageRep(gradient(4, 4)).representationJPEG({90}));
}

}  // namespace
}  // namespace quillcast::platform
