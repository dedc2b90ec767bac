// Regions of the active area: rectangles in the unit square (0 to 1 on both axes) of the iPad screen or
// of a display. A stored region that breaks the rule is replaced by the whole unit square, never clipped.
#pragma once

#include <string_view>

#include "platform/CoreGraphics/CGGeometry.hpp"
#include "platform/CoreGraphics/CGGeometryCoding.hpp"
#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast {

inline constexpr platform::CGRect unitRect{0, 0, 1, 1};

// x >= 0, y >= 0, x < x + width <= 1 and y < y + height <= 1 on the stored fields (so a negative size
// fails); every comparison with a NaN fails.
constexpr bool isValidUnitRegion(const platform::CGRect& r) {
    const double x = r.origin.x, y = r.origin.y, maxX = x + r.size.width, maxY = y + r.size.height;
    return x >= 0 && y >= 0 && x < maxX && maxX <= 1 && y < maxY && maxY <= 1;
}

// The region itself when valid, else the unit square.
constexpr platform::CGRect validUnitRegion(const platform::CGRect& r) {
    return isValidUnitRegion(r) ? r : unitRect;
}

// The region stored under `key` of a JSON object, as the stored records read it: a missing, malformed
// or invalid region is the unit square. Never throws a decoding error for the member.
inline platform::CGRect decodeUnitRegion(const platform::JSONDecoder& decoder, std::string_view key) {
    return validUnitRegion(decoder.lenient<platform::CGRect>(key).value_or(unitRect));
}

}  // namespace quillcast
