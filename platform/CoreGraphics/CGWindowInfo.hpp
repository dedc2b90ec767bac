// The keys of a window row (a dictionary of CGWindowListCopyWindowInfo) and the reading of its bounds.
#pragma once

#include <optional>
#include <string_view>

#include "platform/CoreGraphics/CGGeometry.hpp"
#include "platform/Foundation/PropertyList.hpp"

namespace quillcast::platform {

inline constexpr std::string_view kCGWindowNumber = "kCGWindowNumber";
inline constexpr std::string_view kCGWindowLayer = "kCGWindowLayer";
inline constexpr std::string_view kCGWindowBounds = "kCGWindowBounds";
inline constexpr std::string_view kCGWindowOwnerPID = "kCGWindowOwnerPID";
inline constexpr std::string_view kCGWindowAlpha = "kCGWindowAlpha";

// CGRectMakeWithDictionaryRepresentation: a dictionary with numbers under "X", "Y", "Width" and
// "Height"; nothing when it is not one.
std::optional<CGRect> rectFromDictionary(const PropertyList& dictionary);
// The inverse, for building rows.
PropertyList dictionaryFromRect(const CGRect& rect);

}  // namespace quillcast::platform
