// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "LightingTestUtil.h"

#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/SphereMap.h>
#include <lumImage/lighting/IrradianceAlg.h>

using namespace lumImage;

namespace {

// A map of one pixel that shows a chosen direction with a chosen solid angle:
// the smallest fixture that exercises one basis term.
class OneDirectionMap : public EnvironmentMap {
public:
    // Passing kLatLong only fills in the base class's layout argument: the overrides below ignore
    // both the pixel coordinates and that layout, so the stored direction and solid angle are what
    // a caller gets for whatever pixel it asks about.
    OneDirectionMap(lumLinear::VectorFlt d, float omega)
        : EnvironmentMap(kLatLong), dir_(d), omega_(omega) {}
    bool isValidCoord(float, float) const override { return true; }
    bool coordToDir(float, float, lumLinear::VectorFlt& dir, float& solidAngle,
                    bool wantSolidAngle) const override {
        dir = dir_;
        // solidAngle is written only on request. The three-argument overload relies on this: it
        // passes false with an uninitialised local and never reads it back.
        if (wantSolidAngle)
            solidAngle = omega_;
        return true;
    }
    bool coordToDir(float u, float v, lumLinear::VectorFlt& dir) const override {
        float s;
        return coordToDir(u, v, dir, s, false);
    }
    void dirToCoord(const lumLinear::VectorFlt&, float& u, float& v) const override {
        u = v = 0.5f;
    }

private:
    lumLinear::VectorFlt dir_;
    float omega_;
};

// Flattens the nine RGB coefficients into 27 floats, so that coefficient k of channel ch sits at 3
// * k + ch. The index arithmetic in the tests below depends on this order; for example, blue of
// coefficient 2 is element 8.
std::vector<float> coefficients(const IrradianceAlg& alg) {
    FloatPixel3<float> c[9];
    alg.getCoefficients(c);
    std::vector<float> out;
    for (const auto& p : c)
        out.insert(out.end(), {p.r, p.g, p.b});
    return out;
}

lum::Reference<EnvironmentMap> mapOf(Image* image) {
    return lum::Reference<EnvironmentMap>(newEnvironmentMap(*image));
}

} // namespace

TEST(IrradianceAlg, NewObjectIsZero) {
    IrradianceAlg alg;
    for (float c : coefficients(alg))
        EXPECT_EQ(c, 0.0f);
    Irradiance irr;
    // Starting from 7 makes the zeros below meaningful: they show that getIrradiance writes all 16
    // entries of each matrix, where an entry it skipped would still hold 7.
    for (int i = 0; i < 16; ++i)
        irr.red.m[i / 4][i % 4] = irr.green.m[i / 4][i % 4] = irr.blue.m[i / 4][i % 4] = 7.0;
    alg.getIrradiance(irr);
    for (const auto* m : {&irr.red, &irr.green, &irr.blue})
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(m->m[i / 4][i % 4], 0.0);
}

TEST(IrradianceAlg, UnsupportedMapsContributeNothing) {
    // One accumulator takes a map with no image, a map with four-channel float pixels and a map
    // whose image was never allocated, so a single check at the end covers the three.
    IrradianceAlg alg;
    LatLongMap noImage(8, 4);
    alg.accumulate(noImage);
    auto* float4 = new TypedImage<FloatPixel4<float>>();
    float4->allocate(8, 4);
    for (int i = 0; i < 32; ++i)
        float4->pixels[i] = FloatPixel4<float>(1, 1, 1, 1);
    // The temporary reference lives until the end of the full expression, which keeps the map
    // alive for the whole accumulate call.
    alg.accumulate(*mapOf(float4));
    auto* empty = new TypedImage<FloatPixel3<float>>();
    LatLongMap emptyMap(8, 4);
    emptyMap.image = empty;
    alg.accumulate(emptyMap);
    for (float c : coefficients(alg))
        EXPECT_EQ(c, 0.0f);
}

TEST(IrradianceAlg, UniformLightGivesConstantIrradiance) {
    lum::Reference<Image> white(lighttest::makeImage(
        200, 100, [](int, int) { return FloatPixel3<float>(1.0f, 1.0f, 1.0f); }));
    IrradianceAlg alg;
    alg.accumulate(*mapOf(white.get()));
    const std::vector<float> c = coefficients(alg);
    for (int ch = 0; ch < 3; ++ch) {
        // Unit radiance over the sphere integrates to 4 pi * 0.282095, and the coefficients carry
        // a factor 1/pi, which leaves 4 * 0.282095, about 1.128. The higher terms integrate to
        // zero over the sphere.
        EXPECT_NEAR(c[size_t(ch)], 4.0 * 0.282095, 2e-3);
        for (int k = 1; k < 9; ++k)
            EXPECT_NEAR(c[size_t(3 * k + ch)], 0.0, 2e-3) << "coefficient " << k;
    }
    Irradiance irr;
    alg.getIrradiance(irr);
    // Only the constant term survives: pi * 1.128 * 0.282095 = 1. It sits in entry 15, m[3][3],
    // which the form multiplies by 1 * 1 whatever the normal.
    for (const auto* m : {&irr.red, &irr.green, &irr.blue})
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(m->m[i / 4][i % 4], i == 15 ? 1.0 : 0.0, 2e-3) << "entry " << i;

    // Accumulating the same map again doubles every coefficient.
    alg.accumulate(*mapOf(white.get()));
    // getIrradiance ran between the two accumulations, so exact doubling also shows that it leaves
    // the stored sums alone.
    const std::vector<float> twice = coefficients(alg);
    for (size_t i = 0; i < c.size(); ++i)
        EXPECT_NEAR(twice[i], 2.0f * c[i], 1e-5f + 2e-4f * std::fabs(c[i])); // float sums
}

TEST(IrradianceAlg, OnlyTheUsedPartOfCrossAndSphereMapsCounts) {
    // All ones, cells and corners included: a full sphere of unit radiance
    // gives the same band-0 coefficient whatever the layout.
    for (int w : {96, 64}) {
        // Gives 96x128, a cross of 3 by 4 cells of 32 pixels with six of the twelve in use, and
        // 64x64, a sphere map whose corners lie outside the disc.
        const int h = w == 96 ? 128 : 64;
        lum::Reference<Image> ones(
            lighttest::makeImage(w, h, [](int, int) { return FloatPixel3<float>(1, 1, 1); }));
        lum::Reference<EnvironmentMap> map = mapOf(ones.get());
        ASSERT_TRUE(map);
        IrradianceAlg alg;
        alg.accumulate(*map);
        EXPECT_NEAR(coefficients(alg)[0], 4.0 * 0.282095, 0.03) << w << "x" << h;
    }
}

TEST(IrradianceAlg, HalfPixelsIgnoreTheFourthChannel) {
    auto make = [](float fourth) {
        auto* image = new TypedImage<FloatPixel4<half>>();
        image->allocate(16, 8);
        // Red rises from 0.5 to 1.77 across the pixels while the fourth channel is constant, 0 in
        // one image and 1000 in the other. If it leaked into the sums, the exact comparison below
        // would fail.
        for (int i = 0; i < 128; ++i)
            image->pixels[i] =
                FloatPixel4<half>(half(0.5f + 0.01f * i), half(1.0f), half(0.25f), half(fourth));
        return image;
    };
    IrradianceAlg a, b;
    a.accumulate(*mapOf(make(0.0f)));
    b.accumulate(*mapOf(make(1000.0f)));
    EXPECT_EQ(coefficients(a), coefficients(b));
    // Guards against a hollow pass: two accumulators that had both skipped the half image would
    // also compare equal, at zero.
    EXPECT_GT(coefficients(a)[0], 0.0f);
}

TEST(IrradianceAlg, EachDirectionFeedsItsBasisTerm) {
    // Directions are mirrored in x and y before the basis is evaluated.
    struct Case {
        lumLinear::VectorFlt dir;
        int index; // basis term 1 (y), 2 (z) or 3 (x)
        float sign;
    };
    // The sign is that of the coefficient after mirroring: +x becomes -x and gives term 3 a
    // negative value, while z is not mirrored and keeps its sign.
    const Case cases[] = {{{1, 0, 0}, 3, -1.0f},
                          {{-1, 0, 0}, 3, 1.0f},
                          {{0, 1, 0}, 1, -1.0f},
                          {{0, 0, 1}, 2, 1.0f},
                          {{0, 0, -1}, 2, -1.0f}};
    for (const Case& c : cases) {
        OneDirectionMap map(c.dir, 1.0f);
        map.image =
            lighttest::makeImage(1, 1, [](int, int) { return FloatPixel3<float>(1, 2, 3); });
        IrradianceAlg alg;
        alg.accumulate(map);
        const std::vector<float> k = coefficients(alg);
        for (int ch = 0; ch < 3; ++ch) {
            // The pixel (1, 2, 3) equals ch + 1 per channel, so swapped channels would show. For
            // direction +x and blue this is -0.488603 * 3 / pi, about -0.4666; the solid angle of
            // 1 adds no factor.
            const float expected = c.sign * 0.488603f * ((ch + 1) * 0.31830987f);
            for (int term = 1; term <= 3; ++term)
                EXPECT_NEAR(k[size_t(3 * term + ch)], term == c.index ? expected : 0.0f, 1e-6f)
                    << "dir " << c.dir.x << " " << c.dir.y << " " << c.dir.z << " term " << term;
        }
    }
}

TEST(IrradianceAlg, MatricesFollowTheQuadraticForm) {
    // One direction: the quadratic form must equal the nine-term irradiance
    // sum_l A_l sum_m L_lm Y_lm(n) (A = pi, 2pi/3, pi/4) of the coefficients.
    OneDirectionMap map(lumLinear::VectorFlt(0.48f, -0.6f, 0.64f), 0.7f);
    map.image = lighttest::makeImage(1, 1, [](int, int) { return FloatPixel3<float>(2, 1, 0.5f); });
    IrradianceAlg alg;
    alg.accumulate(map);
    FloatPixel3<float> L[9];
    alg.getCoefficients(L);
    Irradiance irr;
    alg.getIrradiance(irr);
    for (const auto& n : {lumLinear::VectorFlt(0, 0, 1), lumLinear::VectorFlt(0.6f, 0.8f, 0),
                          lumLinear::VectorFlt(-0.48f, 0.6f, -0.64f)}) {
        const double x = n.x, y = n.y, z = n.z;
        // Y, A and L share the index k: one entry for band 0, three for band 1 in the order y, z,
        // x, then five for band 2. The normal goes in unmirrored because the mirroring already
        // happened when the light was accumulated.
        const double Y[9] = {0.282095,
                             0.488603 * y,
                             0.488603 * z,
                             0.488603 * x,
                             1.092548 * x * y,
                             1.092548 * y * z,
                             0.315392 * (3 * z * z - 1),
                             1.092548 * x * z,
                             0.546274 * (x * x - y * y)};
        const double A[9] = {lighttest::kPi,         2 * lighttest::kPi / 3, 2 * lighttest::kPi / 3,
                             2 * lighttest::kPi / 3, lighttest::kPi / 4,     lighttest::kPi / 4,
                             lighttest::kPi / 4,     lighttest::kPi / 4,     lighttest::kPi / 4};
        const lumLinear::ProjMatrix* m[3] = {&irr.red, &irr.green, &irr.blue};
        for (int ch = 0; ch < 3; ++ch) {
            double expected = 0.0;
            for (int k = 0; k < 9; ++k)
                expected += A[k] * L[k][ch] * Y[k];
            // The fourth component of 1 lets one 4x4 matrix hold the whole polynomial: the upper
            // 3x3 block gives the quadratic terms, the last row and column the linear ones, and
            // m[3][3] the constant.
            const double v[4] = {x, y, z, 1.0};
            double form = 0.0;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    form += v[r] * m[ch]->m[r][c] * v[c];
            EXPECT_NEAR(form, expected, 2e-5 * (1.0 + std::fabs(expected)));
        }
    }
}
