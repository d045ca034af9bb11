// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/host/MathConstants.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/PrefilteredChain.h>

#include "host/ParallelFor.h"
#include "lighting/CubeTexelMeans.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace lumImage {

namespace {

using RgbImage = TypedImage<FloatPixel3<float>>;

using numbers::kPi;

/// The core of a lobe is read on the coarsest pyramid level on which the
/// lobe's half-maximum width spans at least this many pixel heights...
constexpr double kPixelsPerLobeWidth = 3.5;
/// ... and that has at least this many rows.
constexpr int kMinPyramidRows = 64;
/// The core reaches this many half-maximum widths and at least this many of
/// its own pixels from the axis; each ring beyond it starts at least half
/// that many of its own pixels from the axis and ends twice as far out.
constexpr double kCoreWidths = 0.7;
constexpr double kCorePixels = 7.0;
/// Rings read levels of at least this many rows; rings that start more than
/// kFarWidths half-maximum widths out, where the lobe is weak and smooth
/// against their pixels, read levels of at least kMinFarShellRows rows.
constexpr int kMinShellRows = 32;
constexpr double kFarWidths = 6.0;
constexpr int kMinFarShellRows = 8;

// ---------------------------------------------------------------------------
// Eight float lanes, one texel each. Every lane is computed on its own, one
// IEEE single-precision operation at a time, each rounded on its own (the
// library builds without contraction into fused multiply-adds), so however
// the lanes are held the results are the same bits: GCC and Clang lower
// their vector type to what the target has (two SSE registers on baseline
// x86-64, one AVX register in the kernel's clone for processors that have
// it), other compilers (or LUMIMAGE_CHAIN_LOOPS) use the loop form.
constexpr int kLanes = 8;
#if defined(__GNUC__) && !defined(LUMIMAGE_CHAIN_LOOPS)
// The lane functions are internal and always inlined: no call passes a
// vector across the ABI that GCC and Clang warn of.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Lanes __attribute__((vector_size(32)));
typedef int LaneMask __attribute__((vector_size(32)));
#define LUMIMAGE_CHAIN_INLINE inline __attribute__((always_inline))
LUMIMAGE_CHAIN_INLINE Lanes splat(float x) {
    return Lanes{x, x, x, x, x, x, x, x};
}
LUMIMAGE_CHAIN_INLINE Lanes loadLanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
LUMIMAGE_CHAIN_INLINE void storeLanes(Lanes v, float* p) {
    std::memcpy(p, &v, sizeof v);
}
/// a where pos > 0, else 0.
LUMIMAGE_CHAIN_INLINE Lanes keepWhere(Lanes a, Lanes pos) {
    return (Lanes)((LaneMask)a & (pos > Lanes{}));
}
#if defined(__x86_64__) && defined(__ELF__) && !defined(LUMIMAGE_CHAIN_NO_CLONES)
/// The kernel is built twice, for baseline x86-64 and for AVX, and the
/// loader picks the one the processor runs.
#define LUMIMAGE_CHAIN_CLONES __attribute__((target_clones("avx", "default")))
#endif
#else
#define LUMIMAGE_CHAIN_INLINE inline
struct Lanes {
    float v[kLanes];
};
inline Lanes splat(float x) {
    Lanes r;
    for (float& f : r.v)
        f = x;
    return r;
}
inline Lanes loadLanes(const float* p) {
    Lanes r;
    for (int i = 0; i < kLanes; ++i)
        r.v[i] = p[i];
    return r;
}
inline void storeLanes(Lanes v, float* p) {
    for (int i = 0; i < kLanes; ++i)
        p[i] = v.v[i];
}
#define LUMIMAGE_CHAIN_LANES(op)                                                                   \
    inline Lanes operator op(Lanes a, Lanes b) {                                                   \
        Lanes r;                                                                                   \
        for (int i = 0; i < kLanes; ++i)                                                           \
            r.v[i] = a.v[i] op b.v[i];                                                             \
        return r;                                                                                  \
    }
LUMIMAGE_CHAIN_LANES(+)
LUMIMAGE_CHAIN_LANES(-)
LUMIMAGE_CHAIN_LANES(*)
LUMIMAGE_CHAIN_LANES(/)
#undef LUMIMAGE_CHAIN_LANES
inline Lanes keepWhere(Lanes a, Lanes pos) {
    Lanes r;
    for (int i = 0; i < kLanes; ++i)
        r.v[i] = pos.v[i] > 0.0f ? a.v[i] : 0.0f;
    return r;
}
#endif
#ifndef LUMIMAGE_CHAIN_CLONES
#define LUMIMAGE_CHAIN_CLONES
#endif

/// sums[c][k] += omega * (lane k of the c-th of w, r, g, b, in double): a
/// row's sums for eight texels, one per lane.
LUMIMAGE_CHAIN_INLINE void addTexelSums(Lanes w, Lanes r, Lanes g, Lanes b, double omega,
                                        double sums[4][kLanes]) {
    float f[4][kLanes];
    storeLanes(w, f[0]);
    storeLanes(r, f[1]);
    storeLanes(g, f[2]);
    storeLanes(b, f[3]);
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < kLanes; ++k)
            sums[c][k] += omega * double(f[c][k]);
}

// ---------------------------------------------------------------------------

/// One level of the probe's pyramid: a latitude-longitude picture, bottom row
/// (the -z pole) first. Level 0 is the probe itself (read in place); each
/// coarser level holds, per pixel, the exact mean of the probe over its area,
/// the direction of its light's centroid and the light's covariance about
/// it.
struct PyramidLevel {
    int width = 0;
    int height = 0;
    /// Level 0: the probe's pixels.
    const FloatPixel3<float>* probe = nullptr;
    /// Coarser levels, kPixelFloats per pixel, row by row (a pixel's values
    /// side by side, as a lobe reads them together): red, green, blue; the
    /// unit centroid direction of the light (x, y, z); the covariance of the
    /// light's direction about its centroid, light-weighted, in the tangent
    /// plane of the pixel's centre (east along the parallel, north along the
    /// meridian; radians squared): ee, en, nn.
    std::vector<float> pixels;
    enum { kR, kG, kB, kCx, kCy, kCz, kEe, kEn, kNn, kPixelFloats };
    const float* at(size_t p) const { return &pixels[kPixelFloats * p]; }
    /// Per row: sine and cosine of the centre's latitude (float, as the sums
    /// use them) and a pixel's exact solid angle.
    std::vector<float> sinLat, cosLat;
    std::vector<double> solidAngle;
    /// Per row, for the weight's pixel integral (level 0): how far 1 - n.l
    /// at the pixel's mean direction lies from its value at the centre, as
    /// the factors of a column's term and of n.z (dq = dK a + dS n.z), and
    /// the variances of the direction across the pixel along the parallel
    /// and the meridian (varU, varV, in radians squared).
    std::vector<float> dK, dS, varU, varV;
    /// Per column: the centre's -sin and -cos of azimuth, so that its
    /// direction is (cosLat msinLon, cosLat mcosLon, sinLat); and the same of
    /// the column's parent on the next coarser level (if any).
    std::vector<float> msinLon, mcosLon;
    /// The sines and cosines of the centres' latitudes (by row) and azimuths
    /// (by column) in double, for the next level's sums.
    std::vector<double> sinLatD, cosLatD, sinLonD, cosLonD;

    void computeGeometry() {
        sinLat.resize(size_t(height));
        cosLat.resize(size_t(height));
        solidAngle.resize(size_t(height));
        for (int y = 0; y < height; ++y) {
            const double lat = ((y + 0.5) / height - 0.5) * kPi;
            const double lat0 = (double(y) / height - 0.5) * kPi;
            const double lat1 = (double(y + 1) / height - 0.5) * kPi;
            sinLat[size_t(y)] = float(std::sin(lat));
            cosLat[size_t(y)] = float(std::cos(lat));
            solidAngle[size_t(y)] = (2.0 * kPi / width) * (std::sin(lat1) - std::sin(lat0));
            sinLatD.push_back(std::sin(lat));
            cosLatD.push_back(std::cos(lat));
        }
        computeMoments();
        msinLon.resize(size_t(width) + 4);
        mcosLon.resize(size_t(width) + 4);
        for (int x = 0; x < width; ++x) {
            const double lon = (2.0 * (x + 0.5) / width - 1.0) * kPi;
            msinLon[size_t(x)] = float(-std::sin(lon));
            mcosLon[size_t(x)] = float(-std::cos(lon));
            sinLonD.push_back(std::sin(lon));
            cosLonD.push_back(std::cos(lon));
        }
    }

    /// The moments of a pixel's directions over its solid angle, row by row:
    /// with the density cos(lat) over a band lat0 ... lat1 and longitudes
    /// spread evenly over 2 pi / width, the mean direction is
    /// (sinc(dLon / 2) E[cos lat] (-sin lon, -cos lon), E[sin lat]), so
    /// n.l at the mean is cos-term K a + n.z E[sin lat] with K = sinc(dLon /
    /// 2) E[cos lat]; the spreads are dLon^2 / 12 E[cos^2 lat] along the
    /// parallel and Var[lat] along the meridian.
    void computeMoments() {
        dK.resize(size_t(height));
        dS.resize(size_t(height));
        varU.resize(size_t(height));
        varV.resize(size_t(height));
        const double dLon = 2.0 * kPi / width;
        const double sincHalf = std::sin(0.5 * dLon) / (0.5 * dLon);
        for (int y = 0; y < height; ++y) {
            const double lat = ((y + 0.5) / height - 0.5) * kPi;
            const double l0 = (double(y) / height - 0.5) * kPi;
            const double l1 = (double(y + 1) / height - 0.5) * kPi;
            const double area = std::sin(l1) - std::sin(l0);
            // Integrals of cos^2, sin cos, lat cos, lat^2 cos and cos^3 over
            // the band, over the band's integral of cos.
            const double eCos =
                (0.5 * (l1 - l0) + 0.25 * (std::sin(2 * l1) - std::sin(2 * l0))) / area;
            const double eSin = 0.5 * (std::sin(l1) + std::sin(l0));
            const auto latCos = [](double t) { return t * std::sin(t) + std::cos(t); };
            const auto lat2Cos = [](double t) {
                return t * t * std::sin(t) + 2.0 * t * std::cos(t) - 2.0 * std::sin(t);
            };
            const auto cos3 = [](double t) {
                const double st = std::sin(t);
                return st - st * st * st / 3.0;
            };
            const double eLat = (latCos(l1) - latCos(l0)) / area;
            const double eLat2 = (lat2Cos(l1) - lat2Cos(l0)) / area;
            const double eCos2 = (cos3(l1) - cos3(l0)) / area;
            // 1 - n.l at the mean minus at the centre: (cos lat - K) a +
            // (sin lat - E[sin lat]) n.z.
            dK[size_t(y)] = float(std::cos(lat) - sincHalf * eCos);
            dS[size_t(y)] = float(std::sin(lat) - eSin);
            varU[size_t(y)] = float(dLon * dLon / 12.0 * eCos2);
            varV[size_t(y)] = float(std::max(0.0, eLat2 - eLat * eLat));
        }
    }

    /// The light of pixel p (row-major index) and its centroid direction, in
    /// double.
    void pixel(size_t p, int x, int y, double rgb[3], double dir[3]) const {
        if (probe) {
            rgb[0] = probe[p].r;
            rgb[1] = probe[p].g;
            rgb[2] = probe[p].b;
            dir[0] = -sinLonD[size_t(x)] * cosLatD[size_t(y)];
            dir[1] = -cosLonD[size_t(x)] * cosLatD[size_t(y)];
            dir[2] = sinLatD[size_t(y)];
        } else {
            const float* v = at(p);
            rgb[0] = v[kR];
            rgb[1] = v[kG];
            rgb[2] = v[kB];
            dir[0] = v[kCx];
            dir[1] = v[kCy];
            dir[2] = v[kCz];
        }
    }
};

/// The sizes of the probe's pyramid: the probe at full resolution, then
/// halved while both sizes stay even and more than two rows remain.
std::vector<PyramidLevel> pyramidShape(const RgbImage& probe) {
    std::vector<PyramidLevel> levels(1);
    levels[0].width = probe.width;
    levels[0].height = probe.height;
    while (levels.back().width % 2 == 0 && levels.back().height % 2 == 0 &&
           levels.back().height > 2) {
        PyramidLevel coarse;
        coarse.width = levels.back().width / 2;
        coarse.height = levels.back().height / 2;
        levels.push_back(std::move(coarse));
    }
    return levels;
}

/// Fills level `coarse` from level `fine`, `factor` times as wide and high
/// (the probe itself, or the next finer level with factor 2). Each coarse
/// pixel is the exact mean of the probe over its area, and its centroid
/// direction the normalised sum of its children's centroids, each weighted
/// by the child's light (the sum of its channels' magnitudes) times its
/// solid angle; a dark pixel takes the solid-angle-weighted centroid of its
/// children instead. The light's covariance about the centroid is the
/// children's, weighted the same way, each its own covariance (a
/// full-resolution pixel's: its area's) turned into the parent's tangent
/// frame plus its centroid's offset squared.
void fillLevel(const PyramidLevel& fine, int factor, PyramidLevel& coarse) {
    const size_t count = size_t(coarse.width) * size_t(coarse.height);
    // Four floats to spare at the ends of the planes.
    coarse.pixels.resize(count * PyramidLevel::kPixelFloats);
    // Rows in parallel: each writes only its own pixels.
    lumUtil::forEachIndex(coarse.height, [&](int y) {
        double rowWeight = 0.0;
        for (int dy = 0; dy < factor; ++dy)
            rowWeight += fine.solidAngle[size_t(factor * y + dy)];
        const double norm = 1.0 / (factor * rowWeight);
        for (int x = 0; x < coarse.width; ++x) {
            // The children's light and centroids, row by row.
            double sum[3] = {0.0, 0.0, 0.0};
            double lit[3] = {0.0, 0.0, 0.0};
            double geo[3] = {0.0, 0.0, 0.0};
            for (int dy = 0; dy < factor; ++dy) {
                const int fy = factor * y + dy;
                const double w = fine.solidAngle[size_t(fy)];
                for (int dx = 0; dx < factor; ++dx) {
                    const int fx = factor * x + dx;
                    double rgb[3], dir[3];
                    fine.pixel(size_t(fy) * size_t(fine.width) + size_t(fx), fx, fy, rgb, dir);
                    const double light =
                        w * (std::fabs(rgb[0]) + std::fabs(rgb[1]) + std::fabs(rgb[2]));
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += w * rgb[c];
                        lit[c] += light * dir[c];
                        geo[c] += w * dir[c];
                    }
                }
            }
            double len = std::sqrt(lit[0] * lit[0] + lit[1] * lit[1] + lit[2] * lit[2]);
            const double* centroid = lit;
            bool dark = false;
            if (!(len > 1e-30 * rowWeight)) {
                dark = true;
                centroid = geo;
                len = std::sqrt(geo[0] * geo[0] + geo[1] * geo[1] + geo[2] * geo[2]);
            }
            const double cdir[3] = {centroid[0] / len, centroid[1] / len, centroid[2] / len};
            const size_t p = size_t(y) * size_t(coarse.width) + size_t(x);
            // The light's covariance about the centroid in the tangent plane
            // of this pixel's centre: each child's own covariance, turned
            // from its centre's east and north to this pixel's, plus its
            // centroid's offset, weighed as the centroid is.
            const double sinLon = coarse.sinLonD[size_t(x)];
            const double cosLon = coarse.cosLonD[size_t(x)];
            const double sinLat = coarse.sinLatD[size_t(y)];
            const double ep[3] = {-cosLon, sinLon, 0.0};
            const double np[3] = {sinLon * sinLat, cosLon * sinLat, coarse.cosLatD[size_t(y)]};
            const auto dot = [](const double* u, const double* v) {
                return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
            };
            double c[3] = {0.0, 0.0, 0.0}, weight = 0.0;
            for (int dy = 0; dy < factor; ++dy) {
                const int fy = factor * y + dy;
                const double w = fine.solidAngle[size_t(fy)];
                const double fsLat = fine.sinLatD[size_t(fy)];
                for (int dx = 0; dx < factor; ++dx) {
                    const int fx = factor * x + dx;
                    const size_t fp = size_t(fy) * size_t(fine.width) + size_t(fx);
                    double rgb[3], dir[3];
                    fine.pixel(fp, fx, fy, rgb, dir);
                    double ee, en, nn;
                    if (fine.probe) {
                        ee = fine.varU[size_t(fy)];
                        en = 0.0;
                        nn = fine.varV[size_t(fy)];
                    } else {
                        const float* v = fine.at(fp);
                        ee = v[PyramidLevel::kEe];
                        en = v[PyramidLevel::kEn];
                        nn = v[PyramidLevel::kNn];
                    }
                    const double fsLon = fine.sinLonD[size_t(fx)];
                    const double fcLon = fine.cosLonD[size_t(fx)];
                    const double ek[3] = {-fcLon, fsLon, 0.0};
                    const double nk[3] = {fsLon * fsLat, fcLon * fsLat, fine.cosLatD[size_t(fy)]};
                    const double ra = dot(ek, ep), rb = dot(ek, np), rc = dot(nk, ep),
                                 rd = dot(nk, np);
                    const double d[3] = {dir[0] - cdir[0], dir[1] - cdir[1], dir[2] - cdir[2]};
                    const double de = dot(d, ep), dn = dot(d, np);
                    const double wk =
                        dark ? w : w * (std::fabs(rgb[0]) + std::fabs(rgb[1]) + std::fabs(rgb[2]));
                    c[0] += wk * (ra * ra * ee + 2.0 * ra * rc * en + rc * rc * nn + de * de);
                    c[1] += wk * (ra * rb * ee + (ra * rd + rb * rc) * en + rc * rd * nn + de * dn);
                    c[2] += wk * (rb * rb * ee + 2.0 * rb * rd * en + rd * rd * nn + dn * dn);
                    weight += wk;
                }
            }
            const double inv = weight > 0.0 ? 1.0 / weight : 0.0;
            float* v = &coarse.pixels[PyramidLevel::kPixelFloats * p];
            v[PyramidLevel::kEe] = float(c[0] * inv);
            v[PyramidLevel::kEn] = float(c[1] * inv);
            v[PyramidLevel::kNn] = float(c[2] * inv);
            v[PyramidLevel::kR] = float(sum[0] * norm);
            v[PyramidLevel::kG] = float(sum[1] * norm);
            v[PyramidLevel::kB] = float(sum[2] * norm);
            v[PyramidLevel::kCx] = float(cdir[0]);
            v[PyramidLevel::kCy] = float(cdir[1]);
            v[PyramidLevel::kCz] = float(cdir[2]);
        }
    });
}

/// The probe's pyramid (pyramidShape) with the pixels of level `finest` (1
/// or more) and every coarser one; the levels between the probe and
/// `finest` keep only their geometry. Level `finest` is made from the probe
/// directly, each coarser one from the one below it.
std::vector<PyramidLevel> buildPyramid(const RgbImage& probe, size_t finest) {
    std::vector<PyramidLevel> levels = pyramidShape(probe);
    levels[0].probe = probe.pixels;
    for (PyramidLevel& level : levels)
        level.computeGeometry();
    finest = std::max<size_t>(1, finest);
    for (size_t k = finest; k < levels.size(); ++k) {
        const bool fromProbe = k == finest;
        fillLevel(fromProbe ? levels[0] : levels[k - 1], fromProbe ? 1 << k : 2, levels[k]);
    }
    return levels;
}

/// The half-maximum width of the lobe in the angle of l: D falls to half
/// its peak at tan^2(theta_h) ~ alpha^2 (sqrt 2 - 1), so about 2.58 alpha.
double lobeWidth(double alpha) {
    return std::min(kPi, 2.58 * alpha);
}

/// The map direction of the cube direction q: toMap * q. A signed
/// permutation, so it adds no rounding.
void toMapFrame(const double toMap[3][3], const lumLinear::VectorFlt& q, double out[3]) {
    for (int r = 0; r < 3; ++r)
        out[r] = toMap[r][0] * q.x + toMap[r][1] * q.y + toMap[r][2] * q.z;
}

/// The unit map direction of a texel centre.
void texelDirection(const double toMap[3][3], int face, int size, int i, int jTop, double n[3]) {
    const float sc = float(2.0 * (i + 0.5) / size - 1.0);
    const float tc = float(2.0 * (jTop + 0.5) / size - 1.0);
    double q[3];
    toMapFrame(toMap, cubeFaceDirection(face, sc, tc), q);
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    n[0] = q[0] / len;
    n[1] = q[1] / len;
    n[2] = q[2] / len;
}

/// How one lobe reads the pyramid: its core on level `core` (every pixel
/// whose parent's centre lies within radius[core + 1] of the axis), then one
/// ring per level up to `top`: on level j, the pixels whose own centre lies
/// at least radius[j] from the axis and whose parent's centre within
/// radius[j + 1]; the top level takes every pixel whose centre lies at least
/// radius[top] away. Each ring starts at least kCorePixels / 2 of its own
/// pixels out and ends twice as far, so a pixel's centre is never farther
/// from its parent's than the next radius is beyond the last: a refined pixel
/// always has a refined parent, and the pixels read tile the sphere exactly,
/// every probe pixel counted once whatever the texel.
struct LobePlan {
    size_t core = 0;
    size_t top = 0;
    std::vector<double> radius;
    /// a2 = alpha^2 and (1 - a2) / 2: the weight's denominator is
    /// a2 + (1 - n.l) (1 - a2) / 2.
    float a2 = 0.0f;
    float halfOneMinusA2 = 0.0f;
};

LobePlan planLobe(const std::vector<PyramidLevel>& pyramid, double alpha) {
    LobePlan plan;
    const double width = lobeWidth(alpha);
    const double rowsNeeded = std::max(double(kMinPyramidRows), kPixelsPerLobeWidth * kPi / width);
    size_t k = 0;
    while (k + 1 < pyramid.size() && double(pyramid[k + 1].height) >= rowsNeeded)
        ++k;
    plan.core = k;
    plan.radius.assign(pyramid.size(), 0.0);
    double r = std::max(kCoreWidths * width, kCorePixels * kPi / pyramid[k].height);
    size_t top = k;
    while (top + 1 < pyramid.size() && r < 0.5 * kPi &&
           (pyramid[top + 1].height >= kMinShellRows ||
            (r > kFarWidths * width && pyramid[top + 1].height >= kMinFarShellRows))) {
        ++top;
        plan.radius[top] = r;
        r *= 2.0;
    }
    plan.top = top;
    plan.a2 = float(alpha * alpha);
    plan.halfOneMinusA2 = float(0.5 * (1.0 - alpha * alpha));
    return plan;
}

/// Texels of a face read together, kBlockWidth x kBlockHeight at most.
constexpr int kBlockWidth = 4;
constexpr int kBlockHeight = 2;
constexpr int kBlockTexels = kBlockWidth * kBlockHeight;
static_assert(kBlockTexels <= kLanes, "a block's texels are read one per lane");

/// floor(x) and ceil(x) as int for |x| well inside int's range: what
/// int(std::floor(x)) and int(std::ceil(x)) give, without the library calls
/// that baseline x86-64 (no SSE4.1 rounding) makes of them.
inline int floorInt(double x) {
    const int i = int(x);
    return x < double(i) ? i - 1 : i;
}
inline int ceilInt(double x) {
    const int i = int(x);
    return x > double(i) ? i + 1 : i;
}

/// The pixels of one row of a level whose centres lie within an angle of an
/// axis: none, the whole row, or the columns lo ... hi unwrapped about the
/// axis's column (they may run past either end of the row).
struct Columns {
    enum Kind { kNone, kAll, kRange } kind = kNone;
    int lo = 0;
    int hi = -1;
};

/// Where a block's lobe sits on the pyramid: the axis's latitude (sine and
/// cosine) and azimuth.
struct Axis {
    double sinN = 0.0;
    double cosN = 1.0;
    double latN = 0.0;
    double lonN = 0.0;
    /// The axis's column on a level `width` wide, in pixel units from the
    /// first column's left edge less one half (so column x's centre is x).
    double column(int width) const { return (lonN / kPi + 1.0) * 0.5 * width - 0.5; }
};

/// The pixels of row y of level L whose centres lie within the angle of
/// cosine cosR of the axis. The angle from the axis to a centre at
/// latitude p and azimuth difference d has cosine sin p sin n + cos p cos n
/// cos d, so the row's pixels within it are those with |d| <= acos((cosR -
/// sin p sin n) / (cos p cos n)). A pure function of its arguments: a level's
/// rings and its children's read the same columns of it.
Columns columnsWithin(const PyramidLevel& L, int y, const Axis& axis, double cosR) {
    Columns out;
    const double sinP = L.sinLatD[size_t(y)];
    const double cosP = L.cosLatD[size_t(y)];
    const double den = cosP * axis.cosN;
    if (den < 1e-12) {
        if (sinP * axis.sinN + den >= cosR)
            out.kind = Columns::kAll;
        return out;
    }
    const double c = (cosR - sinP * axis.sinN) / den;
    if (c >= 1.0)
        return out;
    const int w = L.width;
    if (c <= -1.0) {
        out.kind = Columns::kAll;
        return out;
    }
    const double half = std::acos(c) * w / (2.0 * kPi);
    if (2.0 * half + 1.0 >= w) {
        out.kind = Columns::kAll;
        return out;
    }
    const double colN = axis.column(w);
    out.lo = ceilInt(colN - half);
    out.hi = floorInt(colN + half);
    if (out.lo <= out.hi)
        out.kind = Columns::kRange;
    return out;
}

/// columnsWithin for each row whose centre may lie within `radius` of the
/// axis, from row `first` on; rows outside hold none.
struct RowColumns {
    int first = 0;
    std::vector<Columns> rows;
    Columns at(int y) const {
        const int k = y - first;
        return k >= 0 && k < int(rows.size()) ? rows[size_t(k)] : Columns();
    }
};

void columnsWithinRadius(const PyramidLevel& L, const Axis& axis, double radius, RowColumns& out) {
    out.rows.clear();
    const double rowH = kPi / L.height;
    out.first = std::max(0, floorInt((axis.latN - radius + 0.5 * kPi) / rowH - 0.5) - 1);
    const int last =
        std::min(L.height - 1, ceilInt((axis.latN + radius + 0.5 * kPi) / rowH - 0.5) + 1);
    const double cosR = std::cos(radius);
    for (int y = out.first; y <= last; ++y)
        out.rows.push_back(columnsWithin(L, y, axis, cosR));
}

/// Per-block scratch: the rows of each level to read.
struct Scratch {
    /// Per level: the pixels within the level's radius, by row.
    std::vector<RowColumns> within;
    /// A row to read: up to four ranges of columns (no wrap).
    struct Row {
        int y;
        int count;
        int start[4];
        int length[4];
    };
    std::vector<Row> rows;
};

/// Adds the unwrapped columns lo ... hi (at most a row) of a row `width`
/// wide to `row` as ranges of the row's memory.
void addRange(int lo, int hi, int width, Scratch::Row& row) {
    if (lo > hi)
        return;
    const int x = ((lo % width) + width) % width;
    const int end = x + (hi - lo + 1);
    if (end <= width) {
        row.start[row.count] = x;
        row.length[row.count++] = end - x;
    } else {
        row.start[row.count] = x;
        row.length[row.count++] = width - x;
        row.start[row.count] = 0;
        row.length[row.count++] = end - width;
    }
}

/// One level's part of a block's convolution: the rows to read, the texels
/// (one per lane) and their sums.
struct LevelJob {
    const PyramidLevel* level = nullptr;
    const Scratch::Row* rows = nullptr;
    size_t rowCount = 0;
    /// The texels' directions, x, y and z, kLanes floats each.
    const float* n[3] = {nullptr, nullptr, nullptr};
    /// The lobe's a2 = alpha^2 and (1 - a2) / 2.
    float a2 = 0.0f;
    float h = 0.0f;
    /// Per lane: the summed weights, then red, green and blue.
    double (*sums)[kLanes] = nullptr;
};

/// w's mean over a spread of directions to second order: w(t) at the
/// spread's mean t = 1 - qm, plus w''(t) / 2 times the variance of t, with
/// w = t / d^2, d = a2 + (1 - t) h, w'' = h (4 d + 6 h t) / d^4; inv is
/// 1 / d^2.
LUMIMAGE_CHAIN_INLINE Lanes weigh(Lanes qm, Lanes d, Lanes inv, Lanes var, Lanes h) {
    const Lanes tm = splat(1.0f) - qm;
    const Lanes curve = h * (splat(4.0f) * d + splat(6.0f) * h * tm) * inv * inv;
    return tm * inv + splat(0.5f) * curve * var;
}

/// The sums of one level's rows for a block's texels, one per lane. Every
/// pixel adds to a texel's summed weights the mean of w = D max(0, n.l) (up
/// to a constant) over its area, to second order in its size (from the
/// row's moments of direction); a full-resolution pixel's light weighs the
/// same, a coarser pixel's light weighs the mean of w over the light itself,
/// to second order about its centroid (from the light's covariance).
/// Weighing the summed weights by the light instead, as the light is
/// weighed, is wrong to first order wherever the light is not even across a
/// pixel: the weights must add up to the lobe's integral over the area. A
/// pixel whose centre (or, for its light, centroid) lies below a texel's
/// horizon weighs 0 for it.
/// kCosine: the lobe of alpha 1, whose D is constant (a2 = 1, h = 0), so
/// that w = n.l: every weight is then 1 - q, the bits the general form gives
/// (d = 1 exactly, and w''(t) is 0), without its divisions.
template <bool kProbeLevel, bool kCosine>
LUMIMAGE_CHAIN_INLINE void readLevel(const LevelJob& job) {
    const PyramidLevel& L = *job.level;
    const float* msinLon = L.msinLon.data();
    const float* mcosLon = L.mcosLon.data();
    const float* probe = kProbeLevel ? &L.probe[0].r : nullptr;
    const float* values = kProbeLevel ? nullptr : L.pixels.data();
    constexpr size_t kFloats = PyramidLevel::kPixelFloats;
    const Lanes n0 = loadLanes(job.n[0]), n1 = loadLanes(job.n[1]), n2 = loadLanes(job.n[2]);
    const Lanes a2 = splat(job.a2), h = splat(job.h);
    const Lanes half = splat(0.5f), one = splat(1.0f), two = splat(2.0f);
    for (size_t k = 0; k < job.rowCount; ++k) {
        const Scratch::Row& row = job.rows[k];
        const size_t y = size_t(row.y);
        const Lanes cosL = splat(L.cosLat[y]);
        const Lanes sinL = splat(L.sinLat[y]);
        const Lanes b = n2 * sinL;
        const Lanes n2CosL = n2 * cosL;
        const Lanes dK = splat(L.dK[y]);
        const Lanes dSn2 = splat(L.dS[y]) * n2;
        const Lanes varU = splat(L.varU[y]);
        const Lanes varV = splat(L.varV[y]);
        Lanes accW = splat(0.0f), accR = accW, accG = accW, accB = accW;
        const size_t rowStart = y * size_t(L.width);
        for (int r = 0; r < row.count; ++r) {
            const size_t x0 = size_t(row.start[r]);
            const size_t x1 = x0 + size_t(row.length[r]);
            for (size_t c = x0; c < x1; ++c) {
                const size_t p = rowStart + c;
                const Lanes ms = splat(msinLon[c]);
                const Lanes mc = splat(mcosLon[c]);
                // n.l at the centre is cos lat a + n.z sin lat; along and
                // across are n's parts along the parallel and the meridian.
                const Lanes av = n0 * ms + n1 * mc;
                const Lanes along = n0 * mc - n1 * ms;
                const Lanes across = n2CosL - sinL * av;
                // The pixel's area: its mean direction lies dq = dK a + dS
                // n.z further in 1 - n.l than its centre; the variances
                // along the parallel and the meridian are the row's.
                // 1 - n.l at the centre: on level 0 from the distance (exact
                // where a sharp lobe's core is read); a coarser pixel, read
                // where the lobe is wide against it, takes 1 - n.l as it is.
                Lanes qc, tc;
                if (kProbeLevel) {
                    const Lanes gx = n0 - cosL * ms;
                    const Lanes gy = n1 - cosL * mc;
                    const Lanes gz = n2 - sinL;
                    qc = half * (gx * gx + gy * gy + gz * gz);
                    tc = one - qc;
                } else {
                    tc = cosL * av + b;
                    qc = one - tc;
                }
                const Lanes qg = qc + dK * av + dSn2;
                // The pixel's light; a coarser pixel's centroid (1 - n.l
                // there: q) and covariance.
                const Lanes zero = splat(0.0f);
                Lanes pr, pg, pb, q = zero, t = zero, see = zero, sen = zero, snn = zero;
                if (kProbeLevel) {
                    pr = splat(probe[3 * p]);
                    pg = splat(probe[3 * p + 1]);
                    pb = splat(probe[3 * p + 2]);
                } else {
                    const float* v = values + kFloats * p;
                    pr = splat(v[PyramidLevel::kR]);
                    pg = splat(v[PyramidLevel::kG]);
                    pb = splat(v[PyramidLevel::kB]);
                    const Lanes dx = n0 - splat(v[PyramidLevel::kCx]);
                    const Lanes dy = n1 - splat(v[PyramidLevel::kCy]);
                    const Lanes dz = n2 - splat(v[PyramidLevel::kCz]);
                    q = half * (dx * dx + dy * dy + dz * dz);
                    t = one - q;
                    see = splat(v[PyramidLevel::kEe]);
                    sen = splat(v[PyramidLevel::kEn]);
                    snn = splat(v[PyramidLevel::kNn]);
                }
                const Lanes ql = kProbeLevel ? q : q + half * (see + snn) * t;
                Lanes wa, wl;
                if (kCosine) {
                    wa = keepWhere(one - qg, tc);
                    wl = kProbeLevel ? wa : keepWhere(one - ql, t);
                } else {
                    const Lanes varG = varU * along * along + varV * across * across;
                    const Lanes dg = a2 + qg * h;
                    const Lanes dg2 = dg * dg;
                    if (kProbeLevel) {
                        wa = keepWhere(weigh(qg, dg, one / dg2, varG, h), tc);
                        wl = wa;
                    } else {
                        const Lanes varL = see * along * along + two * sen * along * across +
                                           snn * across * across;
                        const Lanes dl = a2 + ql * h;
                        const Lanes dl2 = dl * dl;
                        // One division for both weights' 1 / d^2.
                        const Lanes inv = one / (dg2 * dl2);
                        wa = keepWhere(weigh(qg, dg, inv * dl2, varG, h), tc);
                        wl = keepWhere(weigh(ql, dl, inv * dg2, varL, h), t);
                    }
                }
                accW = accW + wa;
                accR = accR + wl * pr;
                accG = accG + wl * pg;
                accB = accB + wl * pb;
            }
        }
        addTexelSums(accW, accR, accG, accB, L.solidAngle[y], job.sums);
    }
}

LUMIMAGE_CHAIN_CLONES void readProbeLevel(const LevelJob& job) {
    readLevel<true, false>(job);
}
LUMIMAGE_CHAIN_CLONES void readCoarseLevel(const LevelJob& job) {
    readLevel<false, false>(job);
}
LUMIMAGE_CHAIN_CLONES void readProbeLevelCosine(const LevelJob& job) {
    readLevel<true, true>(job);
}
LUMIMAGE_CHAIN_CLONES void readCoarseLevelCosine(const LevelJob& job) {
    readLevel<false, true>(job);
}

/// The lobe's convolution at the unit directions n[0 .. count - 1] (texels
/// of one face close together, at most kBlockTexels), each divided by its
/// summed weights, in out[]. The pixels read tile the sphere about the
/// block's centre: on the core level, every pixel whose parent's centre lies
/// within radius[core + 1] of it; on each ring's level j, the pixels whose
/// own centre lies at least radius[j] away and whose parent's within
/// radius[j + 1]; on the top level, every pixel whose centre lies at least
/// radius[top] away. Each row's part is worked out once as ranges of
/// columns, so only the pixels of the tiling are read, and each texel weighs
/// them about its own direction.
void convolveBlock(const std::vector<PyramidLevel>& pyramid, const LobePlan& plan,
                   const double (*n)[3], int count, FloatPixel3<float>* out, Scratch& s) {
    double c[3] = {0.0, 0.0, 0.0};
    for (int t = 0; t < count; ++t)
        for (int k = 0; k < 3; ++k)
            c[k] += n[t][k];
    const double clen = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    for (int k = 0; k < 3; ++k)
        c[k] /= clen;
    // The largest angle from the centre to a texel.
    double blockRadius = 0.0;
    for (int t = 0; t < count; ++t) {
        const double d = c[0] * n[t][0] + c[1] * n[t][1] + c[2] * n[t][2];
        blockRadius = std::max(blockRadius, std::acos(std::max(-1.0, std::min(1.0, d))));
    }
    Axis axis;
    axis.sinN = c[2];
    axis.cosN = std::sqrt(std::max(0.0, 1.0 - c[2] * c[2]));
    axis.latN = std::asin(std::max(-1.0, std::min(1.0, c[2])));
    axis.lonN = std::atan2(-c[0], -c[1]);
    // The pixels within each ring's radius, found once per level: level j's
    // ring leaves out its own and its children read its parents'.
    if (s.within.size() < pyramid.size() + 1)
        s.within.resize(pyramid.size() + 1);
    // Each radius grows by the block's own, so that every texel's rings lie
    // at least as far out as the plan asks.
    for (size_t j = plan.core + 1; j <= plan.top; ++j)
        columnsWithinRadius(pyramid[j], axis, plan.radius[j] + blockRadius, s.within[j]);
    // The top level's pixels below every texel's horizon weigh 0: it reads
    // those whose centre lies within a quarter turn of some texel, and a
    // row beyond (where a coarse pixel's light may sit above the horizon).
    RowColumns& horizon = s.within.back();
    columnsWithinRadius(pyramid[plan.top], axis,
                        0.5 * kPi + kPi / pyramid[plan.top].height + blockRadius + 1e-6, horizon);
    // The texels one per lane (lanes past the block repeat its first texel);
    // per lane, the summed weights, then red, green and blue.
    float nf[3][kLanes];
    for (int k = 0; k < kLanes; ++k)
        for (int i = 0; i < 3; ++i)
            nf[i][k] = float(n[k < count ? k : 0][i]);
    double sums[4][kLanes] = {};
    for (size_t j = plan.core; j <= plan.top; ++j) {
        const PyramidLevel& L = pyramid[j];
        const int w = L.width;
        const bool hasParent = j < plan.top;
        const bool hasInner = j > plan.core;
        s.rows.clear();
        int y0 = horizon.first;
        int y1 = horizon.first + int(horizon.rows.size()) - 1;
        if (hasParent) {
            const RowColumns& parent = s.within[j + 1];
            y0 = 2 * parent.first;
            y1 = std::min(L.height - 1, 2 * (parent.first + int(parent.rows.size())) - 1);
        }
        for (int y = y0; y <= y1; ++y) {
            Columns outer;
            if (hasParent) {
                outer = s.within[j + 1].at(y / 2);
                if (outer.kind == Columns::kRange) {
                    outer.lo *= 2;
                    outer.hi = 2 * outer.hi + 1;
                }
            } else {
                outer = horizon.at(y);
            }
            if (outer.kind == Columns::kNone)
                continue;
            const Columns inner = hasInner ? s.within[j].at(y) : Columns();
            if (inner.kind == Columns::kAll)
                continue;
            Scratch::Row row;
            row.y = y;
            row.count = 0;
            int lo = 0, hi = -1;
            if (outer.kind == Columns::kAll) {
                if (inner.kind == Columns::kNone) {
                    row.start[row.count] = 0;
                    row.length[row.count++] = w;
                    lo = 0;
                    hi = w - 1;
                } else {
                    lo = inner.hi + 1;
                    hi = inner.lo - 1 + w;
                    addRange(lo, hi, w, row);
                }
            } else {
                lo = outer.lo;
                hi = outer.hi;
                // A pixel within its ring's radius always has its parent
                // within the next: the inner columns lie inside the outer.
                const int a = std::max(inner.lo, outer.lo);
                const int b = std::min(inner.hi, outer.hi);
                if (inner.kind == Columns::kNone || a > b) {
                    addRange(lo, hi, w, row);
                } else {
                    addRange(lo, a - 1, w, row);
                    addRange(b + 1, hi, w, row);
                }
            }
            if (row.count > 0)
                s.rows.push_back(row);
        }
        if (s.rows.empty())
            continue;
        LevelJob job;
        job.level = &L;
        job.rows = s.rows.data();
        job.rowCount = s.rows.size();
        job.n[0] = nf[0];
        job.n[1] = nf[1];
        job.n[2] = nf[2];
        job.a2 = plan.a2;
        job.h = plan.halfOneMinusA2;
        job.sums = sums;
        const bool cosine = plan.a2 == 1.0f && plan.halfOneMinusA2 == 0.0f;
        if (L.probe)
            cosine ? readProbeLevelCosine(job) : readProbeLevel(job);
        else
            cosine ? readCoarseLevelCosine(job) : readCoarseLevel(job);
    }
    for (int t = 0; t < count; ++t) {
        const double weights = sums[0][t];
        if (!(weights > 0.0))
            out[t] = FloatPixel3<float>(0.0f, 0.0f, 0.0f);
        else
            out[t] = FloatPixel3<float>(float(sums[1][t] / weights), float(sums[2][t] / weights),
                                        float(sums[3][t] / weights));
    }
}

/// The probe's image when it is one prefilterChain takes; null otherwise.
const RgbImage* probeImage(const EnvironmentMap& probe) {
    if (probe.type != EnvironmentMap::kLatLong || !probe.image.get() ||
        probe.image->pixelType != kFloat3 || probe.image->width < 2 || probe.image->height < 1)
        return nullptr;
    return static_cast<const RgbImage*>(probe.image.get());
}

/// Fills the six faces of `cube` (size set): alpha 0 by texel means, else by
/// the lobe's convolution over `pyramid`.
void fillCube(const RgbImage& probe, const std::vector<PyramidLevel>& pyramid, EngineFrame frame,
              PrefilteredCube& cube) {
    double toMap[3][3];
    cubeFileToMap(frame, toMap);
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
            means.fillRow(toMap, r / size, size, r % size,
                          &faces[r / size]->pixels[size_t(size - 1 - r % size) * size_t(size)]);
        });
        return;
    }
    const LobePlan plan = planLobe(pyramid, alpha);
    // Rows of blocks one at a time: their cost varies with the latitudes
    // they see.
    // (Sizes are powers of two: blocks tile a face.)
    const int across = std::min(kBlockWidth, size);
    const int down = std::min(kBlockHeight, size);
    const int blockRows = size / down;
    lumUtil::forEachIndex(6 * blockRows, [&](int r) {
        const int f = r / blockRows;
        const int j0 = (r % blockRows) * down;
        Scratch scratch;
        double n[kBlockTexels][3];
        FloatPixel3<float> out[kBlockTexels];
        for (int i0 = 0; i0 < size; i0 += across) {
            int count = 0;
            for (int dj = 0; dj < down; ++dj)
                for (int di = 0; di < across; ++di)
                    texelDirection(toMap, f, size, i0 + di, j0 + dj, n[count++]);
            convolveBlock(pyramid, plan, n, count, out, scratch);
            count = 0;
            for (int dj = 0; dj < down; ++dj) {
                FloatPixel3<float>* row =
                    &faces[f]->pixels[size_t(size - 1 - (j0 + dj)) * size_t(size)];
                for (int di = 0; di < across; ++di)
                    row[i0 + di] = out[count++];
            }
        }
    });
}

} // namespace

EngineFrame chainFrame(ChainSchedule schedule) {
    switch (schedule) {
    case ChainSchedule::kThreeJs:
        return EngineFrame::kThreeJs;
    case ChainSchedule::kGltf:
        return EngineFrame::kGltf;
    default:
        return EngineFrame::kFilament;
    }
}

lumUtil::Error prefilterChain(const EnvironmentMap& probe, ChainSchedule schedule, int baseSize,
                              std::vector<PrefilteredCube>& levels, EngineFrame frame) {
    levels.clear();
    const RgbImage* image = probeImage(probe);
    if (!image)
        return lumUtil::Error(1, "the probe of a chain must be a latitude-longitude map of float "
                                 "RGB pixels");
    std::vector<ChainLevel> schedLevels;
    lumUtil::Error err = chainLevels(schedule, baseSize, schedLevels);
    if (err.code() != 0)
        return err;
    std::vector<PrefilteredCube> result(schedLevels.size());
    for (size_t k = 0; k < schedLevels.size(); ++k) {
        result[k].size = schedLevels[k].size;
        result[k].roughness = schedLevels[k].roughness;
        result[k].alpha = schedLevels[k].alpha;
    }
    // The lobes first, from a pyramid of just the levels they read, let go
    // before the texel means of the mirror level (which read the probe).
    {
        const std::vector<PyramidLevel> shape = pyramidShape(*image);
        size_t finest = shape.size();
        bool lobes = false;
        for (const PrefilteredCube& cube : result)
            if (cube.alpha > 0.0) {
                lobes = true;
                finest = std::min(finest, std::max<size_t>(1, planLobe(shape, cube.alpha).core));
            }
        if (lobes) {
            const std::vector<PyramidLevel> pyramid = buildPyramid(*image, finest);
            for (PrefilteredCube& cube : result)
                if (cube.alpha > 0.0)
                    fillCube(*image, pyramid, frame, cube);
        }
    }
    for (PrefilteredCube& cube : result)
        if (!(cube.alpha > 0.0))
            fillCube(*image, {}, frame, cube);
    levels.swap(result);
    return lumUtil::Error();
}

lumUtil::Error irradianceCube(const EnvironmentMap& probe, int size, PrefilteredCube& out,
                              EngineFrame frame) {
    const RgbImage* image = probeImage(probe);
    if (!image)
        return lumUtil::Error(1, "the probe of an irradiance cube must be a latitude-longitude "
                                 "map of float RGB pixels");
    if (size < 1 || size > kMaxChainSize)
        return lumUtil::Error(1, "irradiance cube size %d is not from 1 to %d", size,
                              kMaxChainSize);
    PrefilteredCube cube;
    cube.size = size;
    cube.roughness = 1.0;
    cube.alpha = 1.0;
    const std::vector<PyramidLevel> pyramid =
        buildPyramid(*image, std::max<size_t>(1, planLobe(pyramidShape(*image), cube.alpha).core));
    fillCube(*image, pyramid, frame, cube);
    out = cube;
    return lumUtil::Error();
}

} // namespace lumImage
