// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <gtest/gtest.h>

#include <lumImage/host/ThreadPool.h>

#include "ShTestUtil.h"

#include "sh/ReflectionMap.h"
#include "sh/SHTables.h"
#include "sh/ZonalReflectionMap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

using namespace lumImage;
using namespace shtest;

namespace {

// Checks the reflection map, a 200 x 100 image whose pixels each hold the coefficients (p, q) of
// the light reflected there, and the specular maps evaluated from it. Light and BRDF coefficients
// go through computeReflectionCoeffs into an SHRMImage, and computeSpecularMap sums each record
// for one view direction; a shorter path builds just the (p, 0) terms for the pole view. The
// rotation needs a table, held either in an SHContext or in global state set by
// initializeReflectance and dropped by finalizeReflectance. Tests that touch the global table or
// the pool's thread count put them back at their end.
std::unique_ptr<BrdfArray> zeroBrdf() {
    const unsigned dims[3] = {21, 21, 21};
    std::unique_ptr<BrdfArray> a(new BrdfArray(dims));
    std::memset(static_cast<void*>(a->data), 0, a->size * sizeof(*a->data));
    return a;
}

// Random coefficients at every entry the reflection map reads.
std::unique_ptr<BrdfArray> randomBrdf(unsigned seed) {
    // Starts from zeros, so the entries outside the loops below hold 0 and not stray memory.
    std::unique_ptr<BrdfArray> brdf = zeroBrdf();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // q stops at min(l, p), because a coefficient needs q within both bands: for l = 2 and p = 10,
    // q runs from 0 to 2.
    for (int l = 0; l <= 20; ++l)
        for (int p = 0; p <= 10; ++p)
            for (int q = 0; q <= std::min(l, p); ++q)
                (*brdf)[size_t(l)][size_t(p)][size_t(q)] =
                    FloatPixel3<double>(u(rng), u(rng), u(rng));
    return brdf;
}

// The seed makes a run repeatable, but the compiler may choose the order in which the three
// arguments are drawn. Expected values must therefore be worked out from the filled arrays, never
// written down as constants.
void randomLight(LightCoeffs& light, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < light.numCoeffs; ++k)
        light[k] = FloatPixel3<double>(u(rng), u(rng), u(rng));
}

// The rotation table is global and outlives a test. Dropping it before and after each one keeps
// the results independent of the order in which tests run.
class ReflectionMap : public ::testing::Test {
protected:
    // Another suite in the same process may have left a table loaded, and the test without a table
    // would then compute a map.
    void SetUp() override { finalizeReflectance(); }
    void TearDown() override { finalizeReflectance(); }
};

} // namespace

TEST_F(ReflectionMap, WithoutATableTheOutputIsUntouched) {
    LightCoeffs light(20);
    randomLight(light, 1);
    std::unique_ptr<BrdfArray> brdf = zeroBrdf();
    SHRMImage out;
    out.allocate(3, 2);
    // A marker in the middle of the 3 x 2 image; clearing or rewriting the pixels would lose it.
    out.pixels[4].coeffs[7].g = 5.0;
    SHCoeffs10* before = out.pixels;
    RecordingProgress progress;
    // This overload takes no context and relies on the global table, which SetUp has dropped.
    computeReflectionCoeffs(light, *brdf, 20, 10, out, &progress);
    EXPECT_EQ(out.width, 3);
    // An unchanged pointer shows that the image was not reallocated, which its size alone would
    // not tell.
    EXPECT_EQ(out.pixels, before);
    EXPECT_EQ(out.pixels[4].coeffs[7].g, 5.0);
    EXPECT_TRUE(progress.values.empty());
}

// Band 0 only, with a table of ones: every pixel holds
// (p, 0) = sqrt(2 pi) L(0, 0) rho(0, p, 0), whatever brdfOrder says.
TEST_F(ReflectionMap, BandZeroWithUnitTable) {
    // The context is built directly on this array, so the test does not depend on the global table
    // the fixture has dropped. With each rotation factor at 1, the expected value reduces to a
    // plain product.
    std::shared_ptr<double[]> ones(new double[size_t(SHContext::kRotationTableSize)]);
    std::fill(ones.get(), ones.get() + SHContext::kRotationTableSize, 1.0);
    const SHContext context(ones);
    LightCoeffs light(20);
    randomLight(light, 2);
    std::unique_ptr<BrdfArray> brdf = zeroBrdf();
    // Red grows with p, green is negative for p > 0 and blue stays 1, so swapped channels or a
    // wrong p are noticed.
    for (int p = 0; p <= 10; ++p)
        (*brdf)[0][size_t(p)][0] = FloatPixel3<double>(0.1 * (p + 1), -0.2 * p, 1.0);

    std::vector<SHCoeffs10> first;
    // The light order is 0 throughout and only the BRDF order changes. The value 20 lies above the
    // highest stored p, 10, and must still give the same map.
    for (int brdfOrder : {0, 10, 20}) {
        SHRMImage out;
        RecordingProgress progress;
        computeReflectionCoeffs(context, light, *brdf, 0, brdfOrder, out, &progress);
        ASSERT_EQ(out.width, 200);
        ASSERT_EQ(out.height, 100);
        EXPECT_EQ(progress.values, (std::vector<double>{0.5, 0.75, 0.9}));
        // 997 shares no factor with the 200 columns, so the sampled pixels wander over columns as
        // well as rows.
        for (size_t i = 0; i < out.pixelCount(); i += 997)
            for (int p = 0; p <= 10; ++p)
                for (int q = -p; q <= p; ++q)
                    for (int c = 0; c < 3; ++c) {
                        // Band 0 has only m = 0, so nothing can reach a coefficient with q != 0.
                        const double expected =
                            q == 0 ? std::sqrt(2 * kPi) * light[0][c] * (*brdf)[0][size_t(p)][0][c]
                                   : 0.0;
                        ASSERT_NEAR(out.pixels[i].coeff(p, q)[c], expected, 1e-14)
                            << i << " " << p << " " << q;
                    }
        // The map for BRDF order 0 becomes the reference, and the later ones must equal it byte
        // for byte.
        if (first.empty())
            first.assign(out.pixels, out.pixels + out.pixelCount());
        else
            EXPECT_EQ(std::memcmp(first.data(), out.pixels, first.size() * sizeof(SHCoeffs10)), 0);
    }
}

// With rho(l, p, 0) only, the q = 0 coefficients are, band by band, the
// zonal coefficient of the lighting turned to each pixel's direction (the
// addition theorem):
//     (p, 0) at pixel (b, a) = sqrt(2 pi) sum_l rho(l, p, 0) sqrt(4 pi/(2l+1))
//                                sum_m L(l, m) Y(l, m)(theta_a, phi_b).
// A mirrored or rotated map fails here.
TEST_F(ReflectionMap, ZonalSumsAreTheLightingSeenFromEachPixel) {
    // Has to succeed before anything else: without a table the call below would leave the map
    // empty.
    ASSERT_TRUE(initializeReflectance(generatedTable().c_str(), nullptr));
    LightCoeffs light(20);
    randomLight(light, 3);
    std::unique_ptr<BrdfArray> brdf = zeroBrdf();
    // Green falls with the band, 0.5 at l = 0 and 0.1 at l = 4, so a band given the weight of
    // another shows. Blue is 1 for p = 0 and 0 for p = 4, which catches a mix-up of the two.
    for (int l = 0; l <= 20; ++l)
        for (int p : {0, 4})
            (*brdf)[size_t(l)][size_t(p)][0] = FloatPixel3<double>(1.0, 0.5 / (l + 1), p == 0);
    SHRMImage out;
    computeReflectionCoeffs(light, *brdf, 20, 10, out, nullptr);
    ASSERT_EQ(out.pixelCount(), 20000u);
    // Pairs of column and row: the pole row, the last pixel, and points between them that have no
    // symmetry to hide a mirrored map.
    const int pixels[][2] = {{0, 0}, {17, 3}, {50, 50}, {150, 71}, {199, 99}, {101, 33}};
    for (const auto& ba : pixels) {
        const int b = ba[0], a = ba[1];
        // Both steps are pi / 100, so pixel (50, 50) looks along theta = phi = pi / 2, the +Y
        // axis.
        const double theta = a * kPi / 100, phi = b * kPi / 100;
        for (int p : {0, 4}) {
            FloatPixel3<double> expected(0, 0, 0);
            for (int l = 0; l <= 20; ++l) {
                FloatPixel3<double> zonal(0, 0, 0);
                for (int m = -l; m <= l; ++m)
                    for (int c = 0; c < 3; ++c)
                        zonal[c] += light.coeff(l, m)[c] * realY(l, m, theta, phi);
                // For l = 0 the factor sqrt(4 pi) cancels Y(0, 0) = 1 / sqrt(4 pi), which leaves
                // sqrt(2 pi) L(0, 0) rho(0, p, 0), the formula of the band 0 test.
                for (int c = 0; c < 3; ++c)
                    expected[c] += std::sqrt(2 * kPi) * (*brdf)[size_t(l)][size_t(p)][0][c] *
                                   std::sqrt(4 * kPi / (2 * l + 1)) * zonal[c];
            }
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(out(b, a).coeff(p, 0)[c], expected[c], 1e-9)
                    << "pixel " << b << "," << a << " p " << p << " c " << c;
        }
    }
}

TEST_F(ReflectionMap, ReusedOutputIsRebuiltNotAccumulated) {
    ASSERT_TRUE(initializeReflectance(generatedTable().c_str(), nullptr));
    LightCoeffs light(20);
    randomLight(light, 4);
    std::unique_ptr<BrdfArray> brdf = zeroBrdf();
    for (int l = 0; l <= 20; ++l)
        for (int p = 0; p <= 10; ++p)
            for (int q = 0; q <= std::min(l, p); ++q)
                (*brdf)[size_t(l)][size_t(p)][size_t(q)] =
                    FloatPixel3<double>(1.0 / (1 + l + p + q), 0, 0);
    // The second call on the same image must replace the first result. If it added to the old
    // pixels, each nonzero coefficient would come out doubled.
    SHRMImage once, twice;
    computeReflectionCoeffs(light, *brdf, 4, 10, once, nullptr);
    computeReflectionCoeffs(light, *brdf, 4, 10, twice, nullptr);
    computeReflectionCoeffs(light, *brdf, 4, 10, twice, nullptr);
    EXPECT_EQ(std::memcmp(once.pixels, twice.pixels, once.pixelCount() * sizeof(SHCoeffs10)), 0);
}

// Part i covers the rows from shrmRowStart(i) up to shrmRowStart(i + 1). For 7 threads, 100 = 7 *
// 14 + 2, so the first two parts take 15 rows and the others 14.
TEST(ReflectionMapRows, SplitGivesTheFirstThreadsOneRowMore) {
    struct Case {
        int threads;
        std::vector<int> sizes;
    };
    // The empty list for 128 threads means that the sizes are not compared: there are more parts
    // than rows, and only gapless coverage is asked for.
    const Case cases[] = {{1, {100}},
                          {3, {34, 33, 33}},
                          {7, {15, 15, 14, 14, 14, 14, 14}},
                          {100, std::vector<int>(100, 1)},
                          {4, {25, 25, 25, 25}},
                          {128, {}}};
    for (const Case& c : cases) {
        int covered = 0;
        for (int i = 0; i < c.threads; ++i) {
            const int size =
                sh::shrmRowStart(i + 1, c.threads, 100) - sh::shrmRowStart(i, c.threads, 100);
            // Each part must start where the previous one ended, so no row is skipped or computed
            // twice.
            EXPECT_EQ(sh::shrmRowStart(i, c.threads, 100), covered);
            if (!c.sizes.empty()) {
                EXPECT_EQ(size, c.sizes[size_t(i)]) << c.threads << " threads, part " << i;
            }
            covered += size;
        }
        EXPECT_EQ(covered, 100) << c.threads;
    }
}

// The map is the same bit for bit whatever the pool's thread count.
TEST(ReflectionMapThreads, IdenticalFor1_3_7_100Threads) {
    // This suite does not use the fixture, so it drops and loads the global table itself.
    finalizeReflectance();
    ASSERT_TRUE(initializeReflectance(generatedTable().c_str(), nullptr));
    LightCoeffs light(20);
    randomLight(light, 5);
    std::unique_ptr<BrdfArray> brdf = randomBrdf(6);

    lumUtil::ThreadPool& pool = lumUtil::ThreadPool::get();
    // The pool is shared by the whole process; its thread count is kept here and restored after
    // the loop.
    const int saved = pool.threadCount();
    std::vector<SHCoeffs10> reference;
    // From a single thread up to 100, one for each row of the map. The result for one thread is
    // the reference for the others.
    for (int threads : {1, 3, 7, 100}) {
        pool.setThreadCount(threads);
        SHRMImage out;
        computeReflectionCoeffs(light, *brdf, 8, 10, out, nullptr);
        ASSERT_EQ(out.pixelCount(), 20000u);
        if (reference.empty())
            reference.assign(out.pixels, out.pixels + out.pixelCount());
        else
            EXPECT_EQ(
                std::memcmp(reference.data(), out.pixels, reference.size() * sizeof(SHCoeffs10)), 0)
                << threads << " threads";
    }
    pool.setThreadCount(saved);
    finalizeReflectance();
}

TEST(ReflectionMapThreads, ZonalPathGivesTheWholeMapsPoleViewBitForBit) {
    // The lighting builds only the coefficients (p, 0) and evaluates them
    // from the pole; that must be the whole map's specular map to the bit,
    // whatever the thread count.
    finalizeReflectance();
    ASSERT_TRUE(initializeReflectance(generatedTable().c_str(), nullptr));
    LightCoeffs light(20);
    randomLight(light, 7);
    std::unique_ptr<BrdfArray> brdf = randomBrdf(8);
    // Taken after the table is loaded, because it captures the state of that moment. Both paths
    // then work from the same context.
    const SHContext context = SHContext::current();
    SHRMImage whole;
    computeReflectionCoeffs(context, light, *brdf, 20, 10, whole, nullptr);
    TypedImage<FloatPixel3<float>> expected;
    // Along +Z the basis functions with q != 0 vanish, which is why the coefficients (p, 0) are
    // enough for this view.
    const double pole[3] = {0.0, 0.0, 1.0};
    computeSpecularMap(context, whole, pole, 10, 1.0, expected);

    lumUtil::ThreadPool& pool = lumUtil::ThreadPool::get();
    const int saved = pool.threadCount();
    for (int threads : {1, 7}) {
        pool.setThreadCount(threads);
        sh::ZonalReflectionMap zonal;
        RecordingProgress progress;
        // There is no BRDF order to pass; the order 10 is given only when the specular map is
        // evaluated.
        sh::computeZonalReflectionCoeffs(context, light, *brdf, 20, zonal, &progress);
        EXPECT_EQ(progress.values, (std::vector<double>{0.5, 0.75, 0.9}));
        TypedImage<FloatPixel3<float>> fast;
        sh::computePoleSpecularMap(context, zonal, 10, 1.0, fast);
        ASSERT_EQ(fast.width, 200);
        ASSERT_EQ(fast.height, 100);
        EXPECT_EQ(std::memcmp(fast.pixels, expected.pixels, 20000 * sizeof(*fast.pixels)), 0)
            << threads << " threads";
    }
    pool.setThreadCount(saved);

    // Without a rotation table both are empty.
    sh::ZonalReflectionMap none;
    // The context without a table leaves the zonal map empty. The evaluation then gets a context
    // that has its table, so it must notice the empty map itself.
    sh::computeZonalReflectionCoeffs(SHContext(nullptr), light, *brdf, 20, none, nullptr);
    TypedImage<FloatPixel3<float>> empty;
    sh::computePoleSpecularMap(context, none, 10, 1.0, empty);
    EXPECT_EQ(empty.width, 0);
    finalizeReflectance();
}

namespace {

// A 200 x 100 map with varied records; pixel i gets coefficients from a hash.
void fillMap(SHRMImage& map) {
    map.allocate(200, 100);
    // 121 = 11 * 11 coefficients, bands 0 to 10. Each channel scales or shifts the sine
    // differently: pixel 0, coefficient 0 has v = 0 and becomes (0.2, 0, 3).
    for (size_t i = 0; i < map.pixelCount(); ++i)
        for (int c = 0; c < 121; ++c) {
            const double v = std::sin(0.37 * double(i) + 1.3 * c);
            map.pixels[i].coeffs[c] =
                FloatPixel3<double>(v + 0.2, 0.5 * v, (c == 0) * 3.0 + 0.1 * v);
        }
}

// The evaluation written out: sum of the record against the basis at (t, s),
// clamped at 0, then scaled.
FloatPixel3<float> evaluate(const SHCoeffs10& r, double t, double s, int order, double scale) {
    // Summed in double and rounded to float only after clamping and scaling. A negative order
    // skips the loop and gives 0.
    double sum[3] = {0, 0, 0};
    for (int p = 0; p <= order; ++p)
        for (int q = -p; q <= p; ++q)
            for (int c = 0; c < 3; ++c)
                sum[c] += r.coeff(p, q)[c] * evaluateRealSH(p, q, t, s);
    // Must come before the scaling: a sum of -1 scaled by -1 gives 0 this way, but 1 if the clamp
    // came last.
    for (double& v : sum)
        v = v < 0 ? 0 : v;
    return FloatPixel3<float>(float(sum[0] * scale), float(sum[1] * scale), float(sum[2] * scale));
}

} // namespace

TEST(SpecularMap, EvaluatesEveryRecordInTheViewDirection) {
    // Evaluation needs only the basis tables, so no rotation table is loaded here.
    initializeSHTables();
    SHRMImage map;
    fillMap(map);
    // A direction and the grid position where it must be read, in steps of pi / 100: t = 100 theta
    // / pi and s = 100 phi / pi, with phi counted from 0 to 2 pi.
    struct Case {
        double dir[3];
        double t, s;
    };
    // Directions are not normalised: t comes from z alone, so (1, 1, 0.3) gives acos(0.3) / pi *
    // 100, about 40.3, and z = 2 counts as 1. Straight down is read at 98.9999, just short of the
    // last sampled row, 99. For (0, -1, 0) the azimuth is 3 pi / 2, hence s = 150.
    const Case cases[] = {
        {{0, 0, 1}, 0.0, 0.0},      {{0, 0, 2}, 0.0, 0.0},
        {{0, 0, -1}, 98.9999, 0.0}, {{1, 0, 0}, 50.0, 0.0},
        {{0, -1, 0}, 50.0, 150.0},  {{1, 1, 0.3}, std::acos(0.3) / kPi * 100, 25.0},
    };
    for (const Case& c : cases) {
        TypedImage<FloatPixel3<float>> out;
        computeSpecularMap(map, c.dir, 10, 1.0, out);
        ASSERT_EQ(out.width, 200);
        ASSERT_EQ(out.height, 100);
        // Takes every 331st record, 61 of the 20000, since the written-out sum is slow.
        for (size_t i = 0; i < map.pixelCount(); i += 331) {
            const FloatPixel3<float> e = evaluate(map.pixels[i], c.t, c.s, 10, 1.0);
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(out.pixels[i][ch], e[ch], 1e-5 * (1 + std::fabs(e[ch])))
                    << c.dir[0] << "," << c.dir[1] << "," << c.dir[2] << " pixel " << i;
        }
    }
    // Straight up only the zonal terms remain: sum of sqrt((2p+1)/(4 pi)) (p, 0).
    const double up[3] = {0, 0, 1};
    TypedImage<FloatPixel3<float>> out;
    computeSpecularMap(map, up, 10, 1.0, out);
    for (size_t i : {size_t(0), size_t(12345)}) {
        double sum = 0;
        for (int p = 0; p <= 10; ++p)
            sum += std::sqrt((2 * p + 1) / (4 * kPi)) * map.pixels[i].coeff(p, 0).r;
        // Records whose sum is negative must come out as 0, hence the max.
        EXPECT_FLOAT_EQ(out.pixels[i].r, float(std::max(0.0, sum)));
    }
}

TEST(SpecularMap, ClampsBeforeScalingAndReusesTheOutput) {
    initializeSHTables();
    SHRMImage map;
    map.allocate(200, 100);
    // Sets one coefficient per record. The values expected below hold only if allocate leaves the
    // others at 0.
    for (size_t i = 0; i < map.pixelCount(); ++i)
        map.pixels[i].coeff(0, 0) = FloatPixel3<double>(1.0, -1.0, 0.5);
    const double up[3] = {0, 0, 1};
    // Y(0, 0) = 1 / sqrt(4 pi), the same in all directions.
    const float y00 = float(0.28209479177387814);
    TypedImage<FloatPixel3<float>> out;
    out.allocate(100, 200); // same pixel count: the array is reused
    FloatPixel3<float>* array = out.pixels;
    // With scale 2, red gives 1 * 2 * y00, green is negative and clamps to 0, and blue gives 0.5 *
    // 2 * y00 = y00.
    computeSpecularMap(map, up, 10, 2.0, out);
    EXPECT_EQ(out.pixels, array);
    EXPECT_EQ(out.width, 200);
    EXPECT_FLOAT_EQ(out.pixels[77].r, 2 * y00);
    EXPECT_EQ(out.pixels[77].g, 0.0f);
    EXPECT_FLOAT_EQ(out.pixels[77].b, y00);
    // A negative scale tells the order of the two steps. Green sums to -y00; clamped first it
    // stays 0, while scaling first would turn it into +y00 and fail the check.
    computeSpecularMap(map, up, 10, -1.0, out);
    for (size_t i = 0; i < out.pixelCount(); i += 101)
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(out.pixels[i][c], 0.0f);
    // A negative order sums nothing; a small map is evaluated at its own size.
    computeSpecularMap(map, up, -1, 1.0, out);
    EXPECT_EQ(out.pixels[5].r, 0.0f);
    SHRMImage small;
    small.allocate(4, 3);
    computeSpecularMap(small, up, 10, 1.0, out);
    // The output still has 200 x 100 pixels from the call before, so it has to take the size of
    // the map it is given.
    EXPECT_EQ(out.width, 4);
    EXPECT_EQ(out.height, 3);
}

TEST(SpecularMap, EmptyAndOversizedMapsStayInsideTheTables) {
    initializeSHTables();
    // An empty map (the path without a rotation table) gives an empty image
    // and never evaluates a grid it lacks.
    SHRMImage empty;
    const double down[3] = {0, 0, -1};
    const double west[3] = {-1, -1e-9, 0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With x not a number no azimuth can be derived, although z = 0.5 is valid.
    const double undefined[3] = {nan, 0, 0.5}; // no azimuth: read at the pole
    TypedImage<FloatPixel3<float>> out;
    computeSpecularMap(empty, down, 10, 1.0, out);
    EXPECT_EQ(out.width, 0);
    EXPECT_EQ(out.height, 0);
    // A map larger than the sampled tables: the far end of the polar and
    // azimuth ranges stays inside them (address sanitizer checks the reads).
    SHRMImage large;
    // Twice the sampled grid in each direction, so a table index taken from the map's size instead
    // of the grid's would run past the end.
    large.allocate(400, 200);
    for (size_t i = 0; i < large.pixelCount(); ++i)
        large.pixels[i].coeff(0, 0) = FloatPixel3<double>(1.0, 1.0, 1.0);
    for (const double* dir : {down, west, undefined}) {
        computeSpecularMap(large, dir, 10, 1.0, out);
        ASSERT_EQ(out.width, 400);
        // Only the constant term (0, 0) is set, so each direction must give the same value. For
        // the undefined direction this also shows that the NaN does not reach the image.
        EXPECT_FLOAT_EQ(out.pixels[0].r, float(0.28209479177387814));
    }
}
