#include "platform/Foundation/OperatingSystemVersion.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/Foundation/IntegerParsing.hpp"

namespace quillcast::platform {

namespace {

std::mutex overrideMutex;
std::optional<OperatingSystemVersion> activeOverride;

OperatingSystemVersion fromEnvironment() {
    static const OperatingSystemVersion version = [] {
        const char* text = std::getenv(std::string(OperatingSystemVersion::environmentKey).c_str());
        if (!text) return OperatingSystemVersion::fallback;
        return OperatingSystemVersion::parse(text).value_or(OperatingSystemVersion::fallback);
    }();
    return version;
}

std::optional<int> versionPart(std::string_view text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;  // no signs
    return parseInteger<int>(text);
}

}  // namespace

std::optional<OperatingSystemVersion> OperatingSystemVersion::parse(std::string_view text) {
    int parts[3] = {0, 0, 0};
    int count = 0;
    std::size_t start = 0;
    while (true) {
        if (count == 3) return std::nullopt;
        std::size_t dot = text.find('.', start);
        auto part = versionPart(
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (!part) return std::nullopt;
        parts[count++] = *part;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return OperatingSystemVersion{parts[0], parts[1], parts[2]};
}

OperatingSystemVersion OperatingSystemVersion::current() {
    {
        std::lock_guard lock(overrideMutex);
        if (activeOverride) return *activeOverride;
    }
    return fromEnvironment();
}

ScopedOperatingSystemVersion::ScopedOperatingSystemVersion(OperatingSystemVersion version) {
    std::lock_guard lock(overrideMutex);
    previous_ = activeOverride;
    activeOverride = version;
}

ScopedOperatingSystemVersion::~ScopedOperatingSystemVersion() {
    std::lock_guard lock(overrideMutex);
    activeOverride = previous_;
}

}  // namespace quillcast::platform
