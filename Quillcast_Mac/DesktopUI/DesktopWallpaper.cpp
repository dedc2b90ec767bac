/*
 * Decides which file URLs may be read as pictures, and turns a picture file or its bytes into a
 * JPEG data URL. The two halves do not call each other: encoding takes the URL it is given, so a
 * caller bound by the folder limits passes the URL through the check first and reads the resolved
 * URL it gets back. The file and byte forms meet in one helper, where a failure at any stage
 * becomes "".
 */
#include "Quillcast_Mac/DesktopUI/DesktopWallpaper.hpp"

#include "platform/AppKit/NSBitmapImageRep.hpp"
#include "platform/Foundation/Base64.hpp"
#include "platform/Foundation/FileManager.hpp"
#include "platform/ImageIO/CGImageSource.hpp"

namespace quillcast {

namespace DesktopWallpaper {

namespace {

bool isWithin(const std::string& path, const std::vector<std::string>& folders) {
    for (std::string folder : folders) {
        // An empty entry would turn into "/" below and admit all absolute paths.
        if (folder.empty()) continue;
        if (folder.back() != '/') folder.push_back('/');
        // The strict size test keeps out the folder itself: "/a/b/" has nothing after the prefix
        // "/a/b/".
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) return true;
    }
    return false;
}

std::string encodedDataURL(const std::optional<platform::CGImageSource>& source) {
    if (!source) return "";
    platform::CGImageSource::ThumbnailOptions options;
    options.createThumbnailFromImageAlways = true;
    options.maxPixelSize = maxPixelSize;
    std::optional<platform::CGImage> thumbnail = source->createThumbnailAtIndex(0, options);
    if (!thumbnail) return "";
    const std::optional<Bytes> jpeg = platform::NSBitmapImageRep(std::move(*thumbnail)).representationJPEG();
    if (!jpeg) return "";
    return std::string(dataURLPrefix) + platform::Base64::encode(*jpeg);
}

}  // namespace

std::vector<std::string> standardFolders() {
    std::vector<std::string> folders{std::string(systemPicturesFolder), std::string(libraryPicturesFolder)};
    const auto pictures =
        platform::FileManager::urls(platform::FileManager::SearchPathDirectory::picturesDirectory,
                                    platform::FileManager::SearchPathDomain::user);
    if (!pictures.empty()) folders.push_back(pictures.front().path() + "/");
    return folders;
}

std::optional<platform::URL> allowedURL(const platform::URL& url, const std::vector<std::string>& folders) {
    if (!url.isFileURL()) return std::nullopt;
    // Code that takes C strings stops at a NUL, so the path checked and the path opened could
    // differ.
    if (url.path().find('\0') != std::string::npos) return std::nullopt;
    if (!isWithin(url.standardized().path(), folders)) return std::nullopt;
    platform::URL resolved = url.resolvingSymlinksInPath();
    if (!isWithin(resolved.path(), folders)) return std::nullopt;
    return resolved;
}

}  // namespace DesktopWallpaper

std::string wallpaperDataURL(const platform::URL& url) {
    return DesktopWallpaper::encodedDataURL(platform::CGImageSource::create(url));
}

std::string wallpaperDataURL(Bytes data) {
    return DesktopWallpaper::encodedDataURL(platform::CGImageSource::create(std::move(data)));
}

}  // namespace quillcast
