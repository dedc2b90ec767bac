#include "platform/Foundation/FileManager.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quillcast::platform::FileManager {

namespace {

constexpr const char* localApplicationsFolder = "/Applications";

}  // namespace

std::vector<URL> urls(SearchPathDirectory directory, SearchPathDomain domain) {
    switch (directory) {
        case SearchPathDirectory::picturesDirectory: {
            if (domain != SearchPathDomain::user) return {};
            const char* home = std::getenv("HOME");
            if (!home || home[0] != '/') return {};
            return {URL::fileURL(std::string(home) + "/Pictures", true)};
        }
        case SearchPathDirectory::applicationDirectory: {
            if (domain != SearchPathDomain::local) return {};
            std::error_code error;
            if (!std::filesystem::is_directory(localApplicationsFolder, error)) return {};
            return {URL::fileURL(localApplicationsFolder, true)};
        }
    }
    return {};
}

std::string displayName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos || trimmed == "/") return trimmed;
    return trimmed.substr(slash + 1);
}

}  // namespace quillcast::platform::FileManager
