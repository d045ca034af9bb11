// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The closed band-0-to-2 basis against the factorial-normalised one of the
// test helpers, and the rotation of nine coefficients against evaluating the
// basis at turned directions.
#include "ShTestUtil.h"

#include <lumImage/image/FixedOrderSphericalHarmonics.h>
#include <lumImage/sh/SHBand2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace lumImage;
using shtest::kPi;

namespace {

/// (l, m) of coefficient index i.
void degreeOrder(int i, int& l, int& m) {
    // Band l starts at index l * l with m = -l. Index 6 therefore gives l = 2 and m = 6 - 4 - 2 =
    // 0, and index 1 gives l = 1 and m = -1.
    l = i == 0 ? 0 : i < 4 ? 1 : 2;
    m = i - l * l - l;
}

/// A rotation matrix from a unit quaternion drawn from `rng`.
void randomRotation(std::mt19937& rng, double r[3][3]) {
    // Four independent normal draws favour no direction in four dimensions, so after normalisation
    // the quaternion is spread evenly over all rotations.
    std::normal_distribution<double> n(0.0, 1.0);
    double w = n(rng), x = n(rng), y = n(rng), z = n(rng);
    const double s = std::sqrt(w * w + x * x + y * y + z * z);
    w /= s, x /= s, y /= s, z /= s;
    const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = m[i][j];
}

// The value at `d` of the function whose nine coefficients are `c`. `d` must have unit length,
// because the basis is polynomial in its components.
double evaluate(const double c[9], const double d[3]) {
    double y[9];
    evaluateBand2Basis(d[0], d[1], d[2], y);
    double f = 0.0;
    for (int i = 0; i < 9; ++i)
        f += c[i] * y[i];
    return f;
}

} // namespace

TEST(SHBand2, BasisIsTheRealBasisWithoutTheCondonShortleyPhase) {
    // Only the 12 * 24 = 288 directions are used here, not the weights. Gauss-Legendre nodes lie
    // strictly inside -1 to 1, so the poles are not among them.
    const shtest::Quadrature q(12, 24);
    for (size_t k = 0; k < q.size(); ++k) {
        const double t = q.theta[k], p = q.phi[k];
        double y[9];
        evaluateBand2Basis(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t), y);
        for (int i = 0; i < 9; ++i) {
            int l, m;
            degreeOrder(i, l, m);
            EXPECT_EQ(coeffIndex(l, m), i);
            // realY carries the sign (-1)^m, and multiplying by the same sign cancels it. The bit
            // test also holds for negative orders: m = -1 gives -1 and m = -2 gives 1.
            const double phase = (m & 1) ? -1.0 : 1.0;
            EXPECT_NEAR(y[i], phase * shtest::realY(l, m, t, p), 1e-14)
                << "index " << i << " theta " << t << " phi " << p;
        }
    }
}

TEST(SHBand2, ConstantsAndBandsFollowTheCoefficientOrder) {
    const int bands[9] = {0, 1, 1, 1, 2, 2, 2, 2, 2};
    // The constants as the literature rounds them to six places.
    const double rounded[9] = {0.282095, 0.488603, 0.488603, 0.488603, 1.092548,
                               1.092548, 0.315392, 1.092548, 0.546274};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(band2BandOf(i), bands[i]) << i;
        // Half a unit in the sixth decimal is the most that rounding to six places can change a
        // value.
        EXPECT_NEAR(band2BasisConstant(i), rounded[i], 5e-7) << i;
    }
    // Two constants are also held to their closed forms at full double precision, which the
    // rounded list cannot check.
    EXPECT_DOUBLE_EQ(band2BasisConstant(0), 0.5 / std::sqrt(kPi));
    EXPECT_DOUBLE_EQ(band2BasisConstant(8), std::sqrt(15.0 / (16.0 * kPi)));
}

TEST(SHBand2, SolverNeedsAndTakesPivots) {
    // A permutation matrix has zeros on the diagonal: only pivoting solves it.
    double a[9][9] = {}, b[9];
    for (int i = 0; i < 9; ++i) {
        // Row i states 2 * x[(i + 4) % 9] = i + 1. Row 0 gives x[4] = 0.5 and row 5, which wraps
        // round to column 0, gives x[0] = 3.
        a[i][(i + 4) % 9] = 2.0;
        b[i] = i + 1.0;
    }
    solve9x9(a, b);
    // The solution is read back from `b`, which held the right-hand side. Exact comparison is fair
    // because halving a small integer has no rounding error.
    for (int j = 0; j < 9; ++j)
        EXPECT_EQ(b[(j + 4) % 9], (j + 1.0) / 2.0) << j;

    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        double m[9][9], x[9], rhs[9], work[9][9];
        // The diagonal lies between 3 and 5 and the other entries between -1 and 1, which favours
        // well-conditioned systems and so allows the tight tolerance below.
        for (int i = 0; i < 9; ++i) {
            x[i] = u(rng);
            for (int j = 0; j < 9; ++j)
                m[i][j] = u(rng) + (i == j ? 4.0 : 0.0);
        }
        // The right-hand side is built from a known `x`, so the solver must return `x`. It is
        // given the copy `work`, as its matrix argument is not const.
        for (int i = 0; i < 9; ++i) {
            rhs[i] = 0.0;
            for (int j = 0; j < 9; ++j)
                rhs[i] += m[i][j] * x[j];
            for (int j = 0; j < 9; ++j)
                work[i][j] = m[i][j];
        }
        solve9x9(work, rhs);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(rhs[i], x[i], 1e-13) << "trial " << trial << " unknown " << i;
    }
}

TEST(SHBand2, RotatedCoefficientsDescribeTheFunctionAtTurnedDirections) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 50; ++trial) {
        double r[3][3], in[9], out[9];
        randomRotation(rng, r);
        for (double& c : in)
            c = u(rng);
        int calls = 0;
        // The callback writes to `t` the direction `m` turned by `r`. The count pins how many
        // directions one rotation asks for.
        rotateBand2Coefficients(in, out, [&](const double m[3], double t[3]) {
            ++calls;
            for (int i = 0; i < 3; ++i)
                t[i] = r[i][0] * m[0] + r[i][1] * m[1] + r[i][2] * m[2];
        });
        EXPECT_EQ(calls, 64);
        // A rotation keeps band 0 and the energy of every band.
        EXPECT_NEAR(out[0], in[0], 1e-13);
        // Band l fills indices l * l to (l + 1) * (l + 1) - 1, so 1 to 3 and then 4 to 8. A
        // rotation mixes coefficients only within a band and does so orthogonally, which preserves
        // each sum of squares.
        for (int l = 1; l <= 2; ++l) {
            double before = 0.0, after = 0.0;
            for (int i = l * l; i < (l + 1) * (l + 1); ++i) {
                before += in[i] * in[i];
                after += out[i] * out[i];
            }
            EXPECT_NEAR(after, before, 1e-12) << "band " << l;
        }
        for (int k = 0; k < 40; ++k) {
            double m[3] = {u(rng), u(rng), u(rng)};
            const double s = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
            for (double& c : m)
                c /= s;
            double t[3];
            for (int i = 0; i < 3; ++i)
                t[i] = r[i][0] * m[0] + r[i][1] * m[1] + r[i][2] * m[2];
            // This fixes the sense of the rotation: the new function at the turned direction
            // equals the old one at the original direction. Coefficients rotated by the inverse
            // would pass the energy checks above but fail here.
            EXPECT_NEAR(evaluate(out, t), evaluate(in, m), 1e-12)
                << "trial " << trial << " direction " << m[0] << " " << m[1] << " " << m[2];
        }
    }
}

TEST(SHBand2, TheIdentityTurnKeepsTheCoefficientsInPlace) {
    double c[9] = {1.0, -0.5, 0.25, 2.0, 0.0, -1.0, 0.75, 0.125, -2.0};
    const double before[9] = {1.0, -0.5, 0.25, 2.0, 0.0, -1.0, 0.75, 0.125, -2.0};
    // Input and output are the same array, so this also checks that no coefficient is overwritten
    // while it is still needed. `before` keeps the values for comparison.
    rotateBand2Coefficients(c, c, [](const double m[3], double t[3]) {
        for (int i = 0; i < 3; ++i)
            t[i] = m[i];
    });
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(c[i], before[i], 1e-13) << i;
}
