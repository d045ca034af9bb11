// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/host/MathConstants.h>
#include <lumImage/host/ThreadPool.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/ChainCheck.h>
#include <lumImage/lighting/PrefilteredChain.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

using namespace lumImage;

namespace {

using RgbImage = TypedImage<FloatPixel3<float>>;
using numbers::kPi;

/// A latitude-longitude probe of width x height whose pixel (x, y), bottom
/// row first, is value(x, y).
lum::Reference<EnvironmentMap> makeProbe(int width, int height,
                                         const std::function<FloatPixel3<float>(int, int)>& value) {
    RgbImage* image = new RgbImage();
    image->allocate(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image->pixels[size_t(y) * size_t(width) + size_t(x)] = value(x, y);
    lum::Reference<Image> hold(image);
    return lum::Reference<EnvironmentMap>(newEnvironmentMap(*image, MapShape::kLatLong));
}

/// A probe with detail at every scale: smooth bands, a warm patch and a
/// hashed per-pixel texture, all positive.
lum::Reference<EnvironmentMap> texturedProbe(int width, int height) {
    return makeProbe(width, height, [=](int x, int y) {
        const double u = (x + 0.5) / width;
        const double v = (y + 0.5) / height;
        unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u;
        h = (h ^ (h >> 13)) * 1274126177u;
        const double noise = double(h & 0xffffu) / 65535.0;
        const double base = 1.0 + 0.6 * std::sin(6.0 * kPi * u) * std::cos(3.0 * kPi * v);
        const double patch = std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.7) * (v - 0.7)) * 200.0);
        return FloatPixel3<float>(float(base + 4.0 * patch + 0.5 * noise),
                                  float(base + 0.3 * noise), float(0.5 * base + 2.0 * patch));
    });
}

/// A sky of hashed values from 0.5 to 1.5 (red and green; blue is the sky
/// alone) with a square sun of side `side` pixels from (sx, sy), `sun` in red
/// and half that in green.
lum::Reference<EnvironmentMap> sunOverNoise(int width, int height, int sx, int sy, int side,
                                            float sun) {
    return makeProbe(width, height, [=](int x, int y) {
        const unsigned h = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
        const float sky = 0.5f + float(h % 1000u) / 1000.0f;
        const float v = (x >= sx && x < sx + side && y >= sy && y < sy + side) ? sun : sky;
        return FloatPixel3<float>(v, 0.5f * v, sky);
    });
}

const FloatPixel3<float>& texel(const PrefilteredCube& cube, int face, int i, int jTop) {
    const RgbImage& img = static_cast<const RgbImage&>(*cube.faces[face]);
    return img.pixels[size_t(cube.size - 1 - jTop) * size_t(cube.size) + size_t(i)];
}

/// Every texel of every face of `cube`, channel by channel.
void forEachValue(const PrefilteredCube& cube, const std::function<void(double)>& f) {
    for (int face = 0; face < 6; ++face) {
        const RgbImage& img = static_cast<const RgbImage&>(*cube.faces[face]);
        ASSERT_EQ(img.width, cube.size);
        ASSERT_EQ(img.height, cube.size);
        for (size_t p = 0; p < img.pixelCount(); ++p) {
            f(img.pixels[p].r);
            f(img.pixels[p].g);
            f(img.pixels[p].b);
        }
    }
}

double cornerSolidAngle(double x, double y) {
    return std::atan2(x * y, std::sqrt(x * x + y * y + 1.0));
}

/// The probe convolved with the normalised lobe D(h) max(0, n.l) at the unit
/// direction n, over every pixel, the lobe evaluated at 4 x 4 sub-pixel
/// centres each weighing its own solid angle.
std::array<double, 3> bruteForce(const RgbImage& probe, double alpha, const double n[3]) {
    const int k = 4;
    const double a2 = alpha * alpha;
    double sum[3] = {0, 0, 0};
    double weights = 0.0;
    for (int ys = 0; ys < probe.height * k; ++ys) {
        const double lat0 = (double(ys) / (probe.height * k) - 0.5) * kPi;
        const double lat1 = (double(ys + 1) / (probe.height * k) - 0.5) * kPi;
        const double lat = 0.5 * (lat0 + lat1);
        const double omega = 2.0 * kPi / (probe.width * k) * (std::sin(lat1) - std::sin(lat0));
        for (int xs = 0; xs < probe.width * k; ++xs) {
            const double lon = (2.0 * (xs + 0.5) / (probe.width * k) - 1.0) * kPi;
            const double l[3] = {-std::sin(lon) * std::cos(lat), -std::cos(lon) * std::cos(lat),
                                 std::sin(lat)};
            const double nl = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
            if (nl <= 0.0)
                continue;
            double h[3] = {n[0] + l[0], n[1] + l[1], n[2] + l[2]};
            const double len = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
            const double nh = (n[0] * h[0] + n[1] * h[1] + n[2] * h[2]) / len;
            const double d = nh * nh * (a2 - 1.0) + 1.0;
            const double w = a2 / (kPi * d * d) * nl * omega;
            const FloatPixel3<float>& p =
                probe.pixels[size_t(ys / k) * size_t(probe.width) + size_t(xs / k)];
            weights += w;
            sum[0] += w * p.r;
            sum[1] += w * p.g;
            sum[2] += w * p.b;
        }
    }
    return {sum[0] / weights, sum[1] / weights, sum[2] / weights};
}

std::vector<PrefilteredCube> chainOf(const EnvironmentMap& probe, ChainSchedule schedule,
                                     int base) {
    std::vector<PrefilteredCube> levels;
    const lumUtil::Error err = prefilterChain(probe, schedule, base, levels);
    EXPECT_EQ(err.code(), 0) << err.message();
    return levels;
}

} // namespace

TEST(PrefilteredChain, AUniformProbeGivesOneInEveryTexelOfEveryLevel) {
    const auto probe = makeProbe(64, 32, [](int, int) { return FloatPixel3<float>(1, 1, 1); });
    struct Case {
        ChainSchedule schedule;
        int base;
        size_t levels;
    };
    for (const Case& c :
         {Case{ChainSchedule::kFilament, 16, 5}, Case{ChainSchedule::kThreeJs, 32, 3},
          Case{ChainSchedule::kGltf, 16, 4}}) {
        const std::vector<PrefilteredCube> levels = chainOf(*probe, c.schedule, c.base);
        ASSERT_EQ(levels.size(), c.levels) << chainScheduleKey(c.schedule);
        for (const PrefilteredCube& cube : levels) {
            EXPECT_NEAR(cube.alpha, cube.roughness * cube.roughness, 1e-15);
            forEachValue(cube, [&](double v) {
                ASSERT_NEAR(v, 1.0, 5e-4)
                    << chainScheduleKey(c.schedule) << " alpha " << cube.alpha;
            });
        }
    }
    PrefilteredCube irradiance;
    ASSERT_EQ(irradianceCube(*probe, 8, irradiance).code(), 0);
    EXPECT_EQ(irradiance.size, 8);
    forEachValue(irradiance, [](double v) { ASSERT_NEAR(v, 1.0, 5e-4); });
}

TEST(PrefilteredChain, LevelZeroKeepsTheProbesEnergy) {
    const auto probe = texturedProbe(128, 64);
    const RgbImage& img = static_cast<const RgbImage&>(*probe->image);
    double probeEnergy = 0.0;
    for (int y = 0; y < img.height; ++y) {
        const double omega = 2.0 * kPi / img.width *
                             (std::sin((double(y + 1) / img.height - 0.5) * kPi) -
                              std::sin((double(y) / img.height - 0.5) * kPi));
        for (int x = 0; x < img.width; ++x)
            probeEnergy += omega * img.pixels[size_t(y) * size_t(img.width) + size_t(x)].r;
    }
    for (int base : {16, 32}) {
        const PrefilteredCube level0 = chainOf(*probe, ChainSchedule::kFilament, base)[0];
        ASSERT_EQ(level0.alpha, 0.0);
        double energy = 0.0;
        const int s = level0.size;
        for (int face = 0; face < 6; ++face)
            for (int j = 0; j < s; ++j)
                for (int i = 0; i < s; ++i) {
                    const double x0 = 2.0 * i / s - 1, x1 = 2.0 * (i + 1) / s - 1;
                    const double y0 = 2.0 * j / s - 1, y1 = 2.0 * (j + 1) / s - 1;
                    const double omega = cornerSolidAngle(x1, y1) - cornerSolidAngle(x0, y1) -
                                         cornerSolidAngle(x1, y0) + cornerSolidAngle(x0, y0);
                    energy += omega * texel(level0, face, i, j).r;
                }
        EXPECT_NEAR(energy / probeEnergy, 1.0, 1e-3) << base;
    }
}

TEST(PrefilteredChain, ATinyBrightSunLeavesNoTexelBelowZero) {
    const auto probe = makeProbe(256, 128, [](int x, int y) {
        const float v = (x == 40 && y == 90) ? 1e5f : 0.05f;
        return FloatPixel3<float>(v, v, v);
    });
    for (const PrefilteredCube& cube : chainOf(*probe, ChainSchedule::kGltf, 16))
        forEachValue(cube, [&](double v) { ASSERT_GE(v, 0.0) << cube.alpha; });
    PrefilteredCube irradiance;
    ASSERT_EQ(irradianceCube(*probe, 8, irradiance).code(), 0);
    forEachValue(irradiance, [](double v) { ASSERT_GE(v, 0.0); });
}

TEST(PrefilteredChain, EveryRoughLevelMatchesABruteForceConvolution) {
    const auto probe = texturedProbe(512, 256);
    const RgbImage& img = static_cast<const RgbImage&>(*probe->image);
    const std::vector<PrefilteredCube> levels = chainOf(*probe, ChainSchedule::kFilament, 16);
    ASSERT_EQ(levels.size(), 5u);
    // A few texels per level: a face centre, a corner, the texel by the
    // patch, one near a pole.
    struct Texel {
        int face;
        double i, j; // as fractions of the size
    };
    const Texel texels[] = {{4, 0.5, 0.5}, {0, 0.0, 0.99}, {1, 0.3, 0.2}, {2, 0.45, 0.55}};
    for (size_t k = 1; k < levels.size(); ++k) {
        const PrefilteredCube& cube = levels[k];
        double mean = 0.0;
        forEachValue(cube, [&](double v) { mean += v; });
        mean /= 18.0 * cube.size * cube.size;
        for (const Texel& t : texels) {
            const int i = std::min(cube.size - 1, int(t.i * cube.size));
            const int j = std::min(cube.size - 1, int(t.j * cube.size));
            lumLinear::VectorFlt q =
                cubeFaceDirection(t.face, float(2.0 * (i + 0.5) / cube.size - 1),
                                  float(2.0 * (j + 0.5) / cube.size - 1));
            const double len = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z);
            const double n[3] = {q.x / len, q.y / len, q.z / len};
            const std::array<double, 3> ref = bruteForce(img, cube.alpha, n);
            const FloatPixel3<float>& got = texel(cube, t.face, i, j);
            const double values[3] = {got.r, got.g, got.b};
            for (int c = 0; c < 3; ++c) {
                if (ref[size_t(c)] > 0.1 * mean) {
                    EXPECT_NEAR(values[c] / ref[size_t(c)], 1.0, 5e-3)
                        << "alpha " << cube.alpha << " face " << t.face << " texel " << i << ","
                        << j << " channel " << c;
                }
            }
        }
    }
}

TEST(PrefilteredChain, ASmallSunWeighsWhereItsLightIs) {
    // A 2 x 2-pixel sun 1e4 times its sky, off the pixel grid of every
    // coarser pyramid level, so the levels that read coarse pixels see it
    // averaged into them. Texels near the sun, where it dominates, and
    // farther out must match the direct convolution within the budget: 0.5 %
    // RMS, 3 % largest.
    const int sx = 121, sy = 81;
    const auto probe = makeProbe(256, 128, [&](int x, int y) {
        const float v = (x >= sx && x < sx + 2 && y >= sy && y < sy + 2) ? 1e4f : 1.0f;
        return FloatPixel3<float>(v, v, v);
    });
    const RgbImage& img = static_cast<const RgbImage&>(*probe->image);
    const double lat = ((sy + 1.0) / 128 - 0.5) * kPi;
    const double lon = (2.0 * (sx + 1.0) / 256 - 1.0) * kPi;
    const double sun[3] = {-std::sin(lon) * std::cos(lat), -std::cos(lon) * std::cos(lat),
                           std::sin(lat)};
    const std::vector<PrefilteredCube> levels = chainOf(*probe, ChainSchedule::kGltf, 16);
    for (const PrefilteredCube& cube : levels) {
        if (cube.alpha < 0.05)
            continue; // read at full resolution
        double sumSq = 0.0, diffSq = 0.0, largest = 0.0;
        int compared = 0;
        for (int face = 0; face < 6; ++face)
            for (int j = 0; j < cube.size; ++j)
                for (int i = 0; i < cube.size; ++i) {
                    lumLinear::VectorFlt q =
                        cubeFaceDirection(face, float(2.0 * (i + 0.5) / cube.size - 1),
                                          float(2.0 * (j + 0.5) / cube.size - 1));
                    const double len =
                        std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z);
                    const double n[3] = {q.x / len, q.y / len, q.z / len};
                    // The texels within about four lobe widths of the sun,
                    // and one in five of the others.
                    const double angle =
                        std::acos(std::min(1.0, n[0] * sun[0] + n[1] * sun[1] + n[2] * sun[2]));
                    if (angle > 10.0 * cube.alpha && (face * 31 + j * 7 + i) % 5 != 0)
                        continue;
                    const double ref = bruteForce(img, cube.alpha, n)[0];
                    const double got = texel(cube, face, i, j).r;
                    sumSq += ref * ref;
                    diffSq += (got - ref) * (got - ref);
                    largest = std::max(largest, std::fabs(got - ref) / ref);
                    ++compared;
                }
        ASSERT_GT(compared, 0);
        EXPECT_LT(std::sqrt(diffSq / sumSq), 5e-3) << "alpha " << cube.alpha;
        EXPECT_LT(largest, 3e-2) << "alpha " << cube.alpha;
    }
}

TEST(PrefilteredChain, ASharpLobeReadAtFullResolutionWeighsEachPixelsArea) {
    // Level 1 of a filament chain at 16 (alpha 0.018) spans under four
    // pixels of this probe per half-maximum width, so it is read from the
    // probe itself. Each pixel must weigh the lobe's mean over its area, not
    // its value at the centre: with a sun lighting much of the sphere through
    // the lobe's tail, the centre's value errs by over 2 % RMS, the same
    // throughout the level. Compared with the direct convolution
    // (ChainCheck.h) within the budget, 0.5 % RMS and 3 % largest.
    const int sx = 301, sy = 170;
    const auto probe = sunOverNoise(512, 256, sx, sy, 2, 1e5f);
    const std::vector<PrefilteredCube> levels = chainOf(*probe, ChainSchedule::kFilament, 16);
    ASSERT_GE(levels.size(), 2u);
    ASSERT_NEAR(levels[1].alpha, 0.018, 1e-3);
    std::vector<LevelCheck> checks;
    ASSERT_EQ(checkChain(*probe, EngineFrame::kLumImage, {levels[1]}, 6 * 8 * 8, checks).code(), 0);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].texels, 6 * 8 * 8);
    EXPECT_LT(checks[0].relativeRms, 5e-3);
    EXPECT_LT(checks[0].largestRelative, 3e-2);
    RecordProperty("rms", testing::PrintToString(checks[0].relativeRms));
}

TEST(PrefilteredChain, PyramidLevelsMadeStraightFromTheProbeKeepItsLight) {
    // On this 2048 x 1024 probe the sharpest lobe of a gltf chain at 32
    // (alpha 0.0625) reads levels of 128 rows or fewer, so the pyramid's
    // finest level is made straight from the probe's 8 x 8 blocks (no level
    // between is filled): their light, centroids and covariances must be
    // those of the blocks. A 3 x 3-pixel sun 1e4 times its sky, off the grid
    // of every level, weighs where its light is at the texels near it only if
    // the centroids are right; the irradiance cube, read from 16 x 16 blocks,
    // checks their light over the sphere.
    const int sx = 1203, sy = 681;
    const auto probe = sunOverNoise(2048, 1024, sx, sy, 3, 1e4f);
    const double lat = ((sy + 1.5) / 1024 - 0.5) * kPi;
    const double lon = (2.0 * (sx + 1.5) / 2048 - 1.0) * kPi;
    const double sun[3] = {-std::sin(lon) * std::cos(lat), -std::cos(lon) * std::cos(lat),
                           std::sin(lat)};
    const std::vector<PrefilteredCube> levels = chainOf(*probe, ChainSchedule::kGltf, 32);
    ASSERT_GE(levels.size(), 3u);
    const PrefilteredCube& cube = levels[1];
    ASSERT_NEAR(cube.alpha, 0.0625, 1e-6);
    double sumSq = 0.0, diffSq = 0.0, largest = 0.0;
    int compared = 0;
    for (int face = 0; face < 6; ++face)
        for (int j = 0; j < cube.size; ++j)
            for (int i = 0; i < cube.size; ++i) {
                lumLinear::VectorFlt q =
                    cubeFaceDirection(face, float(2.0 * (i + 0.5) / cube.size - 1),
                                      float(2.0 * (j + 0.5) / cube.size - 1));
                const double len =
                    std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z);
                const double n[3] = {q.x / len, q.y / len, q.z / len};
                const double angle =
                    std::acos(std::min(1.0, n[0] * sun[0] + n[1] * sun[1] + n[2] * sun[2]));
                if (angle > 2.0 * cube.alpha)
                    continue;
                const double ref = directLobeConvolution(*probe, cube.alpha, n)[0];
                const double got = texel(cube, face, i, j).r;
                sumSq += ref * ref;
                diffSq += (got - ref) * (got - ref);
                largest = std::max(largest, std::fabs(got - ref) / ref);
                ++compared;
            }
    ASSERT_GT(compared, 4);
    EXPECT_LT(std::sqrt(diffSq / sumSq), 5e-3);
    EXPECT_LT(largest, 3e-2);
    RecordProperty("rms", testing::PrintToString(std::sqrt(diffSq / sumSq)));

    PrefilteredCube irradiance;
    ASSERT_EQ(irradianceCube(*probe, 8, irradiance).code(), 0);
    std::vector<LevelCheck> checks;
    ASSERT_EQ(checkChain(*probe, EngineFrame::kLumImage, {irradiance}, 6 * 4 * 4, checks).code(),
              0);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_LT(checks[0].relativeRms, 5e-3);
    EXPECT_LT(checks[0].largestRelative, 3e-2);
}

TEST(PrefilteredChain, ResultsDoNotDependOnTheThreadCount) {
    const auto probe = texturedProbe(128, 64);
    lumUtil::ThreadPool& pool = lumUtil::ThreadPool::get();
    const int threads = pool.threadCount();
    pool.setThreadCount(1);
    const std::vector<PrefilteredCube> one = chainOf(*probe, ChainSchedule::kGltf, 16);
    PrefilteredCube irrOne;
    irradianceCube(*probe, 8, irrOne);
    pool.setThreadCount(4);
    const std::vector<PrefilteredCube> four = chainOf(*probe, ChainSchedule::kGltf, 16);
    PrefilteredCube irrFour;
    irradianceCube(*probe, 8, irrFour);
    pool.setThreadCount(threads);
    std::vector<std::pair<const PrefilteredCube*, const PrefilteredCube*>> pairs{
        {&irrOne, &irrFour}};
    ASSERT_EQ(one.size(), four.size());
    for (size_t k = 0; k < one.size(); ++k)
        pairs.emplace_back(&one[k], &four[k]);
    for (const auto& p : pairs)
        for (int face = 0; face < 6; ++face) {
            const RgbImage& a = static_cast<const RgbImage&>(*p.first->faces[face]);
            const RgbImage& b = static_cast<const RgbImage&>(*p.second->faces[face]);
            ASSERT_EQ(a.pixelCount(), b.pixelCount());
            EXPECT_EQ(std::memcmp(a.pixels, b.pixels, a.pixelCount() * sizeof(a.pixels[0])), 0)
                << "alpha " << p.first->alpha << " face " << face;
        }
}

TEST(PrefilteredChain, EachEngineFrameShowsTheMapDirectionsItsMatrixGives) {
    // In every frame, each texel holds what the map-frame chain holds at the
    // map direction m * d of its own direction d. The frames only permute
    // and negate axes, so the texels see the same light; they agree to
    // within the prefilter's own error, not bit for bit, since a texel is
    // read with its neighbours in a block of the face and a frame turns the
    // blocks. A probe without symmetry shows a face that is swapped, turned
    // or mirrored: on it, a texel and its mirror image differ by far more.
    constexpr double kSameLight = 1e-4;
    const auto probe = texturedProbe(64, 32);
    const std::vector<PrefilteredCube> map = chainOf(*probe, ChainSchedule::kFilament, 16);
    double worst = 0.0, mirrorSquares = 0.0;
    long mirrorCount = 0;
    const auto direction = [](int face, int size, int i, int jTop) {
        const lumLinear::VectorFlt q = cubeFaceDirection(face, float(2.0 * (i + 0.5) / size - 1.0),
                                                         float(2.0 * (jTop + 0.5) / size - 1.0));
        return std::array<float, 3>{q.x, q.y, q.z};
    };
    for (const EngineFrame frame :
         {EngineFrame::kFilament, EngineFrame::kThreeJs, EngineFrame::kGltf}) {
        std::vector<PrefilteredCube> levels;
        ASSERT_EQ(prefilterChain(*probe, ChainSchedule::kFilament, 16, levels, frame).code(), 0);
        ASSERT_EQ(levels.size(), map.size());
        double m[3][3];
        cubeFileToMap(frame, m);
        for (size_t k = 0; k < 3; ++k) {
            const int size = map[k].size;
            // The map-frame texels of this level by the direction they show.
            std::map<std::array<float, 3>, std::array<int, 3>> byDirection;
            for (int face = 0; face < 6; ++face)
                for (int jTop = 0; jTop < size; ++jTop)
                    for (int i = 0; i < size; ++i)
                        byDirection[direction(face, size, i, jTop)] = {face, i, jTop};
            for (int face = 0; face < 6; ++face)
                for (int jTop = 0; jTop < size; ++jTop)
                    for (int i = 0; i < size; ++i) {
                        const std::array<float, 3> d = direction(face, size, i, jTop);
                        std::array<float, 3> mapped{};
                        for (int r = 0; r < 3; ++r)
                            mapped[size_t(r)] =
                                float(m[r][0] * d[0] + m[r][1] * d[1] + m[r][2] * d[2]);
                        const auto at = byDirection.find(mapped);
                        ASSERT_NE(at, byDirection.end());
                        const FloatPixel3<float>& got = texel(levels[k], face, i, jTop);
                        const FloatPixel3<float>& want =
                            texel(map[k], at->second[0], at->second[1], at->second[2]);
                        const double got3[3] = {got.r, got.g, got.b};
                        const double want3[3] = {want.r, want.g, want.b};
                        for (int c = 0; c < 3; ++c)
                            worst = std::max(worst, std::fabs(got3[c] / want3[c] - 1.0));
                        const FloatPixel3<float>& mirror =
                            texel(map[k], at->second[0], size - 1 - at->second[1], at->second[2]);
                        const double mirror3[3] = {mirror.r, mirror.g, mirror.b};
                        for (int c = 0; c < 3; ++c) {
                            ASSERT_NEAR(got3[c] / want3[c], 1.0, kSameLight)
                                << engineFrameKey(frame) << " level " << k << " face " << face
                                << " texel " << i << ", " << jTop;
                            const double off = mirror3[c] / want3[c] - 1.0;
                            mirrorSquares += off * off;
                            ++mirrorCount;
                        }
                    }
        }
    }
    // The mirror images differ by over ten times the tolerance, RMS.
    EXPECT_GT(std::sqrt(mirrorSquares / mirrorCount), 10.0 * kSameLight);
    RecordProperty("worst", testing::PrintToString(worst));
    RecordProperty("mirrorRms", testing::PrintToString(std::sqrt(mirrorSquares / mirrorCount)));
}

TEST(PrefilteredChain, RefusesAProbeOfAnotherLayoutAndABadSize) {
    const auto probe = makeProbe(64, 32, [](int, int) { return FloatPixel3<float>(1, 1, 1); });
    std::vector<PrefilteredCube> levels(2);
    EXPECT_EQ(prefilterChain(*probe, ChainSchedule::kFilament, 48, levels).code(), 1);
    EXPECT_TRUE(levels.empty());
    RgbImage* cross = new RgbImage();
    cross->allocate(48, 64);
    lum::Reference<Image> hold(cross);
    lum::Reference<EnvironmentMap> crossMap(newEnvironmentMap(*cross, MapShape::kVerticalCross));
    const lumUtil::Error err = prefilterChain(*crossMap, ChainSchedule::kFilament, 16, levels);
    EXPECT_EQ(err.code(), 1);
    EXPECT_NE(std::string(err.message()).find("latitude-longitude"), std::string::npos);
    PrefilteredCube cube;
    EXPECT_EQ(irradianceCube(*probe, 0, cube).code(), 1);
    EXPECT_EQ(cube.size, 0);
}
