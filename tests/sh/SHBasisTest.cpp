// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <gtest/gtest.h>

#include "ShTestUtil.h"

#include "sh/SHTables.h"

#include <cstring>
#include <memory>

using namespace lumImage;
using namespace shtest;

// The index is l * (l + 1) + m, so bands follow one another and m rises from -l to l: (2, 2) gives
// 6 + 2 = 8. Order N therefore needs (N + 1)^2 coefficients, 441 for order 20.
TEST(SHContainers, ShapesAndOrdering) {
    EXPECT_EQ(coeffIndex(0, 0), 0);
    EXPECT_EQ(coeffIndex(1, -1), 1);
    EXPECT_EQ(coeffIndex(2, 2), 8);
    EXPECT_EQ(coeffIndex(10, 10), 120);
    EXPECT_EQ(coeffIndex(20, 20), 440);
    SphericalHarmonics<FloatPixel3<double>> order20(20), order0(0);
    EXPECT_EQ(order20.numCoeffs, 441);
    EXPECT_EQ(order20.order, 20);
    EXPECT_EQ(order0.numCoeffs, 1);
    // Compares addresses: operator[] must give access to the stored coefficient, not to a copy.
    EXPECT_EQ(&order20[7], order20.coeffs + 7);
}

// The request is 900060001 * 24 = 21601440024 bytes. Reduced to 32 bits it would be 126603544, an
// allocation that could well succeed and leave the vector far too short.
TEST(SHContainers, OversizedVectorFailsWithOutOfMemory) {
    // 30001^2 coefficients of 24 bytes exceed 4 GiB.
    EXPECT_THROW(SphericalHarmonics<FloatPixel3<double>>(30000), std::bad_alloc);
}

TEST(SHBasis, LegendreValues) {
    initializeSHTables();
    for (int k = 0; k < 100; ++k)
        EXPECT_NEAR(shBasisTables().legendre[0][0][k], 0.28209479177387814, 1e-16);
    // The table values include the normalisation sqrt((2l + 1) / (4 pi)) for m = 0 at the pole,
    // here sqrt(3 / (4 pi)).
    EXPECT_NEAR(shBasisTables().legendre[1][0][0], 0.48860251190291987, 1e-15);
    EXPECT_NEAR(shBasisTables().legendre[1][1][50], -0.3454941494713355, 1e-15);
    EXPECT_NEAR(shBasisTables().legendre[2][1][25], -0.3862742020231896, 1e-15);
    EXPECT_NEAR(shBasisTables().legendre[20][0][0], 1.8062879984608926, 1e-14);
    // Orders above the band have no function, and their entries must be exactly 0.
    for (int k = 0; k < 100; ++k)
        EXPECT_EQ(shBasisTables().legendre[3][5][k], 0.0);

    // Every value against the independent factorial form.
    double worst = 0.0;
    for (int l = 0; l <= 20; ++l)
        for (int m = 0; m <= l; ++m)
            for (int k = 0; k < 100; ++k) {
                // At phi = 0 the cosine is 1, but realY carries a factor sqrt(2) for m > 0 that
                // the table does not, so it is divided out.
                const double expected = m == 0
                                            ? realY(l, 0, k * sh::kPiOver100, 0.0)
                                            : realY(l, m, k * sh::kPiOver100, 0.0) / std::sqrt(2.0);
                worst = std::max(worst, std::fabs(shBasisTables().legendre[l][m][k] - expected));
            }
    EXPECT_LT(worst, 1e-12);
}

TEST(SHBasis, RealAndComplexFactors) {
    initializeSHTables();
    // The real factor is the table value times sqrt(2) for m != 0: -0.34549 * 1.41421 = -0.48860.
    // It is the same for m and -m, since the sine or cosine in azimuth tells them apart.
    EXPECT_NEAR(legendreReal(1, 1, 50), -0.4886025249027955, 1e-15);
    EXPECT_EQ(legendreReal(1, -1, 50), legendreReal(1, 1, 50));
    // The complex factor for -m is the one for m times (-1)^m: the sign flips for m = 1 and stays
    // for m = 2 below.
    EXPECT_NEAR(legendreComplex(1, -1, 50), 0.3454941494713355, 1e-15);
    EXPECT_EQ(legendreComplex(1, 1, 50), shBasisTables().legendre[1][1][50]);
    for (int k = 0; k < 100; ++k)
        EXPECT_EQ(legendreComplex(2, -2, k), shBasisTables().legendre[2][2][k]);
}

TEST(SHBasis, InterpolatedLookups) {
    initializeSHTables();
    // The match is exact, so a position this close to a sample returns the sample itself instead
    // of interpolating.
    EXPECT_EQ(legendreAt(4, 2, 12.00005), legendreReal(4, 2, 12));
    EXPECT_DOUBLE_EQ(legendreAt(4, 2, 12.5),
                     0.5 * (legendreReal(4, 2, 12) + legendreReal(4, 2, 13)));
    EXPECT_EQ(legendreAt(4, 0, 12.0), shBasisTables().legendre[4][0][12]);
    // Azimuth positions count steps of pi / 100, so they run past 100, unlike polar ones. For
    // 33.25, j = 33 and g = 0.25, which weights samples 33 and 34 by 0.75 and 0.25.
    for (double s : {0.0, 17.0, 33.25, 198.5}) {
        const int j = int(s);
        const double g = s - j;
        const double phi0 = j * sh::kPiOver100, phi1 = (j + 1) * sh::kPiOver100;
        EXPECT_NEAR(azimuthAt(-3, s), (1 - g) * std::sin(3 * phi0) + g * std::sin(3 * phi1), 1e-14);
        EXPECT_NEAR(azimuthAt(3, s), (1 - g) * std::cos(3 * phi0) + g * std::cos(3 * phi1), 1e-14);
        EXPECT_EQ(azimuthAt(0, s), 1.0);
    }
    EXPECT_EQ(evaluateRealSH(5, -4, 31.5, 77.25), legendreAt(5, -4, 31.5) * azimuthAt(-4, 77.25));
    // Without a table, band 21 does not touch the table pointer.
    finalizeReflectance();
    EXPECT_EQ(rotationCoeff(21, 0, 0, 0), 0.0);
}

TEST(SHBasis, SecondSetupLeavesTablesUnchanged) {
    initializeSHTables();
    // Must hold at least sizeof(legendre) bytes, as the copy below takes its length from the
    // table.
    std::unique_ptr<double[]> before(new double[21 * 21 * 100]);
    std::memcpy(before.get(), shBasisTables().legendre, sizeof(shBasisTables().legendre));
    const std::complex<double> azimuth = shBasisTables().azimuth[123][7];
    initializeSHTables();
    EXPECT_EQ(std::memcmp(before.get(), shBasisTables().legendre, sizeof(shBasisTables().legendre)),
              0);
    EXPECT_EQ(shBasisTables().azimuth[123][7], azimuth);
    // The second index is 20 + m. The angle is written as 3 * (10 * step) because another grouping
    // could round differently and break the exact comparison.
    EXPECT_EQ(shBasisTables().azimuth[10][20 + 3],
              std::complex<double>(std::cos(3 * (10 * sh::kPiOver100)),
                                   std::sin(3 * (10 * sh::kPiOver100))));
}

TEST(SHBasis, ComplexToRealOfARealFunction) {
    // c(l, m) of a real function: c(l, -m) = (-1)^m conj c(l, m). The real
    // coefficients are f(l, m) = sqrt2 Re c(l, m), f(l, -m) = -sqrt2 Im c(l, m).
    std::vector<std::complex<double>> store(441 * 3);
    // Views the flat store as rows of three channels, so converting c changes store in place.
    auto* c = reinterpret_cast<std::complex<double>(*)[3]>(store.data());
    for (int l = 0; l <= 20; ++l)
        for (int m = 0; m <= l; ++m)
            for (int ch = 0; ch < 3; ++ch) {
                // With l = 2, m = 1, ch = 0, v is 0.21 + 0.3i and c(2, -1) becomes -0.21 + 0.3i.
                // The conversion must then give 0.21 sqrt(2) for m = 1 and -0.3 sqrt(2) for m =
                // -1. For m = 0 the symmetry requires a real value.
                const std::complex<double> v(0.1 * l + 0.01 * m + ch, m == 0 ? 0.0 : 0.3 * m - ch);
                c[coeffIndex(l, m)][ch] = v;
                c[coeffIndex(l, -m)][ch] = (m & 1 ? -1.0 : 1.0) * std::conj(v);
            }
    // Copied before the conversion overwrites the input, which the expected values are computed
    // from.
    const std::vector<std::complex<double>> original = store;
    complexToRealSH(c);
    const auto* o = reinterpret_cast<const std::complex<double>(*)[3]>(original.data());
    for (int l = 0; l <= 20; ++l)
        for (int m = 1; m <= l; ++m)
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_NEAR(c[coeffIndex(l, m)][ch].real(),
                            std::sqrt(2.0) * o[coeffIndex(l, m)][ch].real(), 1e-14);
                EXPECT_NEAR(c[coeffIndex(l, -m)][ch].real(),
                            -std::sqrt(2.0) * o[coeffIndex(l, m)][ch].imag(), 1e-14);
            }
    // The band 0 coefficient has m = 0 and must come through exactly unchanged, with no factor
    // sqrt(2).
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(c[0][ch], o[0][ch]);
}
