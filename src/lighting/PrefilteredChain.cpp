// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/PrefilteredChain.h>

#include "host/ParallelFor.h"
#include "lighting/CubeTexelMeans.h"

#include <algorithm>
#include <cmath>

namespace lumImage {

namespace {

using RgbImage = TypedImage<FloatPixel3<float>>;

constexpr double kPi = 3.14159265358979323846;

/// The lobe is cut where D falls below this share of its peak.
constexpr double kLobeCut = 1e-6;
/// The pyramid level read for a lobe is the coarsest on which the lobe's
/// half-maximum width spans at least this many pixel heights...
constexpr double kPixelsPerLobeWidth = 12.0;
/// ... and that has at least this many rows.
constexpr int kMinPyramidRows = 128;
/// The core of the lobe, read on that level, reaches this many half-maximum
/// widths and at least this many of its pixels from the axis...
constexpr double kCoreWidths = 2.0;
constexpr double kCorePixels = 16.0;
/// ... and the rings beyond it read levels of at least this many rows.
constexpr int kMinShellRows = 32;

/// One level of the probe's pyramid: a latitude-longitude picture, bottom row
/// (the -z pole) first, with the geometry of its rows and columns.
struct PyramidLevel {
    int width = 0;
    int height = 0;
    /// Red, green, blue per pixel, row by row.
    std::vector<float> rgb;
    /// Per row: sine and cosine of the centre's latitude, and a pixel's exact
    /// solid angle.
    std::vector<double> sinLat, cosLat, solidAngle;
    /// Per column: sine and cosine of the centre's azimuth.
    std::vector<double> sinLon, cosLon;

    void computeGeometry() {
        sinLat.resize(size_t(height));
        cosLat.resize(size_t(height));
        solidAngle.resize(size_t(height));
        for (int y = 0; y < height; ++y) {
            const double lat = ((y + 0.5) / height - 0.5) * kPi;
            const double lat0 = (double(y) / height - 0.5) * kPi;
            const double lat1 = (double(y + 1) / height - 0.5) * kPi;
            sinLat[size_t(y)] = std::sin(lat);
            cosLat[size_t(y)] = std::cos(lat);
            solidAngle[size_t(y)] = (2.0 * kPi / width) * (std::sin(lat1) - std::sin(lat0));
        }
        sinLon.resize(size_t(width));
        cosLon.resize(size_t(width));
        for (int x = 0; x < width; ++x) {
            const double lon = (2.0 * (x + 0.5) / width - 1.0) * kPi;
            sinLon[size_t(x)] = std::sin(lon);
            cosLon[size_t(x)] = std::cos(lon);
        }
    }
};

/// The probe at full resolution, then halved by 2 x 2 solid-angle-weighted
/// means while both sizes stay even: each coarse pixel is the exact mean of
/// the probe over its area.
std::vector<PyramidLevel> buildPyramid(const RgbImage& probe) {
    std::vector<PyramidLevel> levels(1);
    PyramidLevel& base = levels[0];
    base.width = probe.width;
    base.height = probe.height;
    base.rgb.resize(size_t(probe.width) * size_t(probe.height) * 3);
    for (size_t p = 0; p < size_t(probe.width) * size_t(probe.height); ++p) {
        base.rgb[3 * p] = probe.pixels[p].r;
        base.rgb[3 * p + 1] = probe.pixels[p].g;
        base.rgb[3 * p + 2] = probe.pixels[p].b;
    }
    base.computeGeometry();
    while (levels.back().width % 2 == 0 && levels.back().height % 2 == 0 &&
           levels.back().height > 2) {
        const PyramidLevel& fine = levels.back();
        PyramidLevel coarse;
        coarse.width = fine.width / 2;
        coarse.height = fine.height / 2;
        coarse.rgb.resize(size_t(coarse.width) * size_t(coarse.height) * 3);
        for (int y = 0; y < coarse.height; ++y) {
            const double w0 = fine.solidAngle[size_t(2 * y)];
            const double w1 = fine.solidAngle[size_t(2 * y + 1)];
            const double norm = 1.0 / (2.0 * (w0 + w1));
            const float* row0 = &fine.rgb[size_t(2 * y) * size_t(fine.width) * 3];
            const float* row1 = row0 + size_t(fine.width) * 3;
            float* out = &coarse.rgb[size_t(y) * size_t(coarse.width) * 3];
            for (int x = 0; x < coarse.width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const size_t a = size_t(6 * x + c);
                    const double s = w0 * (double(row0[a]) + double(row0[a + 3])) +
                                     w1 * (double(row1[a]) + double(row1[a + 3]));
                    out[3 * x + c] = float(s * norm);
                }
            }
        }
        coarse.computeGeometry();
        levels.push_back(std::move(coarse));
    }
    return levels;
}

/// The half-maximum width of the lobe in the angle of l: D falls to half
/// its peak at tan^2(theta_h) ~ alpha^2 (sqrt 2 - 1), so about 2.58 alpha.
double lobeWidth(double alpha) {
    return std::min(kPi, 2.58 * alpha);
}

/// The pyramid level read for the core of the lobe of GGX width alpha.
size_t levelForAlpha(const std::vector<PyramidLevel>& pyramid, double alpha) {
    const double width = lobeWidth(alpha);
    const double rowsNeeded = std::max(double(kMinPyramidRows), kPixelsPerLobeWidth * kPi / width);
    size_t k = 0;
    while (k + 1 < pyramid.size() && double(pyramid[k + 1].height) >= rowsNeeded)
        ++k;
    return k;
}

/// The unit direction of a texel centre.
void texelDirection(int face, int size, int i, int jTop, double n[3]) {
    const float sc = float(2.0 * (i + 0.5) / size - 1.0);
    const float tc = float(2.0 * (jTop + 0.5) / size - 1.0);
    const lumLinear::VectorFlt q = cubeFaceDirection(face, sc, tc);
    const double len = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z);
    n[0] = q.x / len;
    n[1] = q.y / len;
    n[2] = q.z / len;
}

/// A ring about the lobe's axis read on one pyramid level: the pixels whose
/// centre l has cosOuter <= n.l < cosInner.
struct Shell {
    const PyramidLevel* level;
    double cosInner;
    double cosOuter;
};

/// Adds the lobe's weighted light over the pixels of one shell about the
/// unit direction n to sum and its weights to weights.
void convolveShell(const Shell& shell, double alpha, const double n[3], double sum[3],
                   double& weights) {
    const PyramidLevel& level = *shell.level;
    const double coneCos = shell.cosOuter;
    const double a2 = alpha * alpha;
    const double latN = std::asin(std::max(-1.0, std::min(1.0, n[2])));
    const double lonN = std::atan2(-n[0], -n[1]);
    const double cone = std::acos(coneCos);
    const double rowScale = level.height / kPi;
    const int yLo = std::max(0, int(std::floor((latN - cone + 0.5 * kPi) * rowScale - 0.5)) - 1);
    const int yHi =
        std::min(level.height - 1, int(std::ceil((latN + cone + 0.5 * kPi) * rowScale - 0.5)) + 1);
    const double sinN = n[2];
    const double cosN = std::sqrt(std::max(0.0, 1.0 - n[2] * n[2]));
    const double colN = (lonN / kPi + 1.0) * 0.5 * level.width - 0.5;
    const int w = level.width;
    for (int y = yLo; y <= yHi; ++y) {
        const double sinL = level.sinLat[size_t(y)];
        const double cosL = level.cosLat[size_t(y)];
        // The columns to visit, unwrapped: the whole row about the axis's
        // column unless the cone's azimuth range is narrower.
        int xLo = int(std::floor(colN)) - w / 2;
        int xHi = xLo + w - 1;
        // The columns whose centre lies surely inside the shell's inner
        // edge, which are left out.
        int skipLo = 1;
        int skipHi = 0;
        const double den = cosL * cosN;
        if (den > 1e-12) {
            const double cosSpan = (coneCos - sinL * sinN) / den;
            if (cosSpan > 1.0)
                continue;
            if (cosSpan > -1.0) {
                const double span = std::acos(cosSpan) * w / (2.0 * kPi);
                const int lo = int(std::floor(colN - span)) - 1;
                const int hi = int(std::ceil(colN + span)) + 1;
                if (hi - lo + 1 < w) {
                    xLo = lo;
                    xHi = hi;
                }
            }
            const double cosSpanIn = (shell.cosInner - sinL * sinN) / den;
            if (cosSpanIn > -1.0 && cosSpanIn < 1.0) {
                const double spanIn = std::acos(cosSpanIn) * w / (2.0 * kPi);
                skipLo = std::max(xLo, int(std::floor(colN - spanIn + 1.0)) + 1);
                skipHi = std::min(xHi, int(std::ceil(colN + spanIn - 1.0)) - 1);
            }
        }
        const double omega = level.solidAngle[size_t(y)];
        const double b = n[2] * sinL;
        const float* row = &level.rgb[size_t(y) * size_t(w) * 3];
        const double* sinLon = level.sinLon.data();
        const double* cosLon = level.cosLon.data();
        double rowSum[3] = {0.0, 0.0, 0.0};
        double rowWeights = 0.0;
        // Columns begin ... end - 1 of the picture, in order.
        const auto visit = [&](int begin, int end) {
            for (int x = begin; x < end; ++x) {
                const double t = cosL * (-n[0] * sinLon[x] - n[1] * cosLon[x]) + b;
                if (t < coneCos || t <= 0.0 || t >= shell.cosInner)
                    continue;
                const double d = 0.5 * (1.0 + t) * (a2 - 1.0) + 1.0;
                const double wt = t / (d * d);
                rowWeights += wt;
                rowSum[0] += wt * double(row[3 * x]);
                rowSum[1] += wt * double(row[3 * x + 1]);
                rowSum[2] += wt * double(row[3 * x + 2]);
            }
        };
        // Unwrapped columns a ... b - 1 (fewer than w of them).
        const auto visitUnwrapped = [&](int a, int bEnd) {
            if (a >= bEnd)
                return;
            const int shift = a < 0 ? w : (a >= w ? -w : 0);
            a += shift;
            bEnd += shift;
            if (bEnd <= w) {
                visit(a, bEnd);
            } else {
                visit(a, w);
                visit(0, bEnd - w);
            }
        };
        if (skipLo <= skipHi) {
            visitUnwrapped(xLo, skipLo);
            visitUnwrapped(skipHi + 1, xHi + 1);
        } else {
            visitUnwrapped(xLo, xHi + 1);
        }
        weights += omega * rowWeights;
        for (int c = 0; c < 3; ++c)
            sum[c] += omega * rowSum[c];
    }
}

/// The convolution of the unit direction n with the lobe of width alpha
/// over `shells`, divided by the summed weights.
FloatPixel3<float> convolveTexel(const std::vector<Shell>& shells, double alpha,
                                 const double n[3]) {
    double sum[3] = {0.0, 0.0, 0.0};
    double weights = 0.0;
    for (const Shell& shell : shells)
        convolveShell(shell, alpha, n, sum, weights);
    if (!(weights > 0.0))
        return FloatPixel3<float>(0.0f, 0.0f, 0.0f);
    return FloatPixel3<float>(float(sum[0] / weights), float(sum[1] / weights),
                              float(sum[2] / weights));
}

/// The cosine of the lobe's cone: where D falls to kLobeCut of its peak,
/// never beyond the hemisphere.
double lobeConeCos(double alpha) {
    const double a2 = alpha * alpha;
    const double edge = a2 / std::sqrt(kLobeCut); // ((n.h)^2 (a2 - 1) + 1) at the cut
    if (edge >= 1.0 || a2 >= 1.0)
        return 0.0;
    const double c2 = (1.0 - edge) / (1.0 - a2); // (n.h)^2 at the cut
    return std::max(0.0, 2.0 * c2 - 1.0);
}

/// The probe's image when it is one prefilterChain takes; null otherwise.
const RgbImage* probeImage(const EnvironmentMap& probe) {
    if (probe.type != EnvironmentMap::kLatLong || !probe.image.get() ||
        probe.image->pixelType != kFloat3 || probe.image->width < 2 || probe.image->height < 1)
        return nullptr;
    return static_cast<const RgbImage*>(probe.image.get());
}

/// The shells the lobe of width alpha is read from: its core, out to
/// kCoreWidths half-maximum widths and at least kCorePixels pixels, on the
/// level levelForAlpha picks; then rings each twice as wide as the last on
/// levels each twice as coarse (so that a pixel stays as small beside its
/// distance from the axis) out to the lobe's cone, the last one reaching it.
std::vector<Shell> lobeShells(const std::vector<PyramidLevel>& pyramid, double alpha) {
    const double cone = std::acos(lobeConeCos(alpha));
    size_t k = levelForAlpha(pyramid, alpha);
    double outer = std::max(kCoreWidths * lobeWidth(alpha), kCorePixels * kPi / pyramid[k].height);
    std::vector<Shell> shells;
    double cosInner = 2.0;
    for (;;) {
        const bool coarser =
            k + 1 < pyramid.size() && pyramid[k + 1].height >= kMinShellRows && outer < cone;
        const double cosOuter = coarser ? std::cos(outer) : std::cos(cone);
        shells.push_back(Shell{&pyramid[k], cosInner, cosOuter});
        if (!coarser)
            break;
        cosInner = cosOuter;
        outer = std::min(cone, 2.0 * outer);
        ++k;
    }
    return shells;
}

/// Fills the six faces of `cube` (size set): alpha 0 by texel means, else by
/// the lobe's convolution over `pyramid`.
void fillCube(const RgbImage& probe, const std::vector<PyramidLevel>& pyramid,
              PrefilteredCube& cube) {
    const int size = cube.size;
    RgbImage* faces[6];
    for (int f = 0; f < 6; ++f) {
        faces[f] = new RgbImage();
        faces[f]->allocate(size, size);
        cube.faces[f] = lum::Reference<Image>(faces[f]);
    }
    const double alpha = cube.alpha;
    if (alpha <= 0.0) {
        // Rows about the poles cover the most probe pixels: handed out one
        // at a time.
        const CubeTexelMeans means(probe);
        lumUtil::forEachIndex(6 * size, [&](int r) {
            means.fillRow(kCubeInMapFrame, r / size, size, r % size,
                          &faces[r / size]->pixels[size_t(size - 1 - r % size) * size_t(size)]);
        });
        return;
    }
    const std::vector<Shell> shells = lobeShells(pyramid, alpha);
    lumUtil::parallelFor(6 * size, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            const int f = r / size;
            const int jTop = r % size;
            FloatPixel3<float>* row = &faces[f]->pixels[size_t(size - 1 - jTop) * size_t(size)];
            for (int i = 0; i < size; ++i) {
                double n[3];
                texelDirection(f, size, i, jTop, n);
                row[i] = convolveTexel(shells, alpha, n);
            }
        }
    });
}

} // namespace

lumUtil::Error prefilterChain(const EnvironmentMap& probe, ChainSchedule schedule, int baseSize,
                              std::vector<PrefilteredCube>& levels) {
    levels.clear();
    const RgbImage* image = probeImage(probe);
    if (!image)
        return lumUtil::Error(1, "the probe of a chain must be a latitude-longitude map of float "
                                 "RGB pixels");
    std::vector<ChainLevel> schedLevels;
    lumUtil::Error err = chainLevels(schedule, baseSize, schedLevels);
    if (err.code() != 0)
        return err;
    const std::vector<PyramidLevel> pyramid = buildPyramid(*image);
    std::vector<PrefilteredCube> result(schedLevels.size());
    for (size_t k = 0; k < schedLevels.size(); ++k) {
        result[k].size = schedLevels[k].size;
        result[k].roughness = schedLevels[k].roughness;
        result[k].alpha = schedLevels[k].alpha;
        fillCube(*image, pyramid, result[k]);
    }
    levels.swap(result);
    return lumUtil::Error();
}

lumUtil::Error irradianceCube(const EnvironmentMap& probe, int size, PrefilteredCube& out) {
    const RgbImage* image = probeImage(probe);
    if (!image)
        return lumUtil::Error(1, "the probe of an irradiance cube must be a latitude-longitude "
                                 "map of float RGB pixels");
    if (size < 1 || size > kMaxChainSize)
        return lumUtil::Error(1, "irradiance cube size %d is not from 1 to %d", size,
                              kMaxChainSize);
    const std::vector<PyramidLevel> pyramid = buildPyramid(*image);
    PrefilteredCube cube;
    cube.size = size;
    cube.roughness = 1.0;
    cube.alpha = 1.0;
    fillCube(*image, pyramid, cube);
    out = cube;
    return lumUtil::Error();
}

} // namespace lumImage
