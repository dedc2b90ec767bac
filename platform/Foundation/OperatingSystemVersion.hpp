// The macOS version the application believes it runs on. On Linux it is a setting: the environment
// variable QUILLCAST_MACOS_VERSION ("27", "27.3" or "27.3.1"), read once per process on first use;
// absent or malformed, it is 26.0. Tests override it for their own scope. Thread-safe.
#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace quillcast::platform {

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;

    static constexpr std::string_view environmentKey = "QUILLCAST_MACOS_VERSION";
    static const OperatingSystemVersion fallback;  // 26.0.0

    // The emulated version: the innermost live override, else the environment's value.
    static OperatingSystemVersion current();
    // "major[.minor[.patch]]", each part decimal digits in 0 to 9999; nothing for anything else.
    static std::optional<OperatingSystemVersion> parse(std::string_view text);

    bool isAtLeast(int major, int minor = 0, int patch = 0) const {
        return *this >= OperatingSystemVersion{major, minor, patch};
    }

    friend auto operator<=>(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

inline constexpr OperatingSystemVersion OperatingSystemVersion::fallback{26, 0, 0};

// For tests: makes current() answer `version` until destroyed, then restores what it answered before.
// Overrides nest; make and destroy them on one thread, in nesting order.
class ScopedOperatingSystemVersion {
  public:
    explicit ScopedOperatingSystemVersion(OperatingSystemVersion version);
    ~ScopedOperatingSystemVersion();
    ScopedOperatingSystemVersion(const ScopedOperatingSystemVersion&) = delete;
    ScopedOperatingSystemVersion& operator=(const ScopedOperatingSystemVersion&) = delete;

  private:
    std::optional<OperatingSystemVersion> previous_;
};

}  // namespace quillcast::platform
