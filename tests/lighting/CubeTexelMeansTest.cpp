// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Exact texel means (level 0 of a chain) against sub-sampling of ever finer
// grids, probes whose answer symmetry fixes, energy, and a single lit pixel.
#include "lighting/CubeTexelMeans.h"

#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/host/MathConstants.h>
#include <lumImage/image/TypedImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace lumImage;

namespace {

using RgbImage = TypedImage<FloatPixel3<float>>;
using Matrix = double[3][3];
using numbers::kPi;

/// Cube-to-map direction maps: the map's own frame, a rotation that takes
/// the cube's y to the map's pole, a mirror, and a cyclic permutation.
struct Frame {
    const char* name;
    Matrix toMap;
};
const Frame kFrames[] = {
    {"map", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {"y-up", {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
    {"mirror-x", {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {"cycle", {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
};

/// A width x height probe whose pixel (x, y), bottom row first, is f(x, y).
lum::Reference<RgbImage> makeProbe(int width, int height,
                                   const std::function<FloatPixel3<float>(int, int)>& f) {
    lum::Reference<RgbImage> probe(new RgbImage());
    probe->allocate(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            probe->pixels[size_t(y) * size_t(width) + size_t(x)] = f(x, y);
    return probe;
}

/// Hashed values in [0.1, 1.1), different per channel.
lum::Reference<RgbImage> randomProbe(int width, int height) {
    return makeProbe(width, height, [](int x, int y) {
        auto hash = [](unsigned h) {
            h = (h ^ (h >> 16)) * 0x45d9f3bu;
            h = (h ^ (h >> 16)) * 0x45d9f3bu;
            return 0.1f + float((h ^ (h >> 16)) & 0xffffu) / 65536.0f;
        };
        const unsigned k = unsigned(y) * 977u + unsigned(x);
        return FloatPixel3<float>(hash(k), hash(k + 7919u), hash(k + 104729u));
    });
}

double pixelSolidAngle(const RgbImage& probe, int y) {
    return 2.0 * kPi / probe.width *
           (std::sin((double(y + 1) / probe.height - 0.5) * kPi) -
            std::sin((double(y) / probe.height - 0.5) * kPi));
}

double cornerSolidAngle(double x, double y) {
    return std::atan2(x * y, std::sqrt(x * x + y * y + 1.0));
}

/// The solid angle of the part of a face over [s0, s1] x [t0, t1].
double faceSolidAngle(double s0, double s1, double t0, double t1) {
    return cornerSolidAngle(s1, t1) - cornerSolidAngle(s0, t1) - cornerSolidAngle(s1, t0) +
           cornerSolidAngle(s0, t0);
}

/// The probe pixel that shows the cube direction at (s, t) of `face`.
const FloatPixel3<float>& pixelAt(const RgbImage& probe, const Matrix& toMap, int face, double s,
                                  double t) {
    const lumLinear::VectorFlt q = cubeFaceDirection(face, float(s), float(t));
    const double d[3] = {q.x, q.y, q.z};
    double m[3];
    for (int k = 0; k < 3; ++k)
        m[k] = toMap[k][0] * d[0] + toMap[k][1] * d[1] + toMap[k][2] * d[2];
    const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    const double lat = std::asin(m[2] / len);
    const double lon = std::atan2(-m[0], -m[1]);
    const int x = std::min(probe.width - 1, int(std::floor((lon / kPi + 1.0) * 0.5 * probe.width)));
    const int y = std::min(probe.height - 1, int(std::floor((lat / kPi + 0.5) * probe.height)));
    return probe.pixels[size_t(y) * size_t(probe.width) + size_t(x)];
}

/// The texel's mean from n x n sub-cells, each the probe at its centre
/// times its exact solid angle.
std::array<double, 3> subSampledMean(const RgbImage& probe, const Matrix& toMap, int face, int size,
                                     int i, int jTop, int n) {
    double sum[3] = {0, 0, 0};
    double weights = 0.0;
    const double step = 2.0 / (double(size) * n);
    for (int b = 0; b < n; ++b) {
        const double t0 = 2.0 * jTop / size - 1.0 + b * step;
        for (int a = 0; a < n; ++a) {
            const double s0 = 2.0 * i / size - 1.0 + a * step;
            const double w = faceSolidAngle(s0, s0 + step, t0, t0 + step);
            const FloatPixel3<float>& p =
                pixelAt(probe, toMap, face, s0 + 0.5 * step, t0 + 0.5 * step);
            weights += w;
            sum[0] += w * p.r;
            sum[1] += w * p.g;
            sum[2] += w * p.b;
        }
    }
    return {sum[0] / weights, sum[1] / weights, sum[2] / weights};
}

/// All six faces at `size`, face by face, each row from the top.
std::vector<FloatPixel3<float>> allTexels(const RgbImage& probe, const Matrix& toMap, int size) {
    const CubeTexelMeans means(probe);
    std::vector<FloatPixel3<float>> texels(6 * size_t(size) * size_t(size));
    for (int face = 0; face < 6; ++face)
        for (int jTop = 0; jTop < size; ++jTop)
            means.fillRow(toMap, face, size, jTop,
                          &texels[(size_t(face) * size_t(size) + size_t(jTop)) * size_t(size)]);
    return texels;
}

/// Calls f(face, i, jTop, texel) for every texel of allTexels.
void forEachTexel(const std::vector<FloatPixel3<float>>& texels, int size,
                  const std::function<void(int, int, int, const FloatPixel3<float>&)>& f) {
    for (int face = 0; face < 6; ++face)
        for (int jTop = 0; jTop < size; ++jTop)
            for (int i = 0; i < size; ++i)
                f(face, i, jTop,
                  texels[(size_t(face) * size_t(size) + size_t(jTop)) * size_t(size) + size_t(i)]);
}

} // namespace

// The sub-sampled mean errs only in the sub-cells that pixel edges cut, so
// its error falls about as 1 / n; the exact mean must be its limit.
TEST(CubeTexelMeans, AreTheLimitOfFinerAndFinerSubSampling) {
    const lum::Reference<RgbImage> hold = randomProbe(16, 8);
    const RgbImage& probe = *hold;
    struct Case {
        int size;
        const Frame* frame;
    };
    const Case cases[] = {{1, &kFrames[0]}, {2, &kFrames[0]}, {3, &kFrames[0]}, {8, &kFrames[0]},
                          {3, &kFrames[1]}, {2, &kFrames[2]}, {3, &kFrames[3]}};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " frame " + c.frame->name);
        const std::vector<FloatPixel3<float>> texels = allTexels(probe, c.frame->toMap, c.size);
        // Sub-cells per face edge: 32, 128, 512.
        double rms[3] = {0, 0, 0};
        for (int level = 0; level < 3; ++level) {
            const int n = (32 << (2 * level)) / c.size;
            double sq = 0.0;
            forEachTexel(texels, c.size,
                         [&](int face, int i, int jTop, const FloatPixel3<float>& v) {
                             const std::array<double, 3> ref =
                                 subSampledMean(probe, c.frame->toMap, face, c.size, i, jTop, n);
                             const double got[3] = {v.r, v.g, v.b};
                             for (int k = 0; k < 3; ++k)
                                 sq += std::pow(got[k] / ref[size_t(k)] - 1.0, 2);
                         });
            rms[level] = std::sqrt(sq / (18.0 * c.size * c.size));
        }
        // Aliasing of the sub-cells with the pixels makes single steps
        // uneven; over both steps the error falls about as 1 / n.
        EXPECT_LT(rms[1], rms[0]) << rms[0] << " " << rms[1];
        EXPECT_LT(rms[2], rms[1]) << rms[1] << " " << rms[2];
        EXPECT_LT(rms[2], 0.25 * rms[0]) << rms[0] << " " << rms[2];
        EXPECT_LT(rms[2], 2e-3);
    }
}

// Eight octants of different values: for even sizes every texel lies in one
// octant; for odd sizes the middle row and column of texels are cut in equal
// halves or quarters by the planes x = 0, y = 0, z = 0 (the middle texel of
// the faces about the poles holds the pole, those by the seam straddle it).
// So each texel is exactly the mean of the probe at its four quarter
// centres, whatever the pixels inside an octant.
TEST(CubeTexelMeans, OctantsGiveTheSymmetricMeansExactly) {
    for (const Frame& frame : kFrames) {
        for (const int scale : {1, 3}) {
            const lum::Reference<RgbImage> hold =
                makeProbe(4 * scale, 2 * scale, [&](int x, int y) {
                    const int octant = 4 * (y / scale) + x / scale;
                    return FloatPixel3<float>(float(1 << octant), float(octant + 1), 1.0f);
                });
            const RgbImage& probe = *hold;
            for (const int size : {1, 2, 3, 4, 5, 16}) {
                SCOPED_TRACE(std::string(frame.name) + " scale " + std::to_string(scale) +
                             " size " + std::to_string(size));
                const std::vector<FloatPixel3<float>> texels = allTexels(probe, frame.toMap, size);
                forEachTexel(
                    texels, size, [&](int face, int i, int jTop, const FloatPixel3<float>& v) {
                        double want[2] = {0, 0};
                        for (const double a : {0.25, 0.75})
                            for (const double b : {0.25, 0.75}) {
                                const FloatPixel3<float>& p =
                                    pixelAt(probe, frame.toMap, face, 2.0 * (i + a) / size - 1.0,
                                            2.0 * (jTop + b) / size - 1.0);
                                want[0] += 0.25 * p.r;
                                want[1] += 0.25 * p.g;
                            }
                        EXPECT_FLOAT_EQ(v.r, float(want[0])) << face << " " << i << "," << jTop;
                        EXPECT_FLOAT_EQ(v.g, float(want[1])) << face << " " << i << "," << jTop;
                        EXPECT_EQ(v.b, 1.0f);
                    });
            }
        }
    }
}

TEST(CubeTexelMeans, AUniformProbeGivesItsValue) {
    for (const int width : {2, 3, 16, 1024}) {
        const int height = std::max(1, width / 2 - (width > 2 ? 1 : 0));
        const lum::Reference<RgbImage> hold = makeProbe(
            width, height, [](int, int) { return FloatPixel3<float>(0.3f, 7.0f, 1e-3f); });
        const RgbImage& probe = *hold;
        for (const int size : {1, 2, 3, 7, 64}) {
            const std::vector<FloatPixel3<float>> texels = allTexels(probe, kFrames[1].toMap, size);
            forEachTexel(texels, size, [&](int face, int i, int jTop, const FloatPixel3<float>& v) {
                EXPECT_FLOAT_EQ(v.r, 0.3f) << width << " " << size << " " << face << i << jTop;
                EXPECT_FLOAT_EQ(v.g, 7.0f) << width << " " << size << " " << face << i << jTop;
                EXPECT_FLOAT_EQ(v.b, 1e-3f) << width << " " << size << " " << face << i << jTop;
            });
        }
    }
}

TEST(CubeTexelMeans, KeepTheProbesEnergy) {
    const lum::Reference<RgbImage> hold = randomProbe(96, 40);
    const RgbImage& probe = *hold;
    double probeEnergy = 0.0;
    for (int y = 0; y < probe.height; ++y)
        for (int x = 0; x < probe.width; ++x)
            probeEnergy +=
                pixelSolidAngle(probe, y) * probe.pixels[size_t(y) * size_t(probe.width) + x].g;
    for (const Frame& frame : kFrames)
        for (const int size : {1, 2, 5, 16, 33}) {
            const std::vector<FloatPixel3<float>> texels = allTexels(probe, frame.toMap, size);
            double energy = 0.0;
            forEachTexel(texels, size, [&](int, int i, int jTop, const FloatPixel3<float>& v) {
                energy +=
                    v.g * faceSolidAngle(2.0 * i / size - 1.0, 2.0 * (i + 1) / size - 1.0,
                                         2.0 * jTop / size - 1.0, 2.0 * (jTop + 1) / size - 1.0);
            });
            EXPECT_NEAR(energy / probeEnergy, 1.0, 1e-6) << frame.name << " size " << size;
        }
}

// One lit pixel at a time (by a pole, on the seam, at the equator): its
// light lands in the texels it overlaps, as much in each as the overlap.
TEST(CubeTexelMeans, ALitPixelLightsOnlyTheTexelsItOverlaps) {
    const int width = 12;
    const int height = 6;
    struct Lit {
        int x, y;
    };
    for (const Lit lit : {Lit{0, 5}, Lit{11, 2}, Lit{5, 3}, Lit{6, 0}})
        for (const int size : {2, 3, 8}) {
            SCOPED_TRACE("pixel " + std::to_string(lit.x) + "," + std::to_string(lit.y) + " size " +
                         std::to_string(size));
            const lum::Reference<RgbImage> hold = makeProbe(width, height, [&](int x, int y) {
                const float v = x == lit.x && y == lit.y ? 1.0f : 0.0f;
                return FloatPixel3<float>(v, v, v);
            });
            const RgbImage& probe = *hold;
            const std::vector<FloatPixel3<float>> texels = allTexels(probe, kFrames[0].toMap, size);
            double energy = 0.0;
            forEachTexel(texels, size, [&](int face, int i, int jTop, const FloatPixel3<float>& v) {
                const double omega =
                    faceSolidAngle(2.0 * i / size - 1.0, 2.0 * (i + 1) / size - 1.0,
                                   2.0 * jTop / size - 1.0, 2.0 * (jTop + 1) / size - 1.0);
                energy += v.r * omega;
                // The share of the texel in the pixel, from 384 sub-cells
                // per face edge: within the sub-cells the pixel's edges cut.
                const int n = 384 / size;
                const double share =
                    subSampledMean(probe, kFrames[0].toMap, face, size, i, jTop, n)[0];
                if (share == 0.0)
                    EXPECT_LT(v.r, 1e-6) << face << " " << i << "," << jTop;
                else
                    EXPECT_NEAR(v.r, share, 4.0 / n) << face << " " << i << "," << jTop;
            });
            EXPECT_NEAR(energy / pixelSolidAngle(probe, lit.y), 1.0, 1e-6);
        }
}
