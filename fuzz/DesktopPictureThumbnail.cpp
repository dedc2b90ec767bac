// Desktop pictures on arbitrary bytes: the thumbnail and encoding path gives "" or a data URL whose
// JPEG is at most 640 pixels on its longer side, never a crash, a hang or unbounded memory. The bytes
// go in as they are and, so the codecs' inner paths are reached, behind a JPEG or PNG signature.
#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Quillcast_Mac/DesktopUI/DesktopWallpaper.hpp"
#include "platform/Foundation/Base64.hpp"

using namespace quillcast;

namespace {

void check(const std::string& url) {
    if (url.empty()) return;
    const std::string_view prefix = DesktopWallpaper::dataURLPrefix;
    if (url.compare(0, prefix.size(), prefix) != 0) std::abort();
    const auto jpeg = platform::Base64::decode(std::string_view(url).substr(prefix.size()));
    if (!jpeg) std::abort();
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    const int status = tjDecompressHeader3(handle, jpeg->data(), static_cast<unsigned long>(jpeg->size()),
                                           &width, &height, &subsampling, &colorspace);
    tjDestroy(handle);
    if (status != 0 || width < 1 || height < 1 || width > 640 || height > 640) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const Bytes bytes(data, data + size);
    check(wallpaperDataURL(bytes));
    if (size < 2 || (data[0] == 0xFF && data[1] == 0xD8) || data[0] == 0x89) return 0;
    Bytes jpeg{0xFF, 0xD8, 0xFF};
    jpeg.insert(jpeg.end(), bytes.begin(), bytes.end());
    check(wallpaperDataURL(jpeg));
    Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.insert(png.end(), bytes.begin(), bytes.end());
    check(wallpaperDataURL(png));
    return 0;
}
