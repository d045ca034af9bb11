// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <gtest/gtest.h>

#include "ShTestUtil.h"

#include "sh/SHTables.h"

#include <limits>

using namespace lumImage;
using namespace shtest;

namespace {

// Checks the spherical harmonic projection of light probes and sampled BRDFs, and the choice of
// orders, against values worked out separately. A probe of 200 columns by 100 rows, filled from a
// function of row, column and channel, goes to computeLightCoeffs. BRDF samples indexed by two
// polar rows and an azimuth step go to computeBrdfCoeffs, which writes into a 21 x 21 x 21 array
// [l][p][q]. The order test skips the projection and writes such an array by hand for
// computeOrder. Row i stands at theta = i pi / 100, so row 0 is the pole and carries the weight
// sin 0 = 0.
void fillProbe(TypedImage<FloatPixel3<float>>& probe, float (*f)(int row, int column, int c)) {
    probe.allocate(200, 100);
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 200; ++j)
            probe(j, i) = FloatPixel3<float>(f(i, j, 0), f(i, j, 1), f(i, j, 2));
}

// Returns an array the caller owns; the tests put it in a unique_ptr at once. The fill value
// matters: 0 for samples and sums, NaN where a test must see which entries were written.
BrdfArray* newBrdfArray(unsigned a, unsigned b, unsigned c, double fill) {
    const unsigned dims[3] = {a, b, c};
    BrdfArray* array = new BrdfArray(dims);
    for (uint32_t i = 0; i < array->size; ++i)
        array->data[i] = FloatPixel3<double>(fill, fill, fill);
    return array;
}

} // namespace

// The expected band 0 value is the rectangle rule's result, not the exact sqrt(4 pi) = 3.5449077.
// The sum of sin(i pi / 100) pi / 100 is about 1.9998355 instead of 2, which scales it to
// 3.5446161.
TEST(LightCoeffs, ConstantProbe) {
    TypedImage<FloatPixel3<float>> probe;
    fillProbe(probe, [](int, int, int) { return 1.0f; });
    LightCoeffs out(20);
    computeLightCoeffs(probe, out);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(out[0][c], 3.5446161400428724, 1e-13);
    // Terms with m != 0 cancel over the 200 even azimuth steps, and odd bands cancel between rows
    // i and 100 - i. Even bands with m = 0 keep a quadrature error, so the condition leaves them
    // out.
    for (int l = 1; l <= 20; ++l)
        for (int m = -l; m <= l; ++m)
            for (int c = 0; c < 3; ++c)
                if (m != 0 || (l & 1)) {
                    EXPECT_LT(std::fabs(out.coeff(l, m)[c]), 1e-12) << l << " " << m;
                }
    // The error of such an even band, pinned down: with h = pi / 100 it is close to -(h * h / 3) *
    // 2 pi * sqrt(5 / (16 pi)) = -0.000652.
    EXPECT_NEAR(out.coeff(2, 0).r, -0.000652048, 1e-9);
}

TEST(LightCoeffs, ProjectsABandLimitedProbeChannelByChannel) {
    // Y(3, 2) in red, 2 Y(5, -4) in green, 0.5 Y(0, 0) - Y(1, 1) in blue.
    TypedImage<FloatPixel3<float>> probe;
    fillProbe(probe, [](int i, int j, int c) {
        // The azimuth step is 2 pi / 200 = pi / 100, the same as the polar step, so column 200
        // would repeat column 0. The lambda captures nothing, which lets it convert to the
        // function pointer fillProbe takes.
        const double theta = i * kPi / 100, phi = j * kPi / 100;
        const double v = c == 0   ? realY(3, 2, theta, phi)
                         : c == 1 ? 2 * realY(5, -4, theta, phi)
                                  : 0.5 * realY(0, 0, theta, phi) - realY(1, 1, theta, phi);
        return float(v);
    });
    // Room for band 21, one more than the projection fills. Bands 0 to 20 take 21 * 21 = 441
    // coefficients, so index 441 is the first that must keep its sentinel.
    LightCoeffs out(21);
    const FloatPixel3<double> sentinel(-7.0, -7.0, -7.0);
    for (int k = 441; k < out.numCoeffs; ++k)
        out[k] = sentinel;
    computeLightCoeffs(probe, out);
    // The rectangle rule in theta costs a few 1e-4.
    for (int l = 0; l <= 20; ++l)
        for (int m = -l; m <= l; ++m) {
            // Each channel carries its own harmonics, so a mix-up of channels, of the sign of m or
            // of the normalisation shows up as a wrong entry and not only as a wrong scale.
            const FloatPixel3<double> expected(l == 3 && m == 2 ? 1.0 : 0.0,
                                               l == 5 && m == -4 ? 2.0 : 0.0,
                                               l == 0 ? 0.5 : (l == 1 && m == 1 ? -1.0 : 0.0));
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(out.coeff(l, m)[c], expected[c], 2e-3) << l << " " << m << " " << c;
        }
    for (int k = 441; k < out.numCoeffs; ++k)
        EXPECT_EQ(out[k].r, -7.0);
}

TEST(LightCoeffs, PoleRowIsInvisibleAndScalingIsLinear) {
    TypedImage<FloatPixel3<float>> probe;
    // Only row 0 is lit. Its weight is exactly sin 0 = 0, so the comparison can ask for exactly 0
    // without a tolerance.
    fillProbe(probe, [](int i, int, int) { return i == 0 ? 100.0f : 0.0f; });
    LightCoeffs pole(20);
    computeLightCoeffs(probe, pole);
    for (int k = 0; k < 441; ++k)
        EXPECT_EQ(pole[k].r, 0.0);

    // Small whole numbers from 1 to 13, exact in float: row 1, column 2, red gives 1 + 13 % 11 =
    // 3.
    auto pattern = [](int i, int j, int c) { return float(1 + c + ((i * 7 + j * 3) % 11)); };
    fillProbe(probe, pattern);
    LightCoeffs base(20), scaled(20);
    computeLightCoeffs(probe, base);
    // The probe is scaled in place, so base has to be computed first. Multiplying by 4 is exact in
    // float, which leaves only the rounding of the double sums for the tolerance to cover.
    for (size_t i = 0; i < probe.pixelCount(); ++i)
        probe.pixels[i] *= 4.0f;
    computeLightCoeffs(probe, scaled);
    for (int k = 0; k < 441; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(scaled[k][c], 4.0 * base[k][c], 1e-12 * (1 + std::fabs(base[k][c])));
}

TEST(BrdfCoeffs, WritesExactlyTheCoefficientsOfTheLimit) {
    // Red varies as cos 2 phi around 1, green is constant, and blue is 1 only where both polar
    // rows agree.
    std::unique_ptr<BrdfArray> samples(newBrdfArray(100, 100, 200, 0.0));
    for (int a = 0; a < 100; ++a)
        for (int b = 0; b < 100; ++b)
            for (int j = 0; j < 200; ++j)
                (*samples)[a][b][j] = FloatPixel3<double>(1.0 + std::cos(j * sh::kPiOver100 * 2),
                                                          0.5, a == b ? 1.0 : 0.0);
    // NaN marks the untouched entries. It also shows that the call assigns its results: adding to
    // the old contents would leave NaN in the written entries too.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::unique_ptr<BrdfArray> coeffs(newBrdfArray(21, 21, 21, nan));
    computeBrdfCoeffs(*samples, *coeffs, 10);
    for (int l = 0; l <= 20; ++l)
        for (int p = 0; p <= 20; ++p)
            for (int q = 0; q <= 20; ++q) {
                // The limit 10 bounds p and q but not l, which runs to 20. Within that, q may
                // exceed neither l nor p: (2, 3, 3) breaks the first rule and (5, 3, 4) the
                // second.
                const bool written = q <= 10 && q <= p && p <= 10 && q <= l;
                EXPECT_EQ(std::isnan((*coeffs)[l][p][q].r), !written) << l << " " << p << " " << q;
            }
    EXPECT_TRUE(std::isnan((*coeffs)[5][3][4].r));
    EXPECT_TRUE(std::isnan((*coeffs)[2][3][3].r));
    // Constant in the azimuth difference: nothing for q >= 1 (green); the
    // cos 2 phi of red shows only at q = 2.
    for (int l = 1; l <= 20; ++l)
        for (int p = 1; p <= 10; ++p)
            for (int q = 1; q <= std::min(l, p); ++q) {
                EXPECT_LT(std::fabs((*coeffs)[l][p][q].g), 1e-12);
                if (q != 2) {
                    EXPECT_LT(std::fabs((*coeffs)[l][p][q].r), 1e-12);
                }
            }
    // Guards against passing with zeros everywhere: the cos 2 phi of red must leave something at q
    // = 2.
    EXPECT_GT(std::fabs((*coeffs)[2][2][2].r), 1e-3);
}

TEST(BrdfCoeffs, MatchesTheDirectTripleSum) {
    // A smooth BRDF; the separable sums against one written-out triple sum.
    std::unique_ptr<BrdfArray> samples(newBrdfArray(100, 100, 200, 0.0));
    for (int a = 0; a < 100; ++a)
        for (int b = 0; b < 100; ++b)
            for (int j = 0; j < 200; ++j) {
                // The azimuth factor 1 + 0.5 cos phi has content at q = 0 and q = 1 only, the two
                // values of q in the cases below. Green and blue are multiples of red, so one red
                // sum serves all three channels.
                const double v = std::cos(a * 0.03) * std::sin(b * 0.02 + 0.1) *
                                 (1.0 + 0.5 * std::cos(j * sh::kPiOver100));
                (*samples)[a][b][j] = FloatPixel3<double>(v, 2 * v, -v);
            }
    std::unique_ptr<BrdfArray> coeffs(newBrdfArray(21, 21, 21, 0.0));
    computeBrdfCoeffs(*samples, *coeffs, 10);
    // Triples (l, p, q), from the lowest entry to l = 20 and p = 10, the highest bands computed.
    // Each costs 100 * 100 * 200 = 2 million terms.
    const int cases[][3] = {{0, 0, 0}, {3, 1, 1}, {7, 4, 0}, {20, 10, 1}};
    for (const auto& lpq : cases) {
        const int l = lpq[0], p = lpq[1], q = lpq[2];
        double sum = 0.0;
        for (int a = 0; a < 100; ++a)
            for (int b = 0; b < 100; ++b)
                for (int j = 0; j < 200; ++j)
                    sum += (*samples)[a][b][j].r * legendreReal(l, q, a) *
                           shBasisTables().sinTheta[a] * legendreReal(p, q, b) *
                           shBasisTables().sinTheta[b] * std::cos(q * j * sh::kPiOver100);
        // The leading factor is sqrt(2 pi) for q = 0 and sqrt(pi) otherwise. The remaining factors
        // are the two polar steps of pi / 100 and the azimuth step 2 pi / 200.
        const double f = std::sqrt(kPi) * (q == 0 ? std::sqrt(2.0) : 1.0) * sh::kPiOver100 *
                         sh::kPiOver100 * (2 * kPi / 200);
        EXPECT_NEAR((*coeffs)[l][p][q].r, f * sum, 1e-12) << l << " " << p << " " << q;
        EXPECT_NEAR((*coeffs)[l][p][q].g, 2 * f * sum, 2e-12);
        EXPECT_NEAR((*coeffs)[l][p][q].b, -f * sum, 1e-12);
    }
}

TEST(BrdfCoeffs, SpikeAtThePoleGivesNothing) {
    std::unique_ptr<BrdfArray> samples(newBrdfArray(100, 100, 200, 0.0));
    // Both polar rows are 0, so each sample is weighted by sin 0 twice and the sums are exactly 0.
    for (int j = 0; j < 200; ++j)
        (*samples)[0][0][j] = FloatPixel3<double>(1.0, 1.0, 1.0);
    std::unique_ptr<BrdfArray> coeffs(newBrdfArray(21, 21, 21, 0.0));
    computeBrdfCoeffs(*samples, *coeffs, 10);
    for (int q = 0; q <= 10; ++q)
        for (int p = q; p <= 10; ++p)
            for (int l = q; l <= 20; ++l)
                EXPECT_EQ((*coeffs)[l][p][q].r, 0.0);
}

namespace {

struct OrderCase {
    const char* name;
    // The norm that counts as 100 % in each channel; the percentages and the 97 % test are taken
    // against it.
    FloatPixel3<double> reference;
    // (l, p, q, value) entries; every other coefficient is 0.
    std::vector<std::array<double, 4>> entries;
    // The whole text expected on standard output, compared character by character.
    const char* output;
    int brdfOrder;
};

} // namespace

TEST(Order, PrintsFiveLinesAndChoosesOrders) {
    const OrderCase cases[] = {
        // The whole norm in (0, 0, 0): red passes 97 % within p = 0, so the
        // next coefficient (p = 1) claims it; green and blue never pass.
        {"first coefficient",
         {1.0, 2.0, 100.0},
         {{0, 0, 0, 1.0}},
         "BRDF coefficient norm is 1.000000 1.000000 1.000000\n"
         "Percentage accuracy is 100.000000 50.000000 1.000000\n"
         "brdfOrder is 1 0 0\n"
         "Light coefficient norm is 1.000000 1.000000 1.000000\n"
         "lightOrder is 1 0 0\n",
         1},
        // Energy spread over p = 0 ... 3 and l up to 6.
        {"spread",
         {10.0, 10.0, 10.0},
         {{0, 0, 0, 1.0}, {2, 1, 0, 2.0}, {3, 2, 1, 2.0}, {6, 3, 3, 1.0}, {1, 3, 0, 0.5}},
         "BRDF coefficient norm is 10.250000 10.250000 10.250000\n"
         "Percentage accuracy is 102.500000 102.500000 102.500000\n"
         "brdfOrder is 3 3 3\n"
         "Light coefficient norm is 10.250000 10.250000 10.250000\n"
         "lightOrder is 6 6 6\n",
         3},
        // Nothing reaches 97 %: the BRDF order falls back to 10.
        {"short",
         {100.0, 100.0, 100.0},
         {{4, 2, 2, 3.0}},
         "BRDF coefficient norm is 9.000000 9.000000 9.000000\n"
         "Percentage accuracy is 9.000000 9.000000 9.000000\n"
         "brdfOrder is 0 0 0\n"
         "Light coefficient norm is 0.000000 0.000000 0.000000\n"
         "lightOrder is 0 0 0\n",
         10},
    };
    // No case fills the light, so the expected text follows from the BRDF entries and the
    // reference alone, the light norm lines included. In "spread" the norm is the sum of squares 1
    // + 4 + 4 + 1 + 0.25 = 10.25.
    LightCoeffs light(20);
    for (const OrderCase& c : cases) {
        std::unique_ptr<BrdfArray> coeffs(newBrdfArray(21, 21, 21, 0.0));
        // The indices are stored as doubles beside the value and cast back here. All channels get
        // the same value, so they differ only through the reference.
        for (const auto& e : c.entries)
            (*coeffs)[size_t(e[0])][size_t(e[1])][size_t(e[2])] =
                FloatPixel3<double>(e[3], e[3], e[3]);
        // Starts at -1, which no case expects, so an order that is not assigned fails the test.
        int lightOrder = -1, brdfOrder = -1;
        testing::internal::CaptureStdout();
        computeOrder(light, *coeffs, c.reference, lightOrder, brdfOrder);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.name;
        // The returned light order is 20 in each case, even where the printed one is 6 or 0; only
        // the BRDF order follows the analysis.
        EXPECT_EQ(lightOrder, 20) << c.name;
        EXPECT_EQ(brdfOrder, c.brdfOrder) << c.name;
    }
}
