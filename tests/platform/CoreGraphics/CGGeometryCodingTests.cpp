/*
 * Pins the JSON form of rectangles, nested arrays of origin and size, and what the coder refuses
 * in each direction.
 */
#include "platform/CoreGraphics/CGGeometryCoding.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/CGGeometryPrinters.hpp"

namespace quillcast::platform {
namespace {

TEST(CGGeometryCoding, RectangleIsOriginThenSize) {
    // Whole numbers are written with a trailing ".0", but decoding accepts them without it.
    EXPECT_EQ(encodeJSONString(CGRect(0.25, -3, 1920, 0.5)), "[[0.25,-3.0],[1920.0,0.5]]");
    EXPECT_EQ(decodeJSON<CGRect>("[[0.25, -3], [1920, 0.5]]"), CGRect(0.25, -3, 1920, 0.5));
    // Stored fields as they are: a negative size is not standardised on the way out.
    EXPECT_EQ(encodeJSONString(CGRect(10, 10, -5, 2)), "[[10.0,10.0],[-5.0,2.0]]");
    EXPECT_EQ(decodeJSON<CGRect>("[[1, 2], [3, 4, 5], 6]"), CGRect(1, 2, 3, 4));  // extra elements ignored
}

TEST(CGGeometryCoding, RefusesOtherShapesAndNonFiniteValues) {
    // Too few elements is an error even though extra ones are tolerated; booleans, strings and
    // null do not count as numbers.
    for (const char* text : {"[[1, 2], [3]]", "[[1, 2]]", "[1, 2, 3, 4]", "{\"x\": 1}", "[[1, true], [3, 4]]",
                             "[[1, \"2\"], [3, 4]]", "[[1, null], [3, 4]]"})
        EXPECT_THROW(decodeJSON<CGRect>(text), JSONDecodingError) << text;
    // A null rectangle is refused on encoding, just as NaN is.
    EXPECT_THROW(encodeJSONString(CGRect::null()), JSONEncodingError);
    EXPECT_THROW(encodeJSONString(CGPoint(std::numeric_limits<double>::quiet_NaN(), 0)), JSONEncodingError);
}

}  // namespace
}  // namespace quillcast::platform
