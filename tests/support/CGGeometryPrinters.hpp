// Readable gtest output for geometry values.
#pragma once

#include <ostream>

#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast::platform {

// gtest finds PrintTo by argument-dependent lookup, so these overloads stay in the geometry types'
// namespace.
inline void PrintTo(const CGPoint& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << ")";
}
inline void PrintTo(const CGSize& s, std::ostream* os) {
    *os << "(" << s.width << " x " << s.height << ")";
}
// A 3 by 4 rectangle at (1, 2) prints as (1, 2, 3, 4).
inline void PrintTo(const CGRect& r, std::ostream* os) {
    *os << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height << ")";
}

}  // namespace quillcast::platform
