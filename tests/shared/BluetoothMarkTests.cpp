/*
 * Checks the path drawn for the Bluetooth mark: one open polyline of six points on a 24 by 24
 * grid, scaled by the rectangle's shorter side and centred in it. The tests compare the points,
 * the stroke attached to the path, and the bounding box, which includes the stroke's width.
 */
#include <gtest/gtest.h>

#include "shared/BluetoothMark.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

// The grid points (7,7) (17,17) (12,22) (12,2) (17,7) (7,17), shifted by (dx, dy) at unit 1.
std::vector<CGPathElement> glyphAtUnitOne(double dx, double dy) {
    using Type = CGPathElement::Type;
    auto at = [&](double x, double y) { return CGPoint(x + dx, y + dy); };
    return {{Type::moveToPoint, {at(7, 7)}},      {Type::addLineToPoint, {at(17, 17)}},
            {Type::addLineToPoint, {at(12, 22)}}, {Type::addLineToPoint, {at(12, 2)}},
            {Type::addLineToPoint, {at(17, 7)}},  {Type::addLineToPoint, {at(7, 17)}}};
}

TEST(BluetoothMark, WideRectangleUsesUnitOneAndCentresHorizontally) {
    CGPath path = BluetoothMark::path(CGRect(0, 0, 48, 24));
    // Unit 24/24 = 1; the grid's left edge sits at midX - 12 = 12.
    EXPECT_EQ(path.elements(), glyphAtUnitOne(12, 0));
    // The stroke is optional, so it is checked before the lines below dereference it.
    ASSERT_TRUE(path.stroke());
    EXPECT_DOUBLE_EQ(path.stroke()->lineWidth, 2.4);
    EXPECT_EQ(path.stroke()->lineCap, CGLineCap::round);
    EXPECT_EQ(path.stroke()->lineJoin, CGLineJoin::round);
    EXPECT_EQ(path.stroke()->miterLimit, 1);
    // Polyline x 19...29, y 2...22, grown by half the stroke width: centred on x = 24.
    CGRect box = path.boundingBox();
    EXPECT_DOUBLE_EQ(box.minX(), 17.8);
    EXPECT_DOUBLE_EQ(box.maxX(), 30.2);
    EXPECT_DOUBLE_EQ(box.minY(), 0.8);
    // The lowest grid point is at y = 22 and half of the 2.4 stroke is 1.2, which gives 23.2 and
    // stays inside the height of 24.
    EXPECT_DOUBLE_EQ(box.maxY(), 23.2);
    EXPECT_DOUBLE_EQ(box.midX(), 24);
}

TEST(BluetoothMark, ScalesByTheShorterSideAndCentresOnTheRectangle) {
    // 12 by 40 at (100, 200): unit 0.5, centre (106, 220), grid origin (100, 214).
    CGPath path = BluetoothMark::path(CGRect(100, 200, 12, 40));
    ASSERT_EQ(path.elements().size(), 6u);
    // Each point is the origin plus half the grid value: 100 + 3.5 and 214 + 3.5.
    EXPECT_EQ(path.elements()[0].points[0], CGPoint(103.5, 217.5));  // (7, 7)
    EXPECT_EQ(path.elements()[3].points[0], CGPoint(106, 215));      // (12, 2)
    // The stroke scales with the unit: 2.4 * 0.5 = 1.2.
    EXPECT_DOUBLE_EQ(path.stroke()->lineWidth, 1.2);
    EXPECT_DOUBLE_EQ(path.boundingBox().midX(), 106);
    EXPECT_DOUBLE_EQ(path.boundingBox().midY(), 220);
}

}  // namespace
