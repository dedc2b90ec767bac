/*
 * Turns a pencil sample into its fraction of the iPad region, then scales that fraction through
 * the display region into global display coordinates.
 */
#include "Quillcast_Mac/Input/CoordsMapper.hpp"

#include "Quillcast_Mac/Input/DisplayGeometry.hpp"
#include "Quillcast_Mac/Input/UnitRegion.hpp"

namespace quillcast {

using platform::CGPoint;
using platform::CGRect;

std::optional<CGPoint> CoordsMapper::map(double x, double y) const {
    if (!displayBounds || !isUsableDisplayBounds(*displayBounds)) return std::nullopt;
    const CGRect& d = *displayBounds;
    const CGRect r = validUnitRegion(activeArea.iPadRegion());
    // The negated form matters: a NaN fails each comparison, so it is rejected.
    if (!(r.minX() <= x && x <= r.maxX() && r.minY() <= y && y <= r.maxY())) return std::nullopt;
    const double u = (x - r.minX()) / r.width();
    const double v = (y - r.minY()) / r.height();
    const CGRect a = validUnitRegion(activeArea.displayRegion());
    // Grouped exactly so, in double precision.
    const double px = d.width() * (a.width() * u + a.minX()) + d.minX();
    const double py = (v * a.height() + a.minY()) * d.height() + d.minY();
    // With both regions full, x = 1 on a 1920-wide display starting at 0 gives 1920, just past the
    // last column.
    return clampPoint({px, py}, d);
}

}  // namespace quillcast
