#include "Quillcast_Mac/Input/ExactSign.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace quillcast {
namespace {

struct Parts {
    double high;  // the rounded value
    double low;   // its exact error: high + low is the exact result
};

// Knuth's two-sum: exact for any finite a and b.
Parts twoSum(double a, double b) {
    const double x = a + b;
    const double bVirtual = x - a;
    const double aVirtual = x - bVirtual;
    return {x, (a - aVirtual) + (b - bVirtual)};
}

Parts twoDiff(double a, double b) {
    const double x = a - b;
    const double bVirtual = a - x;
    const double aVirtual = x + bVirtual;
    return {x, (a - aVirtual) + (bVirtual - b)};
}

// The product's error is exact through one fused multiply-add (not subject to -ffp-contract).
Parts twoProduct(double a, double b) {
    const double x = a * b;
    return {x, std::fma(a, b, -x)};
}

// A nonoverlapping expansion in increasing magnitude with no zero terms; its sign is that of its last
// term. Holds the 16 partial products of two products of two-part differences.
class Expansion {
public:
    // Shewchuk's grow-expansion with zero elimination.
    void add(double b) {
        double q = b;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            const Parts s = twoSum(q, terms_[i]);
            q = s.high;
            if (s.low != 0) terms_[kept++] = s.low;
        }
        if (q != 0) terms_[kept++] = q;
        count_ = kept;
    }
    void addProduct(Parts p, Parts q, bool negate) {
        const double factors[4][2] = {{p.high, q.high}, {p.high, q.low}, {p.low, q.high}, {p.low, q.low}};
        for (const auto& f : factors) {
            const Parts product = twoProduct(f[0], f[1]);
            add(negate ? -product.low : product.low);
            add(negate ? -product.high : product.high);
        }
    }
    int sign() const {
        if (count_ == 0) return 0;
        return terms_[count_ - 1] > 0 ? 1 : -1;
    }

private:
    std::array<double, 17> terms_{};
    std::size_t count_ = 0;
};

}  // namespace

int exactSignOfDifferenceCross(double a, double b, double c, double d, double e, double f, double g,
                               double h) {
    Expansion sum;
    sum.addProduct(twoDiff(a, b), twoDiff(c, d), false);
    sum.addProduct(twoDiff(e, f), twoDiff(g, h), true);
    return sum.sign();
}

}  // namespace quillcast
