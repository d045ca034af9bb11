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

namespace {

/// The exact solid angle of each pixel whose centre shows a direction, for
/// a cross (from the faces' plane: the corner sums of atan(a b / sqrt(1 + a^2
/// + b^2))) or a sphere map (its density pi^2 sin(pi r) / (pi r) per unit of
/// x, y in [-1, 1] integrated on a 32 x 32 grid inside the disc); 0 elsewhere.
std::vector<double> exactPixelSolidAngles(MapShape layout, int w, int h) {
    std::vector<double> omega(size_t(w) * size_t(h), 0.0);
    lum::Reference<RgbImage> probe(new RgbImage());
    probe->allocate(w, h);
    lum::Reference<EnvironmentMap> map(newEnvironmentMap(*probe, layout));
    const int face = layout == MapShape::kVerticalCross ? w / 3 : w / 4;
    const auto corner = [](double a, double b) {
        return std::atan(a * b / std::sqrt(1.0 + a * a + b * b));
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!map->isValidCoord(pixelCentre(x, probe->invWidth),
                                   pixelCentre(y, probe->invHeight)))
                continue;
            double& o = omega[size_t(y) * size_t(w) + size_t(x)];
            if (layout == MapShape::kSphere) {
                const int n = 32;
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) {
                        const double px = 2.0 * (x + (i + 0.5) / n) / w - 1.0;
                        const double py = 2.0 * (y + (j + 0.5) / n) / h - 1.0;
                        const double r = std::sqrt(px * px + py * py);
                        if (r <= 1.0)
                            o += kPi * std::sin(kPi * r) / r * (4.0 / (double(w) * h)) / (n * n);
                    }
            } else {
                // Every face spans a, b in [-1, 1] over `face` pixels.
                const double a0 = 2.0 * (x % face) / face - 1.0, a1 = a0 + 2.0 / face;
                const double b0 = 2.0 * (y % face) / face - 1.0, b1 = b0 + 2.0 / face;
                o = corner(a1, b1) - corner(a0, b1) - corner(a1, b0) + corner(a0, b0);
            }
        }
    return omega;
}

/// The light of a map, sum of radiance times exact solid angle per channel.
std::array<double, 3> exactLight(const RgbImage& img, const std::vector<double>& omega) {
    std::array<double, 3> sum = {0, 0, 0};
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            for (int c = 0; c < 3; ++c)
                sum[size_t(c)] += omega[size_t(y) * size_t(img.width) + size_t(x)] * img(x, y)[c];
    return sum;
}

struct SourceLayout {
    MapShape shape;
    int w, h;
};

// Small crosses and spheres, whose pixels are large against the results'.
const SourceLayout kSources[] = {{MapShape::kVerticalCross, 96, 128},
                                 {MapShape::kHorizontalCross, 128, 96},
                                 {MapShape::kVerticalCross, 30, 40},
                                 {MapShape::kSphere, 64, 64},
                                 {MapShape::kSphere, 45, 45}};
const int kPanoramas[][2] = {{8, 4}, {64, 32}, {200, 100}, {512, 256}};

} // namespace

TEST(AreaResample, CrossesAndSphereMapsGoIntoAPanoramaByExactArea) {
    // The sky of the tests above, sun included, in each layout: its light in
    // every panorama, coarser or finer than the source, is the source's to a
    // few parts in a million (point samples across the pixels moved it by 0.1
    // to 1 %), and a constant map comes out constant.
    const lum::Reference<RgbImage> panorama = sky(256, 128, 4);
    for (const SourceLayout& s : kSources) {
        lum::Reference<RgbImage> src(
            resampleByArea(*panorama, MapShape::kLatLong, s.shape, s.w, s.h));
        ASSERT_TRUE(src);
        const std::vector<double> omega = exactPixelSolidAngles(s.shape, s.w, s.h);
        const std::array<double, 3> light = exactLight(*src, omega);
        double total = 0.0;
        for (double o : omega)
            total += o;
        lum::Reference<RgbImage> flat(new RgbImage());
        flat->allocate(s.w, s.h);
        for (size_t i = 0; i < flat->pixelCount(); ++i)
            flat->pixels[i] = FloatPixel3<float>(0.75f, 3.0f, 1e-3f);
        for (const auto& size : kPanoramas) {
            SCOPED_TRACE(std::string(mapShapeName(s.shape)) + " " + std::to_string(s.w) + " into " +
                         std::to_string(size[0]) + " x " + std::to_string(size[1]));
            lum::Reference<RgbImage> out(
                resampleByArea(*src, s.shape, MapShape::kLatLong, size[0], size[1]));
            ASSERT_TRUE(out);
            const std::array<double, 3> mean = exactMean(*out);
            // A sphere map's rim pixels whose centre lies outside the disc
            // are left out, and the cells about +Y take their neighbours'
            // light for the part of the disc they hold.
            const double tolerance = s.shape == MapShape::kSphere ? 1e-4 : 1e-5;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(mean[size_t(c)] / (light[size_t(c)] / total), 1.0, tolerance)
                    << "channel " << c;
            lum::Reference<RgbImage> constant(
                resampleByArea(*flat, s.shape, MapShape::kLatLong, size[0], size[1]));
            for (size_t i = 0; i < constant->pixelCount(); ++i) {
                const FloatPixel3<float>& p = constant->pixels[i];
                ASSERT_TRUE(p.r == 0.75f && p.g == 3.0f && p.b == 1e-3f)
                    << "pixel " << i << ": " << p.r << " " << p.g << " " << p.b;
            }
        }
    }
}

TEST(AreaResample, ASinglePixelSunKeepsItsLightAndItsPlace) {
    // One bright pixel on black, at a face centre, at a face's corner, beside
    // a pole and at the sphere map's rim: its light lands whole, within the
    // result pixels that its own area meets.
    struct Sun {
        MapShape shape;
        int w, h, x, y;
        double tolerance;
    } suns[] = {{MapShape::kVerticalCross, 96, 128, 48, 48, 1e-4},   // -Z at a corner
                {MapShape::kVerticalCross, 96, 128, 32, 63, 1e-4},   // a cube corner
                {MapShape::kVerticalCross, 96, 128, 47, 112, 1e-4},  // +Z at a corner
                {MapShape::kVerticalCross, 90, 120, 45, 75, 1e-4},   // -Z at the centre
                {MapShape::kHorizontalCross, 128, 96, 95, 40, 1e-4}, // by the seam at +-pi
                {MapShape::kSphere, 64, 64, 20, 41, 1e-4},
                {MapShape::kSphere, 64, 64, 32, 48, 1e-4}, // +Z at a corner
                // By the rim, where the cells about +Y also stand for the part of the
                // disc that rim pixels with their centre outside it hold.
                {MapShape::kSphere, 64, 64, 61, 30, 1e-3}};
    for (const Sun& s : suns) {
        lum::Reference<RgbImage> src(new RgbImage());
        src->allocate(s.w, s.h);
        std::fill(src->pixels, src->pixels + src->pixelCount(), FloatPixel3<float>(0, 0, 0));
        (*src)(s.x, s.y) = FloatPixel3<float>(1e4f, 1e4f, 1e4f);
        const std::vector<double> omega = exactPixelSolidAngles(s.shape, s.w, s.h);
        const double light = 1e4 * omega[size_t(s.y) * size_t(s.w) + size_t(s.x)];
        ASSERT_GT(light, 0.0);
        lum::Reference<EnvironmentMap> map(newEnvironmentMap(*src, s.shape));
        for (const auto& size : kPanoramas) {
            SCOPED_TRACE(std::string(mapShapeName(s.shape)) + " sun at " + std::to_string(s.x) +
                         "," + std::to_string(s.y) + " into " + std::to_string(size[0]));
            lum::Reference<RgbImage> out(
                resampleByArea(*src, s.shape, MapShape::kLatLong, size[0], size[1]));
            ASSERT_TRUE(out);
            EXPECT_NEAR(exactMean(*out)[0] * 4.0 * kPi / light, 1.0, s.tolerance);
            // Every lit result pixel is within a result pixel and a source
            // pixel of the sun's centre.
            lumLinear::VectorFlt sun;
            map->coordToDir(pixelCentre(s.x, src->invWidth), pixelCentre(s.y, src->invHeight), sun);
            const LatLongMap grid(size[0], size[1]);
            const double reach = 2.0 * kPi / size[0] * 1.5 + 2.0 * kPi / (2 * s.w);
            for (int y = 0; y < size[1]; ++y)
                for (int x = 0; x < size[0]; ++x) {
                    if ((*out)(x, y).r == 0.0f)
                        continue;
                    lumLinear::VectorFlt d;
                    grid.coordToDir(pixelCentre(x, out->invWidth), pixelCentre(y, out->invHeight),
                                    d);
                    const double dot =
                        double(d.x) * sun.x + double(d.y) * sun.y + double(d.z) * sun.z;
                    EXPECT_LT(std::acos(std::min(1.0, dot)), reach + kPi / size[1])
                        << x << "," << y;
                }
        }
    }
}
