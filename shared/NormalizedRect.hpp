// A rectangle in unit coordinates of a surface (the whole surface is 0 to 1 both ways): the regions of
// the active-area overlay and of the settings page's model. Plain value; JSON as {x, y, width, height}.
#pragma once

#include "platform/Foundation/JSONCodingFwd.hpp"

namespace quillcast {

struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static const NormalizedRect full;

    // Non-empty and inside the unit square: 0 <= x < x + width <= 1, the same for y. The sums are
    // computed in double, so a width too small to move x counts as empty; any NaN is invalid.
    bool isValid() const;

    static NormalizedRect fromJSON(const platform::JSONDecoder& d);
    platform::JSON toJSON() const;

    friend bool operator==(const NormalizedRect&, const NormalizedRect&) = default;
};

inline constexpr NormalizedRect NormalizedRect::full{0, 0, 1, 1};

}  // namespace quillcast
