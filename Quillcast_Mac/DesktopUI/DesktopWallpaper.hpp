// The desktop picture the pencil pane shows behind the display outline: which files may be read (only
// pictures inside the desktop-picture folders and the user's Pictures folder, checked on the path as
// written with "." and ".." removed and again with every symbolic link resolved), and the picture as
// the page takes it, a JPEG thumbnail of at most 640 pixels inside a data URL. Pictures are never
// logged. Thread-safe; no shared state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/URL.hpp"

namespace quillcast {

namespace DesktopWallpaper {

constexpr std::string_view systemPicturesFolder = "/System/Library/Desktop Pictures/";
constexpr std::string_view libraryPicturesFolder = "/Library/Desktop Pictures/";
constexpr std::size_t maxPixelSize = 640;
constexpr std::string_view dataURLPrefix = "data:image/jpeg;base64,";

// The two desktop-picture folders, then the user's Pictures folder when the file manager names one;
// each ends in "/".
std::vector<std::string> standardFolders();

// The picture file to read, with its links resolved: nothing for a URL that is not a file URL, whose
// standardized path lies in none of `folders`, or whose resolved path lies in none of them. A folder
// without a trailing "/" is taken with one, so "/a/b" never admits "/a/bc".
std::optional<platform::URL> allowedURL(const platform::URL& url, const std::vector<std::string>& folders);

}  // namespace DesktopWallpaper

// The picture as "data:image/jpeg;base64," and the Base64 of a JPEG thumbnail made from the full
// image (no line breaks); "" when the file cannot be read, decoded or encoded. Runs off the main
// thread.
std::string wallpaperDataURL(const platform::URL& url);
// The same for the picture's bytes.
std::string wallpaperDataURL(Bytes data);

}  // namespace quillcast
