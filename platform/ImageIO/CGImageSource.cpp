#include "platform/ImageIO/CGImageSource.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/Foundation/Files.hpp"

namespace quillcast::platform {

namespace {

constexpr std::uint8_t jpegSignature[] = {0xFF, 0xD8, 0xFF};
constexpr std::uint8_t pngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

template <std::size_t N>
bool startsWith(const Bytes& data, const std::uint8_t (&signature)[N]) {
    return data.size() >= N && std::memcmp(data.data(), signature, N) == 0;
}

bool withinPixelBound(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= CGImageSource::maxDecodedPixels &&
           height <= CGImageSource::maxDecodedPixels / width;
}

// Whether the entropy-coded data is arithmetic-coded, from the first frame header (SOF0 to SOF15 but
// DHT, JPG and DAC); nothing when no frame header comes before the first scan or the markers run out.
std::optional<bool> jpegArithmeticCoding(const Bytes& data) {
    std::size_t at = 2;  // past SOI
    while (at + 1 < data.size()) {
        if (data[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = data[at + 1];
        at += 2;
        if (marker == 0xFF) {  // fill byte
            --at;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker >= 0xC9;
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (at + 1 >= data.size()) return std::nullopt;
        const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        if (length < 2) return std::nullopt;
        at += length;
    }
    return std::nullopt;
}

// Whether `data` can hold the scan of a `width` x `height` picture. With Huffman coding every 8 x 8
// block of the largest component takes at least one bit (its first DC code), so fewer bytes than an
// eighth of the block count cannot be the picture; arithmetic coding has no such floor.
bool jpegCanHoldScan(const Bytes& data, std::uint64_t width, std::uint64_t height) {
    const auto arithmetic = jpegArithmeticCoding(data);
    if (!arithmetic) return false;
    if (*arithmetic) return true;
    const std::uint64_t blocks = ((width + 7) / 8) * ((height + 7) / 8);
    return std::uint64_t{data.size()} * 8 >= blocks;
}

struct TurboJPEGHandle {
    tjhandle handle = tjInitDecompress();
    ~TurboJPEGHandle() {
        if (handle) tjDestroy(handle);
    }
};

// The reduced scale to decode at: the smallest the codec offers whose longer side still covers the
// target, so the area averaging that follows sees every source pixel's share.
tjscalingfactor decodeScale(int width, int height, std::optional<std::size_t> target) {
    tjscalingfactor best{1, 1};
    if (!target) return best;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    const int longer = std::max(width, height);
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom) continue;  // never enlarge
        if (static_cast<std::size_t>(TJSCALED(longer, f)) < *target) continue;
        if (static_cast<double>(f.num) / f.denom < static_cast<double>(best.num) / best.denom) best = f;
    }
    return best;
}

// A decoded picture and the size of the full image it came from.
struct Decoded {
    CGImage image;
    std::size_t fullWidth = 0;
    std::size_t fullHeight = 0;
};

std::optional<Decoded> decodeJPEG(const Bytes& data, std::optional<std::size_t> target) {
    TurboJPEGHandle jpeg;
    if (!jpeg.handle) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(jpeg.handle, data.data(), static_cast<unsigned long>(data.size()), &width,
                            &height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    if (width <= 0 || height <= 0) return std::nullopt;
    const auto sourcePixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (sourcePixels > CGImageSource::maxSourcePixels) return std::nullopt;
    if (!jpegCanHoldScan(data, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return std::nullopt;
    const tjscalingfactor scale = decodeScale(width, height, target);
    Decoded decoded{{}, static_cast<std::size_t>(width), static_cast<std::size_t>(height)};
    CGImage& image = decoded.image;
    image.width = static_cast<std::size_t>(TJSCALED(width, scale));
    image.height = static_cast<std::size_t>(TJSCALED(height, scale));
    if (!withinPixelBound(image.width, image.height)) return std::nullopt;
    image.pixels.resize(image.width * image.height * CGImage::bytesPerPixel);
    // A warning (truncated data, a bad marker) fails the decode like an error: no half-grey pictures.
    if (tjDecompress2(jpeg.handle, data.data(), static_cast<unsigned long>(data.size()), image.pixels.data(),
                      static_cast<int>(image.width), static_cast<int>(image.bytesPerRow()),
                      static_cast<int>(image.height), TJPF_RGB, TJFLAG_STOPONWARNING) != 0)
        return std::nullopt;
    return decoded;
}

std::optional<Decoded> decodePNG(const Bytes& data) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) {
        png_image_free(&png);
        return std::nullopt;
    }
    if (!withinPixelBound(png.width, png.height)) {
        png_image_free(&png);
        return std::nullopt;
    }
    png.format = PNG_FORMAT_RGB;
    Decoded decoded{{}, png.width, png.height};
    CGImage& image = decoded.image;
    image.width = png.width;
    image.height = png.height;
    // Zeroed: transparent parts are composited onto this black.
    image.pixels.assign(image.width * image.height * CGImage::bytesPerPixel, 0);
    const bool read = png_image_finish_read(&png, nullptr, image.pixels.data(),
                                            static_cast<png_int_32>(image.bytesPerRow()), nullptr) != 0;
    png_image_free(&png);
    if (!read || PNG_IMAGE_FAILED(png)) return std::nullopt;
    return decoded;
}

}  // namespace

std::optional<CGImageSource> CGImageSource::create(const URL& url) {
    if (!url.isFileURL()) return std::nullopt;
    const std::string& path = url.path();
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > maxFileSize) return std::nullopt;
    try {
        return create(Files::readRegularFile(path));
    } catch (const FileError&) {
        return std::nullopt;
    }
}

std::optional<CGImageSource> CGImageSource::create(Bytes data) {
    if (data.size() > maxFileSize) return std::nullopt;
    if (startsWith(data, jpegSignature)) return CGImageSource(Type::jpeg, std::move(data));
    if (startsWith(data, pngSignature)) return CGImageSource(Type::png, std::move(data));
    return std::nullopt;
}

std::optional<CGImage> CGImageSource::createThumbnailAtIndex(std::size_t index,
                                                             const ThumbnailOptions& options) const {
    if (index != 0) return std::nullopt;
    if (options.maxPixelSize && *options.maxPixelSize == 0) return std::nullopt;
    std::optional<Decoded> decoded =
        type_ == Type::jpeg ? decodeJPEG(data_, options.maxPixelSize) : decodePNG(data_);
    if (!decoded) return std::nullopt;
    CGImage* image = &decoded->image;
    if (!options.maxPixelSize) return std::move(*image);
    // The final size follows the image's full size, not the reduced scale it was decoded at.
    const std::size_t fullWidth = decoded->fullWidth, fullHeight = decoded->fullHeight;
    auto [width, height] = thumbnailSize(fullWidth, fullHeight, *options.maxPixelSize);
    width = std::min(width, image->width);
    height = std::min(height, image->height);
    if (width == image->width && height == image->height) return std::move(*image);
    return scaledDown(*image, width, height);
}

std::pair<std::size_t, std::size_t> thumbnailSize(std::size_t width, std::size_t height,
                                                  std::size_t maxPixelSize) {
    const std::size_t longer = std::max(width, height);
    if (longer <= maxPixelSize || longer == 0) return {width, height};
    const double scale = static_cast<double>(maxPixelSize) / static_cast<double>(longer);
    const auto side = [&](std::size_t length) {
        return std::clamp<std::size_t>(static_cast<std::size_t>(std::lround(length * scale)), 1,
                                       maxPixelSize);
    };
    return {side(width), side(height)};
}

CGImage scaledDown(const CGImage& image, std::size_t width, std::size_t height) {
    CGImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(width * height * CGImage::bytesPerPixel);
    if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return out;
    // Each target pixel averages the source block that maps onto it (bounds by integer division, so
    // every source pixel belongs to exactly one block).
    std::vector<std::size_t> columnStart(width + 1);
    for (std::size_t x = 0; x <= width; ++x) columnStart[x] = x * image.width / width;
    std::vector<std::uint64_t> sums(width * CGImage::bytesPerPixel);
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t rowBegin = y * image.height / height;
        const std::size_t rowEnd = std::max(rowBegin + 1, (y + 1) * image.height / height);
        std::fill(sums.begin(), sums.end(), 0);
        for (std::size_t sy = rowBegin; sy < rowEnd; ++sy) {
            const std::uint8_t* row = image.pixels.data() + sy * image.bytesPerRow();
            for (std::size_t x = 0; x < width; ++x) {
                const std::size_t end = std::max(columnStart[x] + 1, columnStart[x + 1]);
                for (std::size_t sx = columnStart[x]; sx < end; ++sx)
                    for (std::size_t c = 0; c < CGImage::bytesPerPixel; ++c)
                        sums[x * CGImage::bytesPerPixel + c] += row[sx * CGImage::bytesPerPixel + c];
            }
        }
        std::uint8_t* target = out.pixels.data() + y * out.bytesPerRow();
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t columns = std::max(columnStart[x] + 1, columnStart[x + 1]) - columnStart[x];
            const std::uint64_t count = columns * (rowEnd - rowBegin);
            for (std::size_t c = 0; c < CGImage::bytesPerPixel; ++c)
                target[x * CGImage::bytesPerPixel + c] =
                    static_cast<std::uint8_t>((sums[x * CGImage::bytesPerPixel + c] + count / 2) / count);
        }
    }
    return out;
}

}  // namespace quillcast::platform
