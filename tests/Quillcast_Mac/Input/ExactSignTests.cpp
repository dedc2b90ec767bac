#include <gtest/gtest.h>

#include "Quillcast_Mac/Input/ExactSign.hpp"

namespace quillcast {
namespace {

// Rows of (a, b, c, d, e, f, g, h) and the sign of (a - b)(c - d) - (e - f)(g - h) as exact rational
// arithmetic gives it; plain double evaluation gets each of the near-degenerate rows wrong.
TEST(ExactSign, MatchesRationalArithmetic) {
    struct Row {
        double v[8];
        int sign;
    };
    const Row rows[] = {
        {{1920, 1906.7, 843.6, 328.2, 500, 328.2, 1946.6, 1906.7}, 0},  // double says 1
        {{1920, 1908.7, 894.4, 302.8, 500, 302.8, 1942.6, 1908.7}, 0},  // double says -1
        {{1920, 1906.15282253183, 1345.866697537718, 150.8491739245019, 500, 150.8491739245019,
          1953.5467236519926, 1906.15282253183},
         1},  // double says 0
        {{1920, 1900.8850709317373, 209.68983619523283, 858.4684590486795, 500, 858.4684590486795,
          1935.4804643165837, 1900.8850709317373},
         -1},  // double says 0
        {{3, 1, 5, 2, 1, 0, 6, 0}, 0},
        {{3, 1, 5, 2, 1, 0, 7, 0}, -1},
        {{0, 0, 5, 2, 0, 0, 7, 0}, 0},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const double* v = rows[i].v;
        EXPECT_EQ(exactSignOfDifferenceCross(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]), rows[i].sign)
            << "row " << i;
    }
}

}  // namespace
}  // namespace quillcast
