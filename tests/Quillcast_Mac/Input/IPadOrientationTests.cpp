/*
 * Checks the orientation's string names and the turn from portrait into the landscape frame, for
 * points in unit coordinates and for pencil azimuths in radians. Landscape passes both through
 * unchanged.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "Quillcast_Mac/Input/IPadOrientation.hpp"
#include "tests/support/CGGeometryPrinters.hpp"

namespace quillcast {
namespace {

using platform::CGPoint;

TEST(IPadOrientation, RawValuesAreExact) {
    EXPECT_EQ(rawValue(IPadOrientation::landscape), "landscape");
    EXPECT_EQ(rawValue(IPadOrientation::portrait), "portrait");
    EXPECT_EQ(iPadOrientationFromRaw("portrait"), IPadOrientation::portrait);
    EXPECT_EQ(iPadOrientationFromRaw("Portrait"), std::nullopt);
    EXPECT_EQ(iPadOrientationFromRaw(""), std::nullopt);
}

// Portrait maps (x, y) to (1 - y, x), so (0.25, 0.75) becomes (1 - 0.75, 0.25) = (0.25, 0.25).
TEST(IPadOrientation, PortraitTurnsPointsIntoTheLandscapeFrame) {
    EXPECT_EQ(transform(IPadOrientation::landscape, 0.2, 0.7), CGPoint(0.2, 0.7));
    EXPECT_EQ(transform(IPadOrientation::portrait, 0.25, 0.75), CGPoint(0.25, 0.25));
    EXPECT_EQ(transform(IPadOrientation::portrait, 0, 0), CGPoint(1, 0));
    EXPECT_EQ(transform(IPadOrientation::portrait, 1, 1), CGPoint(0, 1));
}

// Portrait adds pi / 2: 3 becomes about 4.571, past pi, and wraps to about -1.712.
TEST(IPadOrientation, PortraitAzimuthTurnsAQuarterAndWraps) {
    const float pi = std::numbers::pi_v<float>;
    EXPECT_EQ(rotateAzimuth(IPadOrientation::landscape, 3.0f), 3.0f);
    struct Case {
        float in, out;
    };
    const Case cases[] = {
        {0, pi / 2},       {-pi / 2, 0},
        {1, 1 + pi / 2},   {3, 3 + pi / 2 - 2 * pi},  // past pi: wraps to the negative side
        {-3, -3 + pi / 2},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(rotateAzimuth(IPadOrientation::portrait, c.in), c.out, 1e-6) << c.in;
    // Sweeps a full turn each way, since a sum can leave the range at either end: -2 pi + pi / 2
    // lies below -pi.
    for (float a = -2 * pi; a <= 2 * pi; a += 0.01f) {
        const float r = rotateAzimuth(IPadOrientation::portrait, a);
        EXPECT_TRUE(r > -pi - 1e-6f && r <= pi + 1e-6f) << a;
    }
}

}  // namespace
}  // namespace quillcast
