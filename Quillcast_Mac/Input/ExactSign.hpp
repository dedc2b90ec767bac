// Exact sign of a 2x2 determinant built from coordinate differences, for deciding on which side of a
// display corner a cursor segment passes. No rounding can flip the answer: every difference and product
// is kept as a rounded value plus its exact error, and the parts are summed into a floating-point
// expansion. Pure; no state.
#pragma once

namespace quillcast {

// The sign (-1, 0 or 1) of (a - b)(c - d) - (e - f)(g - h), exact for finite inputs whose differences
// and products neither overflow nor underflow (display coordinates are far from both).
int exactSignOfDifferenceCross(double a, double b, double c, double d, double e, double f, double g,
                               double h);

}  // namespace quillcast
