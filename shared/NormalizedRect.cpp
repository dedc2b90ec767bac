/*
 * Checks that a rectangle lies inside the unit square and converts it to and from JSON; decoding
 * applies no range check, so isValid must be called on a decoded rectangle before relying on its
 * bounds.
 */
#include "shared/NormalizedRect.hpp"

#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast {

bool NormalizedRect::isValid() const {
    const double right = x + width, bottom = y + height;
    return x >= 0 && y >= 0 && x < right && right <= 1 && y < bottom && bottom <= 1;
}

NormalizedRect NormalizedRect::fromJSON(const platform::JSONDecoder& d) {
    return {d.require<double>("x"), d.require<double>("y"), d.require<double>("width"),
            d.require<double>("height")};
}

platform::JSON NormalizedRect::toJSON() const {
    return platform::JSONEncoder().set("x", x).set("y", y).set("width", width).set("height", height).take();
}

}  // namespace quillcast
