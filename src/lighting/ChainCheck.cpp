// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/host/MathConstants.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/ChainCheck.h>

#include "host/ParallelFor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumImage {

namespace {

using RgbImage = TypedImage<FloatPixel3<float>>;

using numbers::kPi;

/// The least sub-division along each side of a pixel across the horizon
/// n.l = 0, where the lobe has a kink (its value there is at most
/// 4 alpha^2 / (1 + alpha^2)^2 of the peak's alpha^-2).
constexpr int kHorizonSubdivision = 16;
/// The largest sub-division of a probe pixel along one side.
constexpr int kMaxSubdivision = 4096;

/// The strips across a texel a texel mean starts from, and the most it
/// doubles to.
constexpr int kTexelStartStrips = 16;
constexpr int kTexelMaxStrips = 1 << 20;
/// A texel mean stops doubling its strips once neither its solid angle nor
/// any channel moves by more than this share of itself (of the largest
/// channel).
constexpr double kTexelTolerance = 1e-7;

/// The mean of sqrt(1 - z^2) over z0 ... z1: the horizontal length of the
/// mean direction of a band of the sphere, from the primitive
/// (z sqrt(1 - z^2) + asin z) / 2.
double meanCosLatitude(double z0, double z1) {
    const auto primitive = [](double z) {
        return 0.5 * (z * std::sqrt(std::max(0.0, 1.0 - z * z)) +
                      std::asin(std::max(-1.0, std::min(1.0, z))));
    };
    return (primitive(z1) - primitive(z0)) / (z1 - z0);
}

/// sin(x) / x, the mean of cos over -x ... x.
double sinc(double x) {
    return x == 0.0 ? 1.0 : std::sin(x) / x;
}

/// The probe's pixel geometry, shared by every direction: row y spans
/// z = sin(latitude) from zEdge[y] to zEdge[y + 1], column x the longitudes
/// (2x / w - 1) pi to (2 (x + 1) / w - 1) pi.
struct ProbeGeometry {
    const RgbImage* image = nullptr;
    int width = 0;
    int height = 0;
    /// Per row edge (height + 1): sin of the latitude.
    std::vector<double> zEdge;
    /// Per row: the middle of the row in z, the mean over the row of the
    /// cosine of the latitude times the mean of cos over a column's
    /// longitudes (so that (cosMid sin lon, cosMid cos lon, zMid) is the
    /// mean direction over a pixel), the exact solid angle of one pixel, the largest width of a
    /// pixel as an arc (at the row's edge nearer the equator) and the half
    /// diagonal of a pixel.
    std::vector<double> zMid, cosMid, omega, arcWidth, halfDiagonal;
    /// Per column: sine and cosine of the centre's longitude.
    std::vector<double> sinLon, cosLon;
    /// The height of a row as an arc, and the largest pixel side and half
    /// diagonal of the map.
    double arcHeight = 0.0;
    double largestSide = 0.0;
    double largestHalfDiagonal = 0.0;

    explicit ProbeGeometry(const RgbImage& probe) : image(&probe) {
        width = probe.width;
        height = probe.height;
        zEdge.resize(size_t(height) + 1);
        for (int y = 0; y <= height; ++y)
            zEdge[size_t(y)] = std::sin((double(y) / height - 0.5) * kPi);
        zEdge[0] = -1.0;
        zEdge[size_t(height)] = 1.0;
        arcHeight = kPi / height;
        const double columnAngle = 2.0 * kPi / width;
        for (int y = 0; y < height; ++y) {
            const double z0 = zEdge[size_t(y)];
            const double z1 = zEdge[size_t(y) + 1];
            const double z = 0.5 * (z0 + z1);
            zMid.push_back(z);
            cosMid.push_back(meanCosLatitude(z0, z1) * sinc(0.5 * columnAngle));
            omega.push_back(columnAngle * (z1 - z0));
            const double zNear = std::min(std::abs(z0), std::abs(z1));
            const double arc =
                columnAngle * (z0 < 0.0 && z1 > 0.0 ? 1.0 : std::sqrt(1.0 - zNear * zNear));
            arcWidth.push_back(arc);
            halfDiagonal.push_back(0.5 * std::sqrt(arc * arc + arcHeight * arcHeight));
            largestSide = std::max(largestSide, std::max(arc, arcHeight));
            largestHalfDiagonal = std::max(largestHalfDiagonal, halfDiagonal.back());
        }
        for (int x = 0; x < width; ++x) {
            const double lon = (2.0 * (x + 0.5) / width - 1.0) * kPi;
            sinLon.push_back(std::sin(lon));
            cosLon.push_back(std::cos(lon));
        }
    }

    const FloatPixel3<float>& pixel(int x, int y) const {
        return image->pixels[size_t(y) * size_t(width) + size_t(x)];
    }

    /// The pixel holding the unit direction d.
    const FloatPixel3<float>& pixelAt(const double d[3]) const {
        const double lat = std::asin(std::max(-1.0, std::min(1.0, d[2])));
        const double lon = std::atan2(-d[0], -d[1]);
        const int x =
            std::min(width - 1, std::max(0, int(std::floor((lon / kPi + 1.0) * 0.5 * width))));
        const int y =
            std::min(height - 1, std::max(0, int(std::floor((lat / kPi + 0.5) * height))));
        return pixel(x, y);
    }
};

/// The lobe of GGX width alpha as a function of t = n.l. With h =
/// normalize(n + l), (n.h)^2 = (1 + t) / 2, so
///
///   w(t) = a2 / (pi ((1 + t) / 2 (a2 - 1) + 1)^2) max(0, t);
///
/// the constant a2 / pi is left out, as the sum is divided by the summed
/// weights.
struct Lobe {
    double a2m1;
    double operator()(double t) const {
        if (t <= 0.0)
            return 0.0;
        const double d = 0.5 * (1.0 + t) * a2m1 + 1.0;
        return t / (d * d);
    }
};

/// The angle over which the lobe changes, at sin(theta / 2) = s from its
/// axis: about alpha near the axis, where D(h) ~ 1 / (a2 + s^2)^2 has its
/// curvature 1 / a2, and s beyond, where D falls as a power of s. The form
/// (a2 + s^2) / (alpha + s) stays below both (its least value is about
/// 0.83 alpha, at s = 0.41 alpha).
double lobeScale(double alpha, double s) {
    return (alpha * alpha + s * s) / (alpha + s);
}

/// The angle from the axis beyond which a pixel of side `side` is narrower
/// than lobeScale / refinement, so that one sample at its centre is as
/// fine as the sub-samples nearer in.
double fineRadius(double alpha, double side, double refinement) {
    const double need = refinement * side;
    const double sLeast = (std::sqrt(2.0) - 1.0) * alpha;
    if (lobeScale(alpha, sLeast) >= need)
        return 0.0;
    if (lobeScale(alpha, 1.0) < need)
        return kPi;
    double lo = sLeast;
    double hi = 1.0;
    for (int it = 0; it < 100; ++it) {
        const double mid = 0.5 * (lo + hi);
        (lobeScale(alpha, mid) < need ? lo : hi) = mid;
    }
    return 2.0 * std::asin(std::min(1.0, hi));
}

/// The cells' tables one thread reuses: per sub-division kx of a column,
/// cos and sin of each cell's longitude offset from the column's centre
/// (times the mean of cos over a cell); per sub-division ky of the current
/// row, each cell's middle z and mean cosine of latitude.
struct CellTables {
    std::vector<std::vector<double>> lonCos, lonSin;
    int row = -1;
    std::vector<std::vector<double>> rowZ, rowC;

    void columns(const ProbeGeometry& g, int kx) {
        if (size_t(kx) >= lonCos.size()) {
            lonCos.resize(size_t(kx) + 1);
            lonSin.resize(size_t(kx) + 1);
        }
        if (!lonCos[size_t(kx)].empty())
            return;
        const double column = 2.0 * kPi / g.width;
        const double dLon = column / kx;
        const double cellSinc = sinc(0.5 * dLon);
        for (int i = 0; i < kx; ++i) {
            const double offset = (i + 0.5) * dLon - 0.5 * column;
            lonCos[size_t(kx)].push_back(cellSinc * std::cos(offset));
            lonSin[size_t(kx)].push_back(cellSinc * std::sin(offset));
        }
    }

    void rows(const ProbeGeometry& g, int y, int ky) {
        if (row != y) {
            row = y;
            for (auto& v : rowZ)
                v.clear();
            for (auto& v : rowC)
                v.clear();
        }
        if (size_t(ky) >= rowZ.size()) {
            rowZ.resize(size_t(ky) + 1);
            rowC.resize(size_t(ky) + 1);
        }
        if (!rowZ[size_t(ky)].empty())
            return;
        const double z0 = g.zEdge[size_t(y)];
        const double dz = (g.zEdge[size_t(y) + 1] - z0) / ky;
        for (int j = 0; j < ky; ++j) {
            rowZ[size_t(ky)].push_back(z0 + (j + 0.5) * dz);
            rowC[size_t(ky)].push_back(meanCosLatitude(z0 + j * dz, z0 + (j + 1) * dz));
        }
    }
};

/// Row y's share of the convolution at the unit direction n: the lobe's
/// integral over each pixel times its value, and the integrals, added in
/// column order.
///
/// Each pixel is cut into kx x ky cells equal in longitude and in z =
/// sin(latitude), so each has the exact solid angle dlon dz, and the lobe
/// is taken at t = n.m, m the mean direction over the cell: as t is linear
/// in l, t is the mean of n.l over the cell, and the rule's error is
/// w''(t) / 2 times the variance of n.l over the cell, which falls with the
/// square of the cell (and is nought where w is linear, for alpha 1).
/// The cells are kept below lobeScale / refinement at the pixel's nearest
/// point to the axis, so the pixels near the axis of a sharp lobe get many
/// and the far ones one; a pixel across the horizon n.l = 0, where the lobe
/// has a kink, gets at least kHorizonSubdivision per side.
void convolveRow(const ProbeGeometry& g, const Lobe& lobe, double alpha, double refinement,
                 double cosFine, const double n[3], int y, double out[4], CellTables& tables) {
    const double z = g.zMid[size_t(y)];
    const double c = g.cosMid[size_t(y)];
    const double omega = g.omega[size_t(y)];
    const double r = g.halfDiagonal[size_t(y)];
    const double horizon = std::sin(std::min(0.5 * kPi, r));
    // The pixel's nearest point to the axis is theta - r from it, whose
    // half-angle sine follows from t = cos(theta) without an arccosine.
    const double cosR = std::cos(r);
    const double cosHalfR = std::cos(0.5 * r);
    const double sinHalfR = std::sin(0.5 * r);
    const double b = n[2] * z;
    const double dz = g.zEdge[size_t(y) + 1] - g.zEdge[size_t(y)];
    const double column = 2.0 * kPi / g.width;
    double sum[3] = {0.0, 0.0, 0.0};
    double weights = 0.0;
    for (int x = 0; x < g.width; ++x) {
        const double sinC = g.sinLon[size_t(x)];
        const double cosC = g.cosLon[size_t(x)];
        const double along = -n[0] * sinC - n[1] * cosC;
        const double t = c * along + b;
        const bool acrossHorizon = std::abs(t) < horizon;
        if (t <= 0.0 && !acrossHorizon)
            continue;
        double integral;
        if (t < cosFine && !acrossHorizon) {
            integral = lobe(t) * omega;
        } else {
            double sNearest = 0.0;
            if (t < cosR) {
                const double sHalf = std::sqrt(std::max(0.0, 0.5 * (1.0 - t)));
                const double cHalf = std::sqrt(std::max(0.0, 0.5 * (1.0 + t)));
                sNearest = std::max(0.0, sHalf * cosHalfR - cHalf * sinHalfR);
            }
            const double scale = lobeScale(alpha, sNearest);
            int kx = int(std::ceil(refinement * g.arcWidth[size_t(y)] / scale));
            int ky = int(std::ceil(refinement * g.arcHeight / scale));
            if (acrossHorizon) {
                kx = std::max(kx, kHorizonSubdivision);
                ky = std::max(ky, kHorizonSubdivision);
            }
            kx = std::max(1, std::min(kMaxSubdivision, kx));
            ky = std::max(1, std::min(kMaxSubdivision, ky));
            if (kx == 1 && ky == 1) {
                integral = lobe(t) * omega;
            } else {
                tables.columns(g, kx);
                tables.rows(g, y, ky);
                const double across = -n[0] * cosC + n[1] * sinC;
                const std::vector<double>& lc = tables.lonCos[size_t(kx)];
                const std::vector<double>& ls = tables.lonSin[size_t(kx)];
                const std::vector<double>& zj = tables.rowZ[size_t(ky)];
                const std::vector<double>& cj = tables.rowC[size_t(ky)];
                double cells = 0.0;
                for (int j = 0; j < ky; ++j) {
                    const double bj = n[2] * zj[size_t(j)];
                    const double aj = cj[size_t(j)];
                    double rowCells = 0.0;
                    for (int i = 0; i < kx; ++i)
                        rowCells +=
                            lobe(aj * (lc[size_t(i)] * along + ls[size_t(i)] * across) + bj);
                    cells += rowCells;
                }
                integral = cells * (column / kx) * (dz / ky);
            }
        }
        if (integral == 0.0)
            continue;
        const FloatPixel3<float>& p = g.pixel(x, y);
        weights += integral;
        sum[0] += integral * double(p.r);
        sum[1] += integral * double(p.g);
        sum[2] += integral * double(p.b);
    }
    out[0] = sum[0];
    out[1] = sum[1];
    out[2] = sum[2];
    out[3] = weights;
}

/// The convolution at the unit direction n, rows in parallel when
/// `parallel`; the rows' sums are added in row order either way.
std::array<double, 3> convolve(const ProbeGeometry& g, double alpha, const double n[3],
                               double refinement, bool parallel) {
    if (!(alpha > 0.0)) {
        const FloatPixel3<float>& p = g.pixelAt(n);
        return {double(p.r), double(p.g), double(p.b)};
    }
    const Lobe lobe{alpha * alpha - 1.0};
    const double cosFine = std::cos(
        std::min(kPi, fineRadius(alpha, g.largestSide, refinement) + g.largestHalfDiagonal));
    std::vector<double> rows(size_t(g.height) * 4);
    const auto body = [&](int begin, int end) {
        CellTables tables;
        for (int y = begin; y < end; ++y)
            convolveRow(g, lobe, alpha, refinement, cosFine, n, y, &rows[size_t(y) * 4], tables);
    };
    if (parallel)
        lumUtil::parallelFor(g.height, body);
    else
        body(0, g.height);
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    for (int y = 0; y < g.height; ++y)
        for (int k = 0; k < 4; ++k)
            sum[k] += rows[size_t(y) * 4 + size_t(k)];
    if (!(sum[3] > 0.0))
        return {0.0, 0.0, 0.0};
    return {sum[0] / sum[3], sum[1] / sum[3], sum[2] / sum[3]};
}

/// The probe's image when it is one prefilterChain takes; null otherwise.
const RgbImage* probeImage(const EnvironmentMap& probe) {
    if (probe.type != EnvironmentMap::kLatLong || !probe.image.get() ||
        probe.image->pixelType != kFloat3 || probe.image->width < 2 || probe.image->height < 1)
        return nullptr;
    return static_cast<const RgbImage*>(probe.image.get());
}

void cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

/// The cube direction of face coordinates (s, t), in double:
/// cubeFaceDirection is linear in s and t with components 0 and +-1.
void faceDirection(int face, double s, double t, double out[3]) {
    const lumLinear::VectorFlt f = cubeFaceDirection(face, 0.0f, 0.0f);
    const lumLinear::VectorFlt fs = cubeFaceDirection(face, 1.0f, 0.0f);
    const lumLinear::VectorFlt ft = cubeFaceDirection(face, 0.0f, 1.0f);
    out[0] = f.x + s * (fs.x - f.x) + t * (ft.x - f.x);
    out[1] = f.y + s * (fs.y - f.y) + t * (ft.y - f.y);
    out[2] = f.z + s * (fs.z - f.z) + t * (ft.z - f.z);
}

void toMap(const double m[3][3], const double q[3], double out[3]) {
    for (int r = 0; r < 3; ++r)
        out[r] = m[r][0] * q[0] + m[r][1] * q[1] + m[r][2] * q[2];
}

/// The mean of the probe over one texel, and its solid angle.
///
/// The texel is the cone bounded by four planes through the centre, one per
/// edge (normals p, pointing inwards). A meridian at longitude lon, the
/// directions (-sin lon c, -cos lon c, z) with c = sqrt(1 - z^2), meets
/// the cone in one arc, and p.d = A c + B z >= 0 (A = -p.x sin lon - p.y
/// cos lon, B = p.z) holds for z >= -A / |(A, B)| when B >= 0 and for
/// z <= A / |(A, B)| when B < 0. So the texel's overlap with each probe row
/// along a meridian is exact, and only the longitudes are sampled: the
/// texel's longitudes lonLo ... lonHi, cut at the probe's column edges, by
/// about `strips` strips, each weighing its width times its exact overlap in
/// z with each row (the midpoint rule in longitude).
struct TexelMean {
    double value[3];
    double solidAngle;
};

TexelMean texelMean(const ProbeGeometry& g, const double planes[4][3], double lonLo, double lonHi,
                    int strips) {
    const int w = g.width;
    const double column = 2.0 * kPi / w;
    const double range = lonHi - lonLo;
    const int xLo = int(std::floor((lonLo / kPi + 1.0) * 0.5 * w));
    const int xHi = int(std::floor((lonHi / kPi + 1.0) * 0.5 * w));
    double sum[3] = {0.0, 0.0, 0.0};
    double weights = 0.0;
    for (int xu = xLo; xu <= xHi; ++xu) {
        const int x = ((xu % w) + w) % w;
        const double colStart = (2.0 * xu / w - 1.0) * kPi;
        const double lo = std::max(lonLo, colStart);
        const double hi = std::min(lonHi, colStart + column);
        if (hi <= lo)
            continue;
        const int count = std::max(1, int(std::ceil(strips * (hi - lo) / range)));
        const double strip = (hi - lo) / count;
        double colSum[3] = {0.0, 0.0, 0.0};
        double colWeights = 0.0;
        for (int k = 0; k < count; ++k) {
            const double lon = lo + (k + 0.5) * strip;
            const double sl = std::sin(lon);
            const double cl = std::cos(lon);
            double zLo = -1.0;
            double zHi = 1.0;
            for (int p = 0; p < 4; ++p) {
                const double a = -planes[p][0] * sl - planes[p][1] * cl;
                const double b = planes[p][2];
                const double len = std::sqrt(a * a + b * b);
                if (len == 0.0)
                    continue;
                if (b >= 0.0)
                    zLo = std::max(zLo, -a / len);
                else
                    zHi = std::min(zHi, a / len);
            }
            if (zLo >= zHi)
                continue;
            const double latLo = std::asin(std::max(-1.0, zLo));
            const double latHi = std::asin(std::min(1.0, zHi));
            const int yLo = std::max(0, int(std::floor((latLo / kPi + 0.5) * g.height)) - 1);
            const int yHi =
                std::min(g.height - 1, int(std::floor((latHi / kPi + 0.5) * g.height)) + 1);
            for (int y = yLo; y <= yHi; ++y) {
                const double overlap =
                    std::min(zHi, g.zEdge[size_t(y) + 1]) - std::max(zLo, g.zEdge[size_t(y)]);
                if (overlap <= 0.0)
                    continue;
                const FloatPixel3<float>& px = g.pixel(x, y);
                colWeights += overlap;
                colSum[0] += overlap * double(px.r);
                colSum[1] += overlap * double(px.g);
                colSum[2] += overlap * double(px.b);
            }
        }
        weights += colWeights * strip;
        for (int c = 0; c < 3; ++c)
            sum[c] += colSum[c] * strip;
    }
    TexelMean out{{0.0, 0.0, 0.0}, weights};
    if (weights > 0.0)
        for (int c = 0; c < 3; ++c)
            out.value[c] = sum[c] / weights;
    return out;
}

/// The texel's mean, its samples doubled until no channel moves by more
/// than kTexelTolerance of the largest.
std::array<double, 3> texelMeanConverged(const ProbeGeometry& g, EngineFrame frame, int size,
                                         int face, int i, int jTop, double* solidAngle) {
    double m[3][3];
    cubeFileToMap(frame, m);
    const double s0 = 2.0 * i / size - 1.0;
    const double s1 = 2.0 * (i + 1) / size - 1.0;
    const double t0 = 2.0 * jTop / size - 1.0;
    const double t1 = 2.0 * (jTop + 1) / size - 1.0;
    double corner[4][3];
    const double cs[4] = {s0, s1, s1, s0};
    const double ct[4] = {t0, t0, t1, t1};
    for (int k = 0; k < 4; ++k) {
        double q[3];
        faceDirection(face, cs[k], ct[k], q);
        toMap(m, q, corner[k]);
    }
    double centre[3];
    {
        double q[3];
        faceDirection(face, 0.5 * (s0 + s1), 0.5 * (t0 + t1), q);
        toMap(m, q, centre);
    }
    double planes[4][3];
    for (int k = 0; k < 4; ++k) {
        cross(corner[k], corner[(k + 1) % 4], planes[k]);
        if (dot(planes[k], centre) < 0.0)
            for (double& v : planes[k])
                v = -v;
    }
    // A pole inside the texel: every longitude meets it.
    bool north = true;
    bool south = true;
    for (int k = 0; k < 4; ++k) {
        north = north && planes[k][2] >= 0.0;
        south = south && planes[k][2] <= 0.0;
    }
    // Along an edge (a great-circle arc through no pole) the longitude is
    // monotonic, so the corners bound the texel's longitudes.
    const double lonRef = std::atan2(-centre[0], -centre[1]);
    double lonLo = lonRef;
    double lonHi = lonRef;
    for (int k = 0; k < 4; ++k) {
        double d = std::atan2(-corner[k][0], -corner[k][1]) - lonRef;
        d -= 2.0 * kPi * std::floor((d + kPi) / (2.0 * kPi));
        lonLo = std::min(lonLo, lonRef + d);
        lonHi = std::max(lonHi, lonRef + d);
    }
    if (north || south) {
        lonLo = -kPi;
        lonHi = kPi;
    }
    // At least two strips per column from the start, so that each doubling
    // doubles the strips of every column.
    const int columns = int(std::ceil((lonHi - lonLo) / (2.0 * kPi / g.width))) + 1;
    const int first = std::max(kTexelStartStrips, 2 * columns);
    TexelMean last = texelMean(g, planes, lonLo, lonHi, first);
    for (int strips = 2 * first; strips <= kTexelMaxStrips; strips *= 2) {
        const TexelMean next = texelMean(g, planes, lonLo, lonHi, strips);
        double largest = 0.0;
        double moved = 0.0;
        for (int c = 0; c < 3; ++c) {
            largest = std::max(largest, std::abs(next.value[c]));
            moved = std::max(moved, std::abs(next.value[c] - last.value[c]));
        }
        const bool done =
            moved <= kTexelTolerance * largest &&
            std::abs(next.solidAngle - last.solidAngle) <= kTexelTolerance * next.solidAngle;
        last = next;
        if (done)
            break;
    }
    if (solidAngle)
        *solidAngle = last.solidAngle;
    return {last.value[0], last.value[1], last.value[2]};
}

/// The unit map direction of a texel centre, as the chain computes it.
void texelCentre(const double m[3][3], int face, int size, int i, int jTop, double n[3]) {
    const float sc = float(2.0 * (i + 0.5) / size - 1.0);
    const float tc = float(2.0 * (jTop + 0.5) / size - 1.0);
    const lumLinear::VectorFlt v = cubeFaceDirection(face, sc, tc);
    const double q[3] = {v.x, v.y, v.z};
    toMap(m, q, n);
    const double len = std::sqrt(dot(n, n));
    for (int k = 0; k < 3; ++k)
        n[k] /= len;
}

} // namespace

std::array<double, 3> directLobeConvolution(const EnvironmentMap& probe, double alpha,
                                            const double n[3]) {
    return directLobeConvolution(probe, alpha, n, kDirectLobeRefinement);
}

std::array<double, 3> directLobeConvolution(const EnvironmentMap& probe, double alpha,
                                            const double n[3], double refinement) {
    const RgbImage* image = probeImage(probe);
    if (!image || !(refinement >= 1.0))
        return {0.0, 0.0, 0.0};
    const ProbeGeometry g(*image);
    return convolve(g, alpha, n, refinement, true);
}

std::array<double, 3> directTexelMean(const EnvironmentMap& probe, EngineFrame frame, int size,
                                      int face, int i, int jTop) {
    return directTexelMean(probe, frame, size, face, i, jTop, nullptr);
}

std::array<double, 3> directTexelMean(const EnvironmentMap& probe, EngineFrame frame, int size,
                                      int face, int i, int jTop, double* solidAngle) {
    const RgbImage* image = probeImage(probe);
    if (!image || size < 1 || face < 0 || face > 5 || i < 0 || i >= size || jTop < 0 ||
        jTop >= size) {
        if (solidAngle)
            *solidAngle = 0.0;
        return {0.0, 0.0, 0.0};
    }
    const ProbeGeometry g(*image);
    return texelMeanConverged(g, frame, size, face, i, jTop, solidAngle);
}

lumUtil::Error checkChain(const EnvironmentMap& probe, EngineFrame frame,
                          const std::vector<PrefilteredCube>& levels, int texelsPerLevel,
                          std::vector<LevelCheck>& out) {
    out.clear();
    const RgbImage* image = probeImage(probe);
    if (!image)
        return lumUtil::Error(1, "the probe of a chain must be a latitude-longitude map of float "
                                 "RGB pixels");
    if (texelsPerLevel < 1)
        return lumUtil::Error(1, "a chain check needs at least one texel per level, not %d",
                              texelsPerLevel);
    for (size_t k = 0; k < levels.size(); ++k) {
        const PrefilteredCube& cube = levels[k];
        for (int f = 0; f < 6; ++f) {
            const Image* face = cube.faces[f].get();
            if (cube.size < 1 || !face || face->pixelType != kFloat3 || face->width != cube.size ||
                face->height != cube.size)
                return lumUtil::Error(1, "level %d of the chain has no %d x %d float RGB face %d",
                                      int(k), cube.size, cube.size, f);
        }
    }
    const ProbeGeometry g(*image);
    double m[3][3];
    cubeFileToMap(frame, m);
    std::vector<LevelCheck> result;
    for (const PrefilteredCube& cube : levels) {
        const int size = cube.size;
        const int64_t total = int64_t(6) * size * size;
        const int count = int(std::min<int64_t>(total, texelsPerLevel));
        // Texel k of the sample: evenly spaced over the faces taken one after
        // another, rows from the top.
        const auto texelIndex = [&](int k) {
            return count == total ? int64_t(k)
                                  : (2 * int64_t(k) + 1) * total / (2 * int64_t(count));
        };
        std::vector<std::array<double, 3>> refs(static_cast<size_t>(count));
        std::vector<std::array<double, 3>> values(static_cast<size_t>(count));
        lumUtil::forEachIndex(count, [&](int k) {
            const int64_t index = texelIndex(k);
            const int face = int(index / (int64_t(size) * size));
            const int rest = int(index % (int64_t(size) * size));
            const int jTop = rest / size;
            const int i = rest % size;
            if (cube.alpha > 0.0) {
                double n[3];
                texelCentre(m, face, size, i, jTop, n);
                refs[size_t(k)] = convolve(g, cube.alpha, n, kDirectLobeRefinement, false);
            } else {
                refs[size_t(k)] = texelMeanConverged(g, frame, size, face, i, jTop, nullptr);
            }
            const RgbImage& img = static_cast<const RgbImage&>(*cube.faces[face]);
            const FloatPixel3<float>& p =
                img.pixels[size_t(size - 1 - jTop) * size_t(size) + size_t(i)];
            values[size_t(k)] = {double(p.r), double(p.g), double(p.b)};
        });
        LevelCheck check;
        check.size = size;
        check.roughness = cube.roughness;
        check.alpha = cube.alpha;
        check.texels = count;
        double diff2 = 0.0;
        double ref2 = 0.0;
        double refSum = 0.0;
        for (int k = 0; k < count; ++k)
            for (int c = 0; c < 3; ++c) {
                const double d = values[size_t(k)][size_t(c)] - refs[size_t(k)][size_t(c)];
                diff2 += d * d;
                ref2 += refs[size_t(k)][size_t(c)] * refs[size_t(k)][size_t(c)];
                refSum += refs[size_t(k)][size_t(c)];
            }
        check.relativeRms = ref2 > 0.0 ? std::sqrt(diff2 / ref2) : std::sqrt(diff2);
        const double floor = 0.1 * refSum / (3.0 * count);
        for (int k = 0; k < count; ++k)
            for (int c = 0; c < 3; ++c) {
                const double ref = refs[size_t(k)][size_t(c)];
                if (ref > floor && ref > 0.0)
                    check.largestRelative = std::max(
                        check.largestRelative, std::abs(values[size_t(k)][size_t(c)] - ref) / ref);
            }
        result.push_back(check);
    }
    out.swap(result);
    return lumUtil::Error();
}

} // namespace lumImage
