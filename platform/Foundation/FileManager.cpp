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
        case SearchPathDirectory::picturesDirectory:
        case SearchPathDirectory::documentDirectory: {
            if (domain != SearchPathDomain::user) return {};
            const auto home = homeDirectoryForCurrentUser();
            if (!home) return {};
            const char* name =
                directory == SearchPathDirectory::picturesDirectory ? "/Pictures" : "/Documents";
            return {URL::fileURL(home->path() + name, true)};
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

std::optional<URL> homeDirectoryForCurrentUser() {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    return URL::fileURL(home, true);
}

std::string displayName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos || trimmed == "/") return trimmed;
    return trimmed.substr(slash + 1);
}

}  // namespace quillcast::platform::FileManager
