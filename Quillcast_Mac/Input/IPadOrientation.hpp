// How the iPad is held. Samples arrive in the iPad's own frame; the regions of the active area use the
// landscape frame, so portrait samples are turned before mapping. Stored as its raw string under
// "Quillcast.iPadOrientation".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Quillcast_Mac/Model/StringRawValues.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast {

enum class IPadOrientation { landscape = 0, portrait = 1 };

inline constexpr std::array<IPadOrientation, 2> allIPadOrientations{IPadOrientation::landscape,
                                                                    IPadOrientation::portrait};
inline constexpr std::array<std::string_view, 2> iPadOrientationRawValues{"landscape", "portrait"};

constexpr std::string_view rawValue(IPadOrientation o) {
    return enumRawValue(iPadOrientationRawValues, o);
}
// Nothing for any other string ("Portrait" included).
constexpr std::optional<IPadOrientation> iPadOrientationFromRaw(std::string_view raw) {
    return enumFromRawValue<IPadOrientation>(iPadOrientationRawValues, raw);
}

// A unit point of the iPad screen in the landscape frame: unchanged for landscape, (1 - y, x) for
// portrait.
constexpr platform::CGPoint transform(IPadOrientation o, double x, double y) {
    return o == IPadOrientation::portrait ? platform::CGPoint(1 - y, x) : platform::CGPoint(x, y);
}

// The pencil's azimuth in the landscape frame: unchanged for landscape; for portrait turned a quarter
// turn and wrapped into (-pi, pi], in single precision.
float rotateAzimuth(IPadOrientation o, float azimuth);

}  // namespace quillcast
