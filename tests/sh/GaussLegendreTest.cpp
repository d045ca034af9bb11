// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <gtest/gtest.h>

#include "sh/GaussLegendre.h"

#include <cmath>

using namespace lumImage;

// The n-point rule integrates every product P_j P_k of degree below 2n (the
// Legendre orthogonality relations) and not P_n^2, which vanishes at the
// nodes: exactly the degree it claims. The Legendre values come from the
// standard library, not from the rule's own recurrence.
TEST(GaussLegendre, ExactBelowDegreeTwoNAndNotAtIt) {
    for (int n : {1, 2, 3, 7, 20, 24}) {
        const sh::GaussLegendreRule rule = sh::gaussLegendreRule(n);
        ASSERT_EQ(rule.x.size(), size_t(n));
        ASSERT_EQ(rule.w.size(), size_t(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_LT(std::fabs(rule.x[size_t(i)]), 1.0) << "n " << n << " node " << i;
            EXPECT_GT(rule.w[size_t(i)], 0.0) << "n " << n << " node " << i;
            if (i > 0) {
                EXPECT_LT(rule.x[size_t(i)], rule.x[size_t(i) - 1]) << "n " << n << " node " << i;
            }
        }
        for (int j = 0; j <= n; ++j)
            for (int k = j; k <= n; ++k) {
                double sum = 0.0;
                for (int i = 0; i < n; ++i) {
                    const double x = rule.x[size_t(i)];
                    sum += rule.w[size_t(i)] * std::legendre(j, x) * std::legendre(k, x);
                }
                const double integral = j == k ? 2.0 / (2 * j + 1) : 0.0;
                if (j + k < 2 * n) {
                    EXPECT_NEAR(sum, integral, 1e-13) << "n " << n << ": P" << j << " P" << k;
                } else {
                    EXPECT_NEAR(sum, 0.0, 1e-13) << "n " << n << ": P" << n << "^2";
                }
            }
    }
}
