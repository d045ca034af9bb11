// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/Linear.h>
#include <lumImage/image/ToneMap.h>
#include <lumImage/image/TypedImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lumImage;

namespace {

ToneMap makeMap(float gamma, float exposure, float saturation) {
    ToneControls controls;
    controls.gamma = gamma;
    controls.exposure = exposure;
    controls.saturation = saturation;
    ToneMap map;
    map.calculate(controls);
    return map;
}

float channel(const FloatPixel3<float>& p, int c) {
    const float v[3] = {p.r, p.g, p.b};
    return v[c];
}
float channel(const FloatPixel4<float>& p, int c) {
    const float v[4] = {p.r, p.g, p.b, p.a};
    return v[c];
}

double luminance(double r, double g, double b) {
    return 0.2125 * r + 0.7154 * g + 0.0721 * b;
}

} // namespace

TEST(ToneMap, DefaultMapsToBlackUntilCalculated) {
    const ToneMap map;
    EXPECT_EQ(map.invGamma, 1.0f);
    EXPECT_EQ(map.exposureScale, 0.0f);
    EXPECT_EQ(map.saturation, 1.0f);
    FloatPixel3<float> p(1.0f, 1.0f, 1.0f);
    map.apply(p);
    EXPECT_EQ(p.r, 0.0f);
    EXPECT_EQ(p.g, 0.0f);
    EXPECT_EQ(p.b, 0.0f);
}

TEST(ToneMap, MapsThreeChannelPixels) {
    const double chroma = luminance(0.2, 0.5, 0.9);
    struct Case {
        const char* name;
        float gamma, exposure, saturation;
        FloatPixel3<float> in;
        double expected[3];
        double tolerance;
    };
    const Case cases[] = {
        {"neutral controls keep the colour", 1, 0, 1, {0.2f, 0.5f, 0.9f}, {0.2, 0.5, 0.9}, 1e-6},
        {"one stop doubles", 1, 1, 1, {0.25f, 0.25f, 0.25f}, {0.5, 0.5, 0.5}, 1e-6},
        {"two stops down", 1, -2, 1, {4.0f, 2.0f, 0.0f}, {1.0, 0.5, 0.0}, 1e-6},
        {"gamma 2 takes the square root", 2, 0, 1, {0.25f, 0.25f, 0.25f}, {0.5, 0.5, 0.5}, 1e-6},
        {"saturation 0 turns grey", 1, 0, 0, {0.2f, 0.5f, 0.9f}, {chroma, chroma, chroma}, 1e-6},
        {"saturation 2 spreads the channels",
         1,
         0,
         2,
         {0.2f, 0.5f, 0.9f},
         {0.2 * 0.2 / chroma, 0.5 * 0.5 / chroma, 0.9 * 0.9 / chroma},
         1e-6},
        // Without the clamp, pow(-1, 0.5) would give NaN.
        {"negative channels clamp before gamma",
         2,
         0,
         1,
         {-1.0f, 0.25f, 0.25f},
         {0, 0.5, 0.5},
         1e-6},
        // With saturation 0 the step would compute 0 * (1 / 0): black skips it.
        {"black stays black", 2.2f, 3, 0, {0.0f, 0.0f, 0.0f}, {0, 0, 0}, 0.0},
        {"negative pixel is black", 1, 0, 0.5f, {-1.0f, -2.0f, -3.0f}, {0, 0, 0}, 0.0},
    };
    for (const Case& c : cases) {
        const ToneMap map = makeMap(c.gamma, c.exposure, c.saturation);
        FloatPixel3<float> p = c.in;
        map.apply(p);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(channel(p, ch), c.expected[ch], c.tolerance) << c.name << " channel " << ch;
    }
}

TEST(ToneMap, RoundsAtEveryStatedStep) {
    // Expected bits from an independent evaluation of the steps: exposure and
    // the channel products in single precision, pow in double rounded to
    // float, the luminance of float weights summed in double and rounded
    // once, then c * (float)(1 / Y). Each case tells apart the wrong
    // precisions: a luminance of double weights or of float sums, or c / Y
    // in place of the reciprocal, changes at least one channel by an ulp.
    struct Case {
        float gamma, exposure, saturation;
        FloatPixel4<float> in;
        float expected[4];
    };
    const Case cases[] = {
        {2.2f,
         -1.0f,
         0.5f,
         {0.1f, 0.2f, 0.8f, 0.6f},
         {0x1.340a6ep-2f, 0x1.689940p-2f, 0x1.ee258cp-2f, 0x1.cedf2ep-2f}},
        {2.4f,
         1.0f,
         1.25f,
         {0.1f, 0.4f, 0.5f, 0.7f},
         {0x1.cf97c2p-2f, 0x1.dd2d52p-1f, 0x1.0bfe3ap+0f, 0x1.3f5304p+0f}},
        {2.4f,
         1.0f,
         1.25f,
         {0.1f, 0.2f, 0.9f, 0.0f},
         {0x1.e60b62p-2f, 0x1.5caf30p-1f, 0x1.7d9b9ap+0f, 0}},
    };
    for (const Case& c : cases) {
        const ToneMap map = makeMap(c.gamma, c.exposure, c.saturation);
        FloatPixel4<float> four = c.in;
        map.apply(four);
        FloatPixel3<float> three(c.in.r, c.in.g, c.in.b);
        map.apply(three);
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(channel(four, ch), c.expected[ch]) << "four channels, channel " << ch;
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(channel(three, ch), c.expected[ch]) << "three channels, channel " << ch;
    }
}

TEST(ToneMap, NearlyBlackPixelsSkipTheSaturationStep) {
    // A luminance at the tolerance is treated as black: saturation 0 would
    // otherwise make all three channels equal.
    const ToneMap map = makeMap(1, 0, 0);
    const float v = lumLinear::epsilonTolFlt;
    FloatPixel3<float> p(v, 0.0f, 0.0f); // luminance 0.2125 * v
    map.apply(p);
    EXPECT_EQ(p.r, v);
    EXPECT_EQ(p.g, 0.0f);
}

TEST(ToneMap, NaNPropagates) {
    const ToneMap map = makeMap(1, 0, 1);
    FloatPixel3<float> p(std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f);
    map.apply(p);
    EXPECT_TRUE(std::isnan(p.r));
}

TEST(ToneMap, FourthChannelIsMappedLikeTheColour) {
    struct Case {
        const char* name;
        float gamma, exposure, saturation;
        FloatPixel4<float> in;
        double expected[4];
    };
    const double y = luminance(0.2, 0.5, 0.9);
    const Case cases[] = {
        {"exposed", 1, 1, 1, {0.25f, 0.25f, 0.25f, 0.5f}, {0.5, 0.5, 0.5, 1.0}},
        {"gamma", 2, 0, 1, {0.25f, 0.25f, 0.25f, 0.0625f}, {0.5, 0.5, 0.5, 0.25}},
        {"clamped", 1, 0, 1, {0.5f, 0.5f, 0.5f, -3.0f}, {0.5, 0.5, 0.5, 0.0}},
        // The luminance comes from the colour alone; the fourth channel is
        // pulled toward it like the others.
        {"saturation", 1, 0, 0, {0.2f, 0.5f, 0.9f, 0.7f}, {y, y, y, y}},
    };
    for (const Case& c : cases) {
        const ToneMap map = makeMap(c.gamma, c.exposure, c.saturation);
        FloatPixel4<float> p = c.in;
        map.apply(p);
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(channel(p, ch), c.expected[ch], 1e-6) << c.name << " channel " << ch;
    }
}

TEST(ToneMap, ApplyToAnImageChangesNothing) {
    TypedImage<FloatPixel3<float>> img;
    img.allocate(1, 1);
    img.pixels[0] = FloatPixel3<float>(2.0f, 3.0f, 4.0f);
    const ToneMap map = makeMap(2, 1, 0);
    map.apply(static_cast<Image&>(img));
    EXPECT_EQ(img.pixels[0].r, 2.0f);
    EXPECT_EQ(img.pixels[0].g, 3.0f);
    EXPECT_EQ(img.pixels[0].b, 4.0f);
}
