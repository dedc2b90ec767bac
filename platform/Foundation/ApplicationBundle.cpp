#include "platform/Foundation/ApplicationBundle.hpp"

#include <filesystem>
#include <system_error>

namespace quillcast::platform {

namespace {

std::optional<BundleInfo> readInfo(const std::string& folder) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder + "/" + std::string(BundleInfo::fileName), error))
        return std::nullopt;
    try {
        return BundleInfo::read(folder);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<ApplicationBundle> ApplicationBundle::open(const URL& url) {
    if (!url.isFileURL()) return std::nullopt;
    const std::string& path = url.path();
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return std::nullopt;
    std::optional<BundleInfo> info = readInfo(path + "/Contents");
    if (!info) info = readInfo(path);
    return ApplicationBundle(path, info ? std::move(*info) : BundleInfo());
}

}  // namespace quillcast::platform
