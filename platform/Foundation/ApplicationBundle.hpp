// A folder opened as an application bundle: its information property list lies in "Contents/Info.plist"
// (the application layout) or, for a flat bundle, in the folder itself. A plain value; thread-safe.
#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/Files.hpp"
#include "platform/Foundation/URL.hpp"

namespace quillcast::platform {

class ApplicationBundle {
  public:
    // Nothing unless the URL is a file URL of an existing folder.
    static std::optional<ApplicationBundle> open(const URL& url);

    const std::string& path() const { return path_; }
    const BundleInfo& info() const { return info_; }
    // "CFBundleIdentifier" when it is a string; nothing when the bundle has no readable list.
    std::optional<std::string> bundleIdentifier() const { return info_.string("CFBundleIdentifier"); }

  private:
    ApplicationBundle(std::string path, BundleInfo info) : path_(std::move(path)), info_(std::move(info)) {}

    std::string path_;
    BundleInfo info_;
};

}  // namespace quillcast::platform
