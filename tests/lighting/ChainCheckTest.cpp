// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/host/MathConstants.h>
#include <lumImage/host/ThreadPool.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/ChainCheck.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace lumImage;

namespace {

using RgbImage = TypedImage<FloatPixel3<float>>;
using numbers::kPi;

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

/// Positive detail at every scale, different per channel.
lum::Reference<EnvironmentMap> texturedProbe(int width, int height) {
    return makeProbe(width, height, [=](int x, int y) {
        const double u = (x + 0.5) / width;
        const double v = (y + 0.5) / height;
        unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u;
        h = (h ^ (h >> 13)) * 1274126177u;
        const double noise = double(h & 0xffffu) / 65535.0;
        const double base = 1.0 + 0.6 * std::sin(6.0 * kPi * u) * std::cos(3.0 * kPi * v);
        const double patch = std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.7) * (v - 0.7)) * 200.0);
        return FloatPixel3<float>(float(base + 40.0 * patch + 0.5 * noise),
                                  float(base + 0.3 * noise), float(0.5 * base + 2.0 * patch));
    });
}

/// The unit map direction at elevation `lat` and longitude `lon`.
std::array<double, 3> direction(double lat, double lon) {
    return {-std::sin(lon) * std::cos(lat), -std::cos(lon) * std::cos(lat), std::sin(lat)};
}

/// The upper half of the sky lit (1), the lower dark, convolved with the lobe
/// at elevation beta, as a one-dimensional integral over the angle theta
/// from the axis: the lit share of the circle at theta is the share of
/// azimuths phi with sin(beta) cos(theta) + cos(beta) sin(theta) cos(phi) > 0.
double litHemisphere(double alpha, double beta) {
    const double a2 = alpha * alpha;
    const auto lobe = [&](double theta) {
        const double t = std::cos(theta);
        const double d = 0.5 * (1.0 + t) * (a2 - 1.0) + 1.0;
        return t / (d * d) * std::sin(theta);
    };
    const auto lit = [&](double theta) {
        const double a = std::sin(beta) * std::cos(theta);
        const double b = std::cos(beta) * std::sin(theta);
        if (b <= std::abs(a))
            return a > 0.0 ? 1.0 : 0.0;
        return std::acos(-a / b) / kPi;
    };
    // Simpson's rule in u, theta = (pi / 2) u^2, which crowds the nodes near
    // the axis where a sharp lobe lives.
    const int steps = 400000;
    double num = 0.0;
    double den = 0.0;
    for (int k = 0; k <= steps; ++k) {
        const double u = double(k) / steps;
        const double theta = 0.5 * kPi * u * u;
        const double weight = (k == 0 || k == steps ? 1.0 : (k % 2 ? 4.0 : 2.0)) * kPi * u;
        const double w = weight * lobe(theta);
        den += w;
        num += w * lit(theta);
    }
    return num / den;
}

double cornerSolidAngle(double x, double y) {
    return std::atan2(x * y, std::sqrt(x * x + y * y + 1.0));
}

/// The texel mean by brute force: k x k sub-cells, each weighing its exact
/// solid angle, read at its centre.
std::array<double, 3> bruteTexelMean(const RgbImage& probe, EngineFrame frame, int size, int face,
                                     int i, int jTop, int k) {
    double m[3][3];
    cubeFileToMap(frame, m);
    double sum[3] = {0, 0, 0};
    double weights = 0.0;
    const double step = 2.0 / (double(size) * k);
    for (int sj = 0; sj < k; ++sj)
        for (int si = 0; si < k; ++si) {
            const double s0 = 2.0 * i / size - 1.0 + si * step;
            const double t0 = 2.0 * jTop / size - 1.0 + sj * step;
            const double s1 = s0 + step;
            const double t1 = t0 + step;
            const double omega = cornerSolidAngle(s1, t1) - cornerSolidAngle(s0, t1) -
                                 cornerSolidAngle(s1, t0) + cornerSolidAngle(s0, t0);
            const lumLinear::VectorFlt f = cubeFaceDirection(face, 0.0f, 0.0f);
            const lumLinear::VectorFlt fs = cubeFaceDirection(face, 1.0f, 0.0f);
            const lumLinear::VectorFlt ft = cubeFaceDirection(face, 0.0f, 1.0f);
            const double s = 0.5 * (s0 + s1);
            const double t = 0.5 * (t0 + t1);
            const double q[3] = {f.x + s * (fs.x - f.x) + t * (ft.x - f.x),
                                 f.y + s * (fs.y - f.y) + t * (ft.y - f.y),
                                 f.z + s * (fs.z - f.z) + t * (ft.z - f.z)};
            double d[3];
            for (int r = 0; r < 3; ++r)
                d[r] = m[r][0] * q[0] + m[r][1] * q[1] + m[r][2] * q[2];
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const double lat = std::asin(d[2] / len);
            const double lon = std::atan2(-d[0], -d[1]);
            const int x =
                std::min(probe.width - 1, int(std::floor((lon / kPi + 1.0) * 0.5 * probe.width)));
            const int y =
                std::min(probe.height - 1, int(std::floor((lat / kPi + 0.5) * probe.height)));
            const FloatPixel3<float>& p = probe.pixels[size_t(y) * size_t(probe.width) + size_t(x)];
            weights += omega;
            sum[0] += omega * p.r;
            sum[1] += omega * p.g;
            sum[2] += omega * p.b;
        }
    return {sum[0] / weights, sum[1] / weights, sum[2] / weights};
}

/// A chain of `probe` in `frame`, checked at `texels` texels per level.
std::vector<LevelCheck> checked(const EnvironmentMap& probe, const std::vector<PrefilteredCube>& c,
                                EngineFrame frame, int texels) {
    std::vector<LevelCheck> out;
    const lumUtil::Error err = checkChain(probe, frame, c, texels, out);
    EXPECT_EQ(err.code(), 0) << err.message();
    return out;
}

} // namespace

TEST(ChainCheck, AUniformProbeGivesItsValueAndTexelsTheirExactSolidAngle) {
    const auto probe =
        makeProbe(256, 128, [](int, int) { return FloatPixel3<float>(2.5f, 1.0f, 0.25f); });
    for (double alpha : {0.003, 0.05, 0.4, 1.0})
        for (const auto& n : {direction(0.3, 1.0), direction(0.5 * kPi, 0.0),
                              direction(-0.01, -3.1), direction(1e-3, kPi)}) {
            const std::array<double, 3> v = directLobeConvolution(*probe, alpha, n.data());
            EXPECT_NEAR(v[0], 2.5, 1e-13) << alpha;
            EXPECT_NEAR(v[1], 1.0, 1e-13) << alpha;
            EXPECT_NEAR(v[2], 0.25, 1e-13) << alpha;
        }
    // Texels anywhere, pole texels among them (the middle of +Z for odd
    // sizes in the map frame, of +Y in the engines' frames).
    struct Texel {
        EngineFrame frame;
        int size, face, i, jTop;
    };
    for (const Texel& t :
         {Texel{EngineFrame::kLumImage, 1, 4, 0, 0}, Texel{EngineFrame::kLumImage, 7, 4, 3, 3},
          Texel{EngineFrame::kFilament, 5, 2, 2, 2}, Texel{EngineFrame::kLumImage, 16, 0, 15, 0},
          Texel{EngineFrame::kThreeJs, 256, 1, 17, 200},
          Texel{EngineFrame::kGltf, 64, 5, 31, 32}}) {
        double omega = 0.0;
        const std::array<double, 3> v =
            directTexelMean(*probe, t.frame, t.size, t.face, t.i, t.jTop, &omega);
        EXPECT_NEAR(v[0], 2.5, 1e-12) << t.size << " face " << t.face;
        const double s0 = 2.0 * t.i / t.size - 1, s1 = 2.0 * (t.i + 1) / t.size - 1;
        const double t0 = 2.0 * t.jTop / t.size - 1, t1 = 2.0 * (t.jTop + 1) / t.size - 1;
        const double exact = cornerSolidAngle(s1, t1) - cornerSolidAngle(s0, t1) -
                             cornerSolidAngle(s1, t0) + cornerSolidAngle(s0, t0);
        EXPECT_NEAR(omega / exact, 1.0, 1e-6) << t.size << " face " << t.face;
    }
}

TEST(ChainCheck, ALitHemisphereMatchesItsOneDimensionalIntegral) {
    // The lit edge is the equator, a row edge, so the pixels hold it exactly
    // and the convolution has an independent value at any width. At alpha 1
    // the lobe is the cosine, and the lit share is (1 + sin beta) / 2.
    const auto probe = makeProbe(512, 256, [](int, int y) {
        const float v = y >= 128 ? 1.0f : 0.0f;
        return FloatPixel3<float>(v, v, v);
    });
    for (double beta : {-0.4, 0.0, 0.004, 0.3, 1.5}) {
        const auto n = direction(beta, 0.7);
        EXPECT_NEAR(directLobeConvolution(*probe, 1.0, n.data())[0], 0.5 * (1.0 + std::sin(beta)),
                    2e-6)
            << beta;
        for (double alpha : {0.01, 0.1, 0.5}) {
            EXPECT_NEAR(directLobeConvolution(*probe, alpha, n.data())[1],
                        litHemisphere(alpha, beta), 5e-6)
                << "alpha " << alpha << " beta " << beta;
        }
    }
}

TEST(ChainCheck, DoublingTheRefinementMovesASharpOrBroadLobeByLessThan1e5) {
    const auto probe = texturedProbe(1024, 512);
    for (double alpha : {0.003, 0.02, 0.15, 1.0})
        for (const auto& n : {direction(0.4, -1.3), direction(0.41, -1.88), direction(-1.2, 2.0)}) {
            const std::array<double, 3> a = directLobeConvolution(*probe, alpha, n.data());
            const std::array<double, 3> b =
                directLobeConvolution(*probe, alpha, n.data(), 2.0 * kDirectLobeRefinement);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(a[size_t(c)] / b[size_t(c)], 1.0, 1e-5) << alpha << " channel " << c;
        }
}

TEST(ChainCheck, ATexelMeanMatchesAFineBruteForceInEveryFrame) {
    const auto probe = texturedProbe(256, 128);
    const RgbImage& img = static_cast<const RgbImage&>(*probe->image);
    struct Texel {
        EngineFrame frame;
        int size, face, i, jTop;
    };
    for (const Texel& t :
         {Texel{EngineFrame::kLumImage, 8, 0, 1, 6}, Texel{EngineFrame::kFilament, 8, 4, 2, 3},
          Texel{EngineFrame::kThreeJs, 8, 2, 3, 4}, Texel{EngineFrame::kGltf, 7, 3, 3, 3},
          Texel{EngineFrame::kFilament, 32, 1, 20, 9}}) {
        const std::array<double, 3> exact =
            directTexelMean(*probe, t.frame, t.size, t.face, t.i, t.jTop);
        const std::array<double, 3> brute =
            bruteTexelMean(img, t.frame, t.size, t.face, t.i, t.jTop, 512);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(exact[size_t(c)] / brute[size_t(c)], 1.0, 2e-4)
                << engineFrameKey(t.frame) << " face " << t.face << " channel " << c;
    }
}

TEST(ChainCheck, FindsAChainCloseAndAFaceTurnedFar) {
    const auto probe = texturedProbe(256, 128);
    std::vector<PrefilteredCube> chain;
    ASSERT_EQ(
        prefilterChain(*probe, ChainSchedule::kFilament, 16, chain, EngineFrame::kGltf).code(), 0);
    const std::vector<LevelCheck> good = checked(*probe, chain, EngineFrame::kGltf, 300);
    ASSERT_EQ(good.size(), chain.size());
    for (size_t k = 0; k < good.size(); ++k) {
        EXPECT_EQ(good[k].size, chain[k].size);
        EXPECT_EQ(good[k].alpha, chain[k].alpha);
        EXPECT_EQ(good[k].texels, std::min(300, 6 * chain[k].size * chain[k].size));
        EXPECT_LT(good[k].relativeRms, 0.01) << k;
    }
    // The same chain read in another frame, or with two faces swapped, is
    // far off on the sharp levels.
    const std::vector<LevelCheck> frame = checked(*probe, chain, EngineFrame::kThreeJs, 300);
    std::swap(chain[1].faces[0], chain[1].faces[1]);
    const std::vector<LevelCheck> swapped = checked(*probe, chain, EngineFrame::kGltf, 300);
    EXPECT_GT(frame[0].relativeRms, 0.1);
    EXPECT_GT(swapped[1].relativeRms, 0.1);
    EXPECT_GT(swapped[1].largestRelative, 0.3);
}

TEST(ChainCheck, ResultsDoNotDependOnTheThreadCount) {
    const auto probe = texturedProbe(256, 128);
    std::vector<PrefilteredCube> chain;
    ASSERT_EQ(prefilterChain(*probe, ChainSchedule::kGltf, 16, chain).code(), 0);
    const auto n = direction(0.2, 0.3);
    lumUtil::ThreadPool& pool = lumUtil::ThreadPool::get();
    const int threads = pool.threadCount();
    std::vector<std::vector<LevelCheck>> checks;
    std::vector<std::array<double, 3>> values;
    for (int count : {1, 3, 8}) {
        pool.setThreadCount(count);
        checks.push_back(checked(*probe, chain, EngineFrame::kLumImage, 50));
        values.push_back(directLobeConvolution(*probe, 0.05, n.data()));
    }
    pool.setThreadCount(threads);
    for (size_t r = 1; r < checks.size(); ++r) {
        EXPECT_EQ(values[r], values[0]);
        ASSERT_EQ(checks[r].size(), checks[0].size());
        for (size_t k = 0; k < checks[0].size(); ++k) {
            EXPECT_EQ(checks[r][k].relativeRms, checks[0][k].relativeRms) << k;
            EXPECT_EQ(checks[r][k].largestRelative, checks[0][k].largestRelative) << k;
        }
    }
}

TEST(ChainCheck, RefusesABadProbeACountBelowOneAndALevelWithoutFaces) {
    const auto probe = texturedProbe(64, 32);
    std::vector<PrefilteredCube> chain;
    ASSERT_EQ(prefilterChain(*probe, ChainSchedule::kFilament, 16, chain).code(), 0);
    std::vector<LevelCheck> out(3);
    EXPECT_EQ(checkChain(*probe, EngineFrame::kLumImage, chain, 0, out).code(), 1);
    EXPECT_TRUE(out.empty());
    RgbImage* cross = new RgbImage();
    cross->allocate(48, 64);
    lum::Reference<Image> hold(cross);
    lum::Reference<EnvironmentMap> crossMap(newEnvironmentMap(*cross, MapShape::kVerticalCross));
    const lumUtil::Error err = checkChain(*crossMap, EngineFrame::kLumImage, chain, 10, out);
    EXPECT_EQ(err.code(), 1);
    EXPECT_NE(std::string(err.message()).find("latitude-longitude"), std::string::npos);
    const double n[3] = {0, 0, 1};
    EXPECT_EQ(directLobeConvolution(*crossMap, 0.1, n)[0], 0.0);
    chain[2].faces[3] = lum::Reference<Image>();
    EXPECT_EQ(checkChain(*probe, EngineFrame::kLumImage, chain, 10, out).code(), 1);
    EXPECT_TRUE(out.empty());
}
