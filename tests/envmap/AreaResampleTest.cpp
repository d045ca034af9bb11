// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The solid-angle area resampler: light kept through every resize and
// layout, box means across, copies and refusals, and the mean radiance.
#include <lumImage/envmap/AreaResample.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/LatLongMap.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace lumImage;
using RgbImage = TypedImage<FloatPixel3<float>>;

namespace {

constexpr double kPi = 3.141592653589793;

/// A w x h latitude-longitude sky: random per pixel, brighter toward +Z,
/// with a hot spot of a few pixels.
lum::Reference<RgbImage> sky(int w, int h, unsigned seed) {
    lum::Reference<RgbImage> img(new RgbImage());
    img->allocate(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(0.0f, 1.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float up = float(y + 1) / h;
            (*img)(x, y) = FloatPixel3<float>(up + noise(rng), 0.5f * up, noise(rng));
        }
    for (int y = 2 * h / 3; y < 2 * h / 3 + 2; ++y)
        for (int x = w / 5; x < w / 5 + 3; ++x)
            (*img)(x, y) = FloatPixel3<float>(500.0f, 250.0f, 100.0f);
    return img;
}

/// The exact solid-angle mean of a latitude-longitude image whose pixels are
/// constant over their cells (row y spans polar angles y pi/h to (y+1) pi/h).
std::array<double, 3> exactMean(const RgbImage& img) {
    std::array<double, 3> sum = {0, 0, 0};
    for (int y = 0; y < img.height; ++y) {
        const double band = std::cos(y * kPi / img.height) - std::cos((y + 1) * kPi / img.height);
        for (int x = 0; x < img.width; ++x)
            for (int c = 0; c < 3; ++c)
                sum[size_t(c)] += band / (2.0 * img.width) * img(x, y)[c];
    }
    return sum;
}

} // namespace

TEST(AreaResample, ResizingKeepsTheLightOfEveryMap) {
    const lum::Reference<RgbImage> src = sky(120, 60, 1);
    const std::array<double, 3> before = exactMean(*src);
    // Reductions by whole and fractional factors, a single pixel, enlargements.
    const int sizes[][2] = {{60, 30}, {50, 25}, {38, 19}, {2, 1}, {1, 1}, {7, 3}, {300, 150}};
    for (const auto& s : sizes) {
        lum::Reference<RgbImage> out(areaResizeLatLong(*src, s[0], s[1]));
        ASSERT_EQ(out->width, s[0]);
        ASSERT_EQ(out->height, s[1]);
        const std::array<double, 3> after = exactMean(*out);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(after[size_t(c)], before[size_t(c)], 1e-5 * before[size_t(c)])
                << s[0] << " x " << s[1] << " channel " << c;
    }
}

TEST(AreaResample, ColumnsAreBoxMeansAndAConstantMapStaysConstant) {
    // Every row alike: a result column is the mean of the columns it covers.
    lum::Reference<RgbImage> stripes(new RgbImage());
    stripes->allocate(6, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            (*stripes)(x, y) = FloatPixel3<float>(float(x), 3.0f, -1.0f);
    lum::Reference<RgbImage> half(areaResizeLatLong(*stripes, 4, 3));
    // 1.5 source columns each: (0 + 0.5 * 1) / 1.5, (0.5 * 1 + 2) / 1.5, ...
    const float expected[4] = {1.0f / 3, 5.0f / 3, 10.0f / 3, 14.0f / 3};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_NEAR((*half)(x, y).r, expected[x], 1e-6) << x << " " << y;
            EXPECT_NEAR((*half)(x, y).g, 3.0f, 1e-6);
            EXPECT_NEAR((*half)(x, y).b, -1.0f, 1e-6);
        }
    // No pixels in, zeros out; no size, no pixels.
    RgbImage empty;
    lum::Reference<RgbImage> zeros(areaResizeLatLong(empty, 4, 2));
    for (size_t i = 0; i < zeros->pixelCount(); ++i)
        EXPECT_EQ(zeros->pixels[i].r, 0.0f);
    lum::Reference<RgbImage> none(areaResizeLatLong(*stripes, 0, 3));
    EXPECT_EQ(none->pixelCount(), 0u);
}

TEST(AreaResample, EveryLayoutKeepsTheMeanRadiance) {
    const lum::Reference<RgbImage> src = sky(256, 128, 2);
    const std::array<double, 3> mean = meanRadiance(*src, MapShape::kLatLong);
    struct Target {
        MapShape shape;
        int w, h;
        bool wrapV;
    } targets[] = {{MapShape::kLatLong, 64, 32, false},
                   {MapShape::kVerticalCross, 96, 128, true},
                   {MapShape::kHorizontalCross, 128, 96, true},
                   {MapShape::kSphere, 96, 96, true}};
    for (const Target& t : targets) {
        SCOPED_TRACE(mapShapeName(t.shape));
        lum::Reference<RgbImage> out(resampleByArea(*src, MapShape::kLatLong, t.shape, t.w, t.h));
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->wrapU);
        EXPECT_EQ(out->wrapV, t.wrapV);
        const std::array<double, 3> there = meanRadiance(*out, t.shape);
        // And back to a panorama, from the other layout.
        lum::Reference<RgbImage> back(resampleByArea(*out, t.shape, MapShape::kLatLong, 128, 64));
        ASSERT_TRUE(back);
        const std::array<double, 3> again = meanRadiance(*back, MapShape::kLatLong);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(there[size_t(c)], mean[size_t(c)], 0.02 * mean[size_t(c)]) << c;
            EXPECT_NEAR(again[size_t(c)], mean[size_t(c)], 0.03 * mean[size_t(c)]) << c;
        }
    }
    // Outside a sphere map's disc: zero.
    lum::Reference<RgbImage> sphere(
        resampleByArea(*src, MapShape::kLatLong, MapShape::kSphere, 32, 32));
    EXPECT_EQ((*sphere)(0, 0).r, 0.0f);
    EXPECT_EQ((*sphere)(31, 31).g, 0.0f);
}

TEST(AreaResample, SameLayoutAndSizeCopiesAndWrongShapesAreRefused) {
    const lum::Reference<RgbImage> src = sky(64, 32, 3);
    lum::Reference<RgbImage> copy(
        resampleByArea(*src, MapShape::kLatLong, MapShape::kLatLong, 64, 32));
    ASSERT_TRUE(copy);
    EXPECT_EQ(std::memcmp(copy->pixels, src->pixels, src->pixelCount() * sizeof(src->pixels[0])),
              0);
    EXPECT_EQ(resampleByArea(*src, MapShape::kSphere, MapShape::kLatLong, 32, 16), nullptr);
    EXPECT_EQ(resampleByArea(*src, MapShape::kLatLong, MapShape::kVerticalCross, 30, 30), nullptr);
    EXPECT_EQ(resampleByArea(*src, MapShape::kLatLong, MapShape::kUnknown, 30, 7), nullptr);
}

TEST(AreaResample, MeanRadianceWeighsBySolidAngleAndLeavesTheImageAlone) {
    // Bright at the poles, dark at the equator: an unweighted mean would give
    // the polar rows as much say as the equatorial ones.
    RgbImage img; // held by no reference: the mean must not take one
    img.allocate(8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            img(x, y) = FloatPixel3<float>(y == 0 || y == 3 ? 1.0f : 0.0f, 2.0f, 0.0f);
    const std::array<double, 3> m = meanRadiance(img, MapShape::kLatLong);
    // The layout's solid angle at each row centre: cos of its latitude.
    const double polar = std::cos(3 * kPi / 8), equatorial = std::cos(kPi / 8);
    EXPECT_NEAR(m[0], polar / (polar + equatorial), 1e-6);
    EXPECT_NEAR(m[1], 2.0, 1e-6);
    EXPECT_FALSE(img.wrapU);
    EXPECT_EQ(meanRadiance(img, MapShape::kSphere)[0], 0.0);
}
