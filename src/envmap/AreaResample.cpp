// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "envmap/AreaResize.h"

#include "host/ParallelFor.h"

#include <lumImage/envmap/AreaResample.h>
#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/SphereMap.h>
#include <lumImage/host/MathConstants.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lumImage {

using lumLinear::VectorFlt;

namespace {

using numbers::kPi;

using RgbImage = TypedImage<FloatPixel3<float>>;

/// One source cell's share in a result cell: its index and weight.
struct Tap {
    int index;
    double weight;
};
using Taps = std::vector<std::vector<Tap>>;

// --- kNormalised ---------------------------------------------------------

/// Box taps for n source cells over [0, 1] into m result cells; `measure`
/// gives the measure of [a, b] (a length, or a band's solid angle).
template <class Measure> Taps boxTaps(int n, int m, Measure measure) {
    Taps taps(static_cast<size_t>(m));
    for (int k = 0; k < m; ++k) {
        const double a = double(k) / m, b = double(k + 1) / m;
        const int first = std::max(0, int(std::floor(a * n))),
                  last = std::min(n - 1, int(std::ceil(b * n)) - 1);
        double total = 0.0;
        for (int i = first; i <= last; ++i) {
            const double lo = std::max(a, double(i) / n), hi = std::min(b, double(i + 1) / n);
            const double w = hi > lo ? measure(lo, hi) : 0.0;
            if (w > 0.0) {
                taps[size_t(k)].push_back({i, w});
                total += w;
            }
        }
        // Near the poles a band's solid angle can round to nothing; fall back
        // to lengths there so that the row still gets its light.
        if (!(total > 0.0)) {
            taps[size_t(k)].clear();
            total = 0.0;
            for (int i = first; i <= last; ++i) {
                const double lo = std::max(a, double(i) / n), hi = std::min(b, double(i + 1) / n);
                if (hi > lo) {
                    taps[size_t(k)].push_back({i, hi - lo});
                    total += hi - lo;
                }
            }
        }
        for (Tap& t : taps[size_t(k)])
            t.weight /= total;
    }
    return taps;
}

/// The solid angle (per unit of azimuth) of the band v in [a, b] of a
/// latitude-longitude map, whose latitude runs linearly from -pi/2 at v = 0.
double bandMeasure(double a, double b) {
    return std::sin((b - 0.5) * kPi) - std::sin((a - 0.5) * kPi);
}

// --- kWholeUnits ---------------------------------------------------------

/// Source column x covers [x m, (x + 1) m] and result column j [j n, (j + 1) n]
/// in units of 1 / (n m) of a turn; the weight is the shared units over n.
Taps wholeUnitColumnTaps(int n, int m) {
    Taps taps(static_cast<size_t>(m));
    for (int x = 0; x < n; ++x) {
        const int64_t x0 = int64_t(x) * m, x1 = x0 + m;
        for (int64_t j = x0 / n; j < m && j * n < x1; ++j) {
            const int64_t lo = std::max(x0, j * n), hi = std::min(x1, (j + 1) * n);
            if (hi <= lo)
                continue;
            taps[size_t(j)].push_back({x, double(hi - lo) / double(n)});
        }
    }
    return taps;
}

/// The solid angle of the band between polar angles a k and b k (a < b), per
/// unit of azimuth: cos(a k) - cos(b k), as a product of sines so that thin
/// bands near the poles keep their digits.
double bandArea(int64_t a, int64_t b, double k) {
    return 2.0 * std::sin(0.5 * double(a + b) * k) * std::sin(0.5 * double(b - a) * k);
}

/// Source row y covers [y m, (y + 1) m] and result row i [i n, (i + 1) n] in
/// units of pi / (n m) of polar angle; the weight is the shared band's solid
/// angle, and `scale` of a row one over the sum of its weights.
Taps wholeUnitRowTaps(int n, int m, std::vector<double>& scale) {
    Taps taps(static_cast<size_t>(m));
    scale.assign(static_cast<size_t>(m), 0.0);
    const double k = kPi / (double(n) * double(m));
    for (int i = 0; i < m; ++i) {
        const int64_t v0 = int64_t(i) * n, v1 = v0 + n;
        double total = 0.0;
        for (int64_t y = v0 / m; y < n && y * m < v1; ++y) {
            const int64_t lo = std::max(v0, y * m), hi = std::min(v1, (y + 1) * m);
            if (hi <= lo)
                continue;
            const double w = bandArea(lo, hi, k);
            total += w;
            taps[size_t(i)].push_back({int(y), w});
        }
        scale[size_t(i)] = total > 0.0 ? 1.0 / total : 0.0;
    }
    return taps;
}

// --- Sampling across result pixels ----------------------------------------

/// A map of the layout's geometry for a width x height image, without an
/// image; null for a size that does not have the layout's shape.
lum::Reference<EnvironmentMap> layoutOf(MapShape shape, int width, int height) {
    if (shape == MapShape::kUnknown || classifyMapShape(width, height) != shape)
        return lum::Reference<EnvironmentMap>();
    switch (shape) {
    case MapShape::kSphere:
        return lum::Reference<EnvironmentMap>(new SphereMap(width));
    case MapShape::kLatLong:
        return lum::Reference<EnvironmentMap>(new LatLongMap(width, height));
    case MapShape::kVerticalCross:
        return lum::Reference<EnvironmentMap>(new CrossMap(width / 3, false));
    case MapShape::kHorizontalCross:
        return lum::Reference<EnvironmentMap>(new CrossMap(width / 4, true));
    case MapShape::kUnknown:
        break;
    }
    return lum::Reference<EnvironmentMap>();
}

/// The wrap flags newEnvironmentMap gives an image of this layout.
void setLayoutWrap(Image& image, MapShape shape) {
    image.setWrap(shape != MapShape::kUnknown, shape != MapShape::kLatLong);
}

/// The bilinear value of a latitude-longitude image at (u, v), with pixel
/// values at pixel centres: wrapped around in u, the row indices clamped at
/// the poles. The four weights are formed first and the sum kept in double;
/// this is not the rounding of sampleLatLongAt (LatLongLookup.h), whose rows
/// are blended first and whose result is a float.
FloatPixel3<double> sampleBetweenCentres(const RgbImage& img, double u, double v) {
    const double x = u * img.width - 0.5, y = v * img.height - 0.5;
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    const double fx = x - fx0, fy = y - fy0;
    int x0 = int(fx0) % img.width;
    if (x0 < 0)
        x0 += img.width;
    const int x1 = (x0 + 1) % img.width;
    const int y0 = std::min(std::max(int(fy0), 0), img.height - 1);
    const int y1 = std::min(std::max(int(fy0) + 1, 0), img.height - 1);
    FloatPixel3<double> out(0.0, 0.0, 0.0);
    const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    const FloatPixel3<float>* p[4] = {&img(x0, y0), &img(x1, y0), &img(x0, y1), &img(x1, y1)};
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c)
            out[c] += w[k] * double((*p[k])[c]);
    return out;
}

/// The number of pixels around the equator of a map of this layout and size.
int equatorOf(MapShape layout, int width) {
    switch (layout) {
    case MapShape::kLatLong:
        return width;
    case MapShape::kVerticalCross:
        return 4 * (width / 3);
    case MapShape::kHorizontalCross:
        return width;
    case MapShape::kSphere:
        return 2 * width;
    default:
        return 0;
    }
}

/// The angle between two unit vectors.
double angleBetween(const VectorFlt& a, const VectorFlt& b) {
    const double d = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
    return std::acos(std::min(1.0, std::max(-1.0, d)));
}

/// The number of samples across pixel (x, y) of `map` (in each direction)
/// that put them no further apart than about `spacing` radians: from the
/// angle between the pixel's centre and its corners. A sphere map's pixels
/// grow toward its rim; a cross's are largest at the face centres.
int samplesAcross(const EnvironmentMap& map, int x, int y, int width, int height, double spacing) {
    VectorFlt centre;
    const float cu = float((x + 0.5) / width), cv = float((y + 0.5) / height);
    if (!map.isValidCoord(cu, cv) || !map.coordToDir(cu, cv, centre))
        return 2;
    double reach = 0.0;
    for (int corner = 0; corner < 4; ++corner) {
        const float u = float((x + (corner & 1)) / double(width));
        const float v = float((y + (corner >> 1)) / double(height));
        VectorFlt d;
        if (map.isValidCoord(u, v) && map.coordToDir(u, v, d))
            reach = std::max(reach, angleBetween(centre, d));
    }
    return std::min(32, std::max(2, int(std::ceil(2.0 * reach / spacing))));
}

/// Every pixel of `to` (layout `toLayout`, its image allocated) as the mean
/// of k x k samples at sub-pixel centres across it, k enough to put them
/// about 0.7 pixels of `from` apart, each looked up bilinearly in the
/// latitude-longitude image `from`.
void sampleAcrossFromLatLong(const RgbImage& from, RgbImage& to, MapShape toLayout) {
    const lum::Reference<EnvironmentMap> src =
        layoutOf(MapShape::kLatLong, from.width, from.height);
    const lum::Reference<EnvironmentMap> dst = layoutOf(toLayout, to.width, to.height);
    const int fromEquator = std::max(1, from.width);
    const double spacing = 0.7 * 2.0 * kPi / fromEquator;
    for (int y = 0; y < to.height; ++y)
        for (int x = 0; x < to.width; ++x) {
            const int k = samplesAcross(*dst, x, y, to.width, to.height, spacing);
            FloatPixel3<double> sum(0.0, 0.0, 0.0);
            int valid = 0;
            for (int j = 0; j < k; ++j)
                for (int i = 0; i < k; ++i) {
                    const float u = float((x + (i + 0.5) / k) / to.width);
                    const float v = float((y + (j + 0.5) / k) / to.height);
                    VectorFlt d;
                    if (!dst->isValidCoord(u, v) || !dst->coordToDir(u, v, d))
                        continue;
                    float su = 0, sv = 0;
                    src->dirToCoord(d, su, sv);
                    const FloatPixel3<double> s = sampleBetweenCentres(from, su, sv);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += s[c];
                    ++valid;
                }
            FloatPixel3<float>& out = to(x, y);
            for (int c = 0; c < 3; ++c)
                out[c] = valid > 0 ? float(sum[c] / valid) : 0.0f;
        }
}

// --- Exact area from another layout into a panorama ------------------------
//
// A latitude-longitude result is a grid in azimuth l and in z = sin(latitude):
// column x covers l in [(2x / W - 1) pi, (2(x + 1) / W - 1) pi] and row y the
// z between the sines of the latitudes (y / H - 1/2) pi and ((y + 1) / H -
// 1/2) pi. The (l, z) plane is equal-area (d omega = dl dz), so the solid
// angle a source pixel shares with a result pixel is the area their images
// share there, and the result pixel's value,
//
//     sum over source pixels p of L_p |p and cell| / sum of |p and cell|,
//
// is found by clipping polygons. Each source pixel is cut into s x s parts
// (s from the source's pixel size, so that no part is wider than about
// kPartAngle), a part's image is taken as the polygon through its corners'
// (l, z), and the polygon is clipped by the rows and then the columns it
// overlaps. Neighbouring parts share corners, so the polygons tile the
// sphere without gap or overlap: every source pixel's light is spread whole
// over the cells it meets, each cell's weights sum to its solid angle, and a
// constant map stays constant. The only approximation is the chord for each
// part's curved edges, whose effect on a part's area is of the second order
// in the part's size (about 1e-5 at 0.01 rad).
//
// The corners are found on the part's own face (a cross's face edges
// included) in double. Azimuths are unwrapped along each polygon, so a part
// across l = +-pi keeps its shape and its columns are taken modulo W. A part
// that holds a pole (+-Z) is cut there; each piece then has the pole as a
// corner, whose image is the edge z = +-1 between the azimuths of its
// neighbours.
//
// The rows are filled in bands, each band from the source tiles whose rows
// it meets, in a fixed order: the result does not depend on the thread
// count, and the memory is one band of sums per thread.

constexpr double kPartAngle = 0.01;
constexpr int kMaxPartsAcross = 16;
constexpr int kTile = 8; // source pixels across a tile, at most
// The sums of a band: at most this many bytes, and about this many bands for
// the pool to share.
constexpr size_t kBandBytes = size_t(4) << 20;
constexpr int kBands = 64;
// An edge is cut into segments no longer than 1 / kRefine of its distance to
// a pole, at most kMaxSegments.
constexpr double kRefine = 64.0;
constexpr int kMaxSegments = 256;

/// A point of the (azimuth, z) plane.
struct Point {
    double l, z;
};
using Polygon = std::vector<Point>;

/// The part of `in` where `side(p)` >= 0, for a `side` linear along edges.
template <class Side> void clipPolygon(const Polygon& in, Side side, Polygon& out) {
    out.clear();
    const size_t n = in.size();
    for (size_t i = 0; i < n; ++i) {
        const Point& a = in[i];
        const Point& b = in[(i + 1) % n];
        const double sa = side(a), sb = side(b);
        if (sa >= 0.0)
            out.push_back(a);
        if ((sa >= 0.0) != (sb >= 0.0)) {
            const double t = sa / (sa - sb);
            out.push_back({a.l + t * (b.l - a.l), a.z + t * (b.z - a.z)});
        }
    }
}

double polygonArea(const Polygon& p) {
    double twice = 0.0;
    for (size_t i = 0, n = p.size(); i < n; ++i) {
        const Point& a = p[i];
        const Point& b = p[(i + 1) % n];
        twice += a.l * b.z - b.l * a.z;
    }
    return 0.5 * std::fabs(twice);
}

/// The geometry of a cross or sphere map in pixel coordinates (x across, y
/// up, a pixel one unit), in double.
class SourceGeometry {
public:
    SourceGeometry(MapShape layout, int width, int height)
        : layout_(layout), width_(width), height_(height) {
        if (layout == MapShape::kSphere) {
            // +-Z at theta = pi / 2, phi = +-pi / 2: x = 0, y = +-1/2.
            poles_[0] = {0.5 * width, 0.75 * height};
            poles_[1] = {0.5 * width, 0.25 * height};
        } else {
            const CrossMap cross(1, layout == MapShape::kHorizontalCross);
            face_ = layout == MapShape::kHorizontalCross ? width / 4 : width / 3;
            xOffset_ = cross.xOffset;
            yOffset_ = cross.yOffset;
            // +Z is the centre of face 3, -Z of face 2.
            poles_[0] = {(xOffset_[3] + 0.5) * face_, (yOffset_[3] + 0.5) * face_};
            poles_[1] = {(xOffset_[2] + 0.5) * face_, (yOffset_[2] + 0.5) * face_};
        }
    }

    /// The pixel's face (a cross's, -1 for a cell without one; 0 for a
    /// sphere map).
    int faceOf(int x, int y) const {
        if (layout_ == MapShape::kSphere)
            return 0;
        const int cx = x / face_, cy = y / face_;
        for (int k = 0; k < 6; ++k)
            if (xOffset_[k] == cx && yOffset_[k] == cy)
                return k;
        return -1;
    }

    /// The direction shown at pixel coordinates (px, py) of `face`, as
    /// (azimuth, z) in the frame of LatLongMap; a point beyond a sphere map's
    /// disc is taken on its rim.
    Point at(double px, double py, int face) const {
        double d[3];
        if (layout_ == MapShape::kSphere) {
            const double x = 2.0 * px / width_ - 1.0, y = 2.0 * py / height_ - 1.0;
            // theta = r pi from -Y, the azimuth phi in the XZ plane with
            // cos phi = x / r and sin phi = y / r.
            const double r = std::sqrt(x * x + y * y);
            const double rim = std::min(1.0, r);
            const double sinTheta = std::sin(rim * kPi);
            d[0] = r > 0.0 ? x / r * sinTheta : 0.0;
            d[1] = -std::cos(rim * kPi);
            d[2] = r > 0.0 ? y / r * sinTheta : 0.0;
        } else {
            double s = (px - xOffset_[face] * face_) / face_;
            double t = (py - yOffset_[face] * face_) / face_;
            if (face == 5) {
                s = 1.0 - s;
                t = 1.0 - t;
            }
            const double a = 2.0 * s - 1.0, b = 2.0 * t - 1.0;
            static const double sign[6][3] = {{-1, 1, 1}, {1, -1, 1},  {-1, -1, -1},
                                              {-1, 1, 1}, {-1, -1, 1}, {1, 1, 1}};
            // (-1, a, b), (1, -a, b), (-a, -b, -1), (-a, b, 1), (-a, -1, b), (a, 1, b).
            static const int slot[6][3] = {{3, 0, 1}, {3, 0, 1}, {0, 1, 3},
                                           {0, 1, 3}, {0, 3, 1}, {0, 3, 1}};
            const double value[4] = {a, b, 0.0, 1.0};
            for (int c = 0; c < 3; ++c)
                d[c] = sign[face][c] * value[slot[face][c]];
            const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (double& c : d)
                c /= n;
        }
        return {std::atan2(-d[0], -d[1]), std::max(-1.0, std::min(1.0, d[2]))};
    }

    /// The pixel coordinates of +Z (pole 0) and -Z (pole 1).
    const Point& pole(int k) const { return poles_[k]; }

    /// The distance in pixels from (px, py) to the nearer pole, about which
    /// straight lines of the source bend sharply in (azimuth, z).
    double poleDistance(double px, double py) const {
        return std::min(std::hypot(px - poles_[0].l, py - poles_[0].z),
                        std::hypot(px - poles_[1].l, py - poles_[1].z));
    }

private:
    MapShape layout_;
    int width_, height_;
    int face_ = 1;
    const int32_t* xOffset_ = nullptr;
    const int32_t* yOffset_ = nullptr;
    Point poles_[2];
};

/// Azimuth `l` moved by whole turns to lie within half a turn of `near`.
double unwrapNear(double l, double near) {
    while (l - near > kPi)
        l -= 2.0 * kPi;
    while (l - near < -kPi)
        l += 2.0 * kPi;
    return l;
}

/// A block of source pixels of one face (or of a sphere map), and the
/// result rows its parts reach.
struct Tile {
    int x0, y0, x1, y1, face;
    int rowLo, rowHi;
};

/// Fills every pixel of the latitude-longitude image `to` (allocated) with
/// the solid-angle mean of `from` (a cross or a sphere map) over its cell.
void areaIntoLatLong(const RgbImage& from, MapShape fromLayout, RgbImage& to) {
    const int W = to.width, H = to.height;
    const SourceGeometry geometry(fromLayout, from.width, from.height);
    const lum::Reference<EnvironmentMap> map = layoutOf(fromLayout, from.width, from.height);
    const double dl = 2.0 * kPi / W;
    std::vector<double> rowZ(size_t(H) + 1);
    for (int y = 0; y <= H; ++y)
        rowZ[size_t(y)] = y == 0 ? -1.0 : y == H ? 1.0 : std::sin((double(y) / H - 0.5) * kPi);
    const auto rowOf = [&](double z) {
        const int y =
            int(std::floor((std::asin(std::max(-1.0, std::min(1.0, z))) / kPi + 0.5) * H));
        return std::min(std::max(y, 0), H - 1);
    };
    // Parts no wider than about kPartAngle: a pixel spans at most 2 / face
    // radians of a cross (at a face centre) or 2 pi / width of a sphere map's
    // radius.
    const bool sphere = fromLayout == MapShape::kSphere;
    const int face = sphere                                     ? from.width
                     : fromLayout == MapShape::kHorizontalCross ? from.width / 4
                                                                : from.width / 3;
    const double pixelAngle = sphere ? 2.0 * kPi / from.width : 2.0 / face;
    const int parts =
        std::min(kMaxPartsAcross, std::max(1, int(std::ceil(pixelAngle / kPartAngle))));

    // Tiles within each face (the whole image for a sphere map), up to about
    // two result rows high, so that few bands share one.
    const int tile = std::max(1, std::min(kTile, int(2.0 * kPi / H / pixelAngle)));
    std::vector<Tile> tiles;
    for (int cy = 0; cy < from.height; cy += face)
        for (int cx = 0; cx < from.width; cx += face) {
            const int f = geometry.faceOf(cx, cy);
            if (f < 0)
                continue;
            for (int y = cy; y < cy + face; y += tile)
                for (int x = cx; x < cx + face; x += tile)
                    tiles.push_back({x, y, std::min(x + tile, cx + face),
                                     std::min(y + tile, cy + face), f, H, -1});
        }
    // The rows a tile reaches: its pixels' corners, a row more on either side,
    // and up to the pole for a tile that holds one.
    lumUtil::forEachIndex(int(tiles.size()), [&](int index) {
        Tile& t = tiles[size_t(index)];
        int lo = H, hi = -1;
        for (int y = t.y0; y <= t.y1; ++y)
            for (int x = t.x0; x <= t.x1; ++x) {
                const int row = rowOf(geometry.at(x, y, t.face).z);
                lo = std::min(lo, row);
                hi = std::max(hi, row);
            }
        for (int k = 0; k < 2; ++k) {
            const Point& p = geometry.pole(k);
            if (p.l >= t.x0 - 1 && p.l <= t.x1 + 1 && p.z >= t.y0 - 1 && p.z <= t.y1 + 1) {
                if (k == 0)
                    hi = H - 1;
                else
                    lo = 0;
            }
        }
        t.rowLo = std::max(0, lo - 1);
        t.rowHi = std::min(H - 1, hi + 1);
    });

    const int bandRows =
        std::max(1, std::min(int(kBandBytes / (32 * size_t(W))), (H + kBands - 1) / kBands));
    const int bands = (H + bandRows - 1) / bandRows;
    lumUtil::forEachIndex(bands, [&](int band) {
        const int first = band * bandRows, last = std::min(H, first + bandRows) - 1;
        // Per cell of the band: r, g, b and the weight.
        std::vector<double> sums(4 * size_t(last - first + 1) * size_t(W), 0.0);
        Polygon polygon, rowPiece, scratch, cellPiece;
        std::vector<Point> grid;

        // Adds one polygon (azimuths unwrapped along it) of radiance p.
        const auto addPolygon = [&](const Polygon& poly, const FloatPixel3<float>& p) {
            double zLo = 2.0, zHi = -2.0;
            for (const Point& q : poly) {
                zLo = std::min(zLo, q.z);
                zHi = std::max(zHi, q.z);
            }
            const int rLo = rowOf(zLo), rHi = rowOf(zHi);
            const int r0 = std::max(rLo, first), r1 = std::min(rHi, last);
            for (int r = r0; r <= r1; ++r) {
                if (rLo != rHi) {
                    const double bottom = rowZ[size_t(r)], top = rowZ[size_t(r) + 1];
                    clipPolygon(
                        poly, [bottom](const Point& q) { return q.z - bottom; }, scratch);
                    clipPolygon(
                        scratch, [top](const Point& q) { return top - q.z; }, rowPiece);
                    if (rowPiece.size() < 3)
                        continue;
                } else {
                    rowPiece = poly;
                }
                double lLo = rowPiece[0].l, lHi = rowPiece[0].l;
                for (const Point& q : rowPiece) {
                    lLo = std::min(lLo, q.l);
                    lHi = std::max(lHi, q.l);
                }
                const int c0 = int(std::floor((lLo + kPi) / dl)),
                          c1 = int(std::floor((lHi + kPi) / dl));
                for (int c = c0; c <= c1; ++c) {
                    double area;
                    if (c0 == c1) {
                        area = polygonArea(rowPiece);
                    } else {
                        const double left = c * dl - kPi, right = left + dl;
                        clipPolygon(
                            rowPiece, [left](const Point& q) { return q.l - left; }, scratch);
                        clipPolygon(
                            scratch, [right](const Point& q) { return right - q.l; }, cellPiece);
                        if (cellPiece.size() < 3)
                            continue;
                        area = polygonArea(cellPiece);
                    }
                    if (!(area > 0.0))
                        continue;
                    double* acc =
                        &sums[4 * (size_t(r - first) * size_t(W) + size_t(((c % W) + W) % W))];
                    for (int k = 0; k < 3; ++k)
                        acc[k] += area * double(p[k]);
                    acc[3] += area;
                }
            }
        };

        // The segments an edge of the source is cut into: one, unless it
        // passes near a pole, where the chord between its ends would miss
        // its image.
        bool nearPole = true;
        const auto segments = [&](double ax, double ay, double bx, double by) {
            if (!nearPole)
                return 1;
            const double length = std::hypot(bx - ax, by - ay);
            const double d = geometry.poleDistance(0.5 * (ax + bx), 0.5 * (ay + by));
            const double wanted = kRefine * length / std::max(d, 1e-9);
            return wanted <= 1.0 ? 1 : int(std::min(double(kMaxSegments), std::ceil(wanted)));
        };

        // Adds the polygon round corners (cx, cy) of `f` in order, each edge
        // cut into segments(); `known` holds the corners' images when they
        // are at hand. Corner `poleAt` (or none, -1) is pole k: its image is
        // the edge z = +-1 between the azimuths of the points beside it.
        const auto addRing = [&](const double cx[4], const double cy[4], int f,
                                 const Point* const known[4], int poleAt, int k,
                                 const FloatPixel3<float>& p) {
            polygon.clear();
            size_t poleIndex = 0;
            const int start = poleAt < 0 ? 0 : (poleAt + 1) % 4;
            for (int step = 0; step < 4; ++step) {
                const int e = (start + step) % 4, n = (e + 1) % 4;
                const int m = segments(cx[e], cy[e], cx[n], cy[n]);
                for (int i = 0; i < m; ++i) {
                    if (i == 0 && e == poleAt) {
                        poleIndex = polygon.size();
                        continue;
                    }
                    Point q = i == 0 && known ? *known[e]
                                              : geometry.at(cx[e] + (cx[n] - cx[e]) * i / m,
                                                            cy[e] + (cy[n] - cy[e]) * i / m, f);
                    if (!polygon.empty())
                        q.l = unwrapNear(q.l, polygon.back().l);
                    polygon.push_back(q);
                }
            }
            if (poleAt >= 0) {
                const double z = k == 0 ? 1.0 : -1.0;
                const double before = polygon[poleIndex - 1].l;
                const double after = poleIndex < polygon.size()
                                         ? polygon[poleIndex].l
                                         : unwrapNear(polygon.front().l, before);
                const Point edge[2] = {{before, z}, {after, z}};
                polygon.insert(polygon.begin() + std::ptrdiff_t(poleIndex), edge, edge + 2);
            }
            addPolygon(polygon, p);
        };

        // Adds the part [ax, bx] x [ay, by] of `f`: cut at a pole that lies
        // in it, so that each piece has the pole as a corner.
        const auto addPart = [&](double ax, double bx, double ay, double by, int f,
                                 const Point* const known[4], const FloatPixel3<float>& p) {
            for (int k = 0; k < 2; ++k) {
                const Point& pole = geometry.pole(k);
                if (!(pole.l >= ax && pole.l <= bx && pole.z >= ay && pole.z <= by))
                    continue;
                const double xs[3] = {ax, pole.l, bx}, ys[3] = {ay, pole.z, by};
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i) {
                        if (!(xs[i + 1] > xs[i]) || !(ys[j + 1] > ys[j]))
                            continue;
                        const double cx[4] = {xs[i], xs[i + 1], xs[i + 1], xs[i]};
                        const double cy[4] = {ys[j], ys[j], ys[j + 1], ys[j + 1]};
                        // The pole is the piece's corner towards the middle.
                        const int poleAt = i == 0 ? (j == 0 ? 2 : 1) : (j == 0 ? 3 : 0);
                        addRing(cx, cy, f, nullptr, poleAt, k, p);
                    }
                return;
            }
            const double cx[4] = {ax, bx, bx, ax}, cy[4] = {ay, ay, by, by};
            addRing(cx, cy, f, known, -1, 0, p);
        };

        for (const Tile& t : tiles) {
            if (t.rowHi < first || t.rowLo > last)
                continue;
            // Far from the poles no edge of the tile is cut (segments()).
            nearPole = false;
            for (int k = 0; k < 2; ++k) {
                const Point& pole = geometry.pole(k);
                const double dx = std::max({t.x0 - pole.l, pole.l - t.x1, 0.0});
                const double dy = std::max({t.y0 - pole.z, pole.z - t.y1, 0.0});
                nearPole = nearPole || std::hypot(dx, dy) * parts < 2.0 * kRefine;
            }
            // The corners of the tile's parts, once.
            const int gw = (t.x1 - t.x0) * parts + 1, gh = (t.y1 - t.y0) * parts + 1;
            grid.resize(size_t(gw) * size_t(gh));
            for (int j = 0; j < gh; ++j)
                for (int i = 0; i < gw; ++i)
                    grid[size_t(j) * size_t(gw) + size_t(i)] =
                        geometry.at(t.x0 + double(i) / parts, t.y0 + double(j) / parts, t.face);
            for (int y = t.y0; y < t.y1; ++y)
                for (int x = t.x0; x < t.x1; ++x) {
                    if (!map->isValidCoord(pixelCentre(x, from.invWidth),
                                           pixelCentre(y, from.invHeight)))
                        continue;
                    const FloatPixel3<float>& p = from(x, y);
                    for (int j = 0; j < parts; ++j)
                        for (int i = 0; i < parts; ++i) {
                            const double ax = x + double(i) / parts, bx = x + double(i + 1) / parts;
                            const double ay = y + double(j) / parts, by = y + double(j + 1) / parts;
                            const size_t gi = size_t((x - t.x0) * parts + i),
                                         gj = size_t((y - t.y0) * parts + j);
                            const Point* corner[4] = {&grid[gj * size_t(gw) + gi],
                                                      &grid[gj * size_t(gw) + gi + 1],
                                                      &grid[(gj + 1) * size_t(gw) + gi + 1],
                                                      &grid[(gj + 1) * size_t(gw) + gi]};
                            addPart(ax, bx, ay, by, t.face, corner, p);
                        }
                }
        }
        for (int r = first; r <= last; ++r)
            for (int x = 0; x < W; ++x) {
                const double* acc = &sums[4 * (size_t(r - first) * size_t(W) + size_t(x))];
                FloatPixel3<float>& out = to(x, r);
                for (int k = 0; k < 3; ++k)
                    out[k] = acc[3] > 0.0 ? float(acc[k] / acc[3]) : 0.0f;
            }
    });
}

RgbImage* copyOf(const RgbImage& src) {
    RgbImage* out = new RgbImage();
    out->allocate(src.width, src.height);
    std::copy(src.pixels, src.pixels + src.pixelCount(), out->pixels);
    return out;
}

} // namespace

void resizeLatLongByArea(const RgbImage& src, AreaWeighing weighing, RgbImage& out) {
    const int width = out.width, height = out.height;
    Taps columns, rows;
    std::vector<double> rowScale;
    if (weighing == AreaWeighing::kNormalised) {
        columns = boxTaps(src.width, width, [](double a, double b) { return b - a; });
        rows = boxTaps(src.height, height, bandMeasure);
        rowScale.assign(static_cast<size_t>(height), 1.0);
    } else {
        columns = wholeUnitColumnTaps(src.width, width);
        rows = wholeUnitRowTaps(src.height, height, rowScale);
    }
    // Columns first, one row of column means per source row, then rows; in
    // bands of result rows, each with the column means of just the source
    // rows it reads (a band's first and last may be computed twice, to the
    // same bits), so that the memory is a few bands, not a column mean for
    // every source row.
    const int64_t rowBytes = 24 * int64_t(width) * (src.height / height + 2);
    const int bandRows = int(std::max<int64_t>(
        1, std::min<int64_t>(int64_t(kBandBytes) / rowBytes, (height + kBands - 1) / kBands)));
    const int bands = (height + bandRows - 1) / bandRows;
    lumUtil::forEachIndex(bands, [&](int band) {
        const int first = band * bandRows, last = std::min(height, first + bandRows);
        int lo = src.height, hi = -1;
        for (int y = first; y < last; ++y)
            for (const Tap& t : rows[size_t(y)]) {
                lo = std::min(lo, t.index);
                hi = std::max(hi, t.index);
            }
        if (hi < lo)
            lo = hi = 0;
        std::vector<FloatPixel3<double>> narrow(size_t(width) * size_t(hi - lo + 1),
                                                FloatPixel3<double>(0.0, 0.0, 0.0));
        for (int y = lo; y <= hi; ++y)
            for (int x = 0; x < width; ++x) {
                FloatPixel3<double>& acc = narrow[size_t(y - lo) * size_t(width) + size_t(x)];
                for (const Tap& t : columns[size_t(x)])
                    for (int c = 0; c < 3; ++c)
                        acc[c] += t.weight * double(src(t.index, y)[c]);
            }
        for (int y = first; y < last; ++y)
            for (int x = 0; x < width; ++x) {
                double acc[3] = {0.0, 0.0, 0.0};
                for (const Tap& t : rows[size_t(y)])
                    for (int c = 0; c < 3; ++c)
                        acc[c] +=
                            t.weight * narrow[size_t(t.index - lo) * size_t(width) + size_t(x)][c];
                for (int c = 0; c < 3; ++c)
                    out(x, y)[c] = float(acc[c] * rowScale[size_t(y)]);
            }
    });
}

RgbImage* areaResizeLatLong(const RgbImage& src, int width, int height) {
    RgbImage* out = new RgbImage();
    out->allocate(std::max(width, 0), std::max(height, 0));
    if (width < 1 || height < 1)
        return out;
    if (src.width < 1 || src.height < 1 || !src.pixels) {
        std::fill(out->pixels, out->pixels + out->pixelCount(), FloatPixel3<float>(0, 0, 0));
        return out;
    }
    resizeLatLongByArea(src, AreaWeighing::kNormalised, *out);
    return out;
}

RgbImage* resampleByArea(const RgbImage& src, MapShape from, MapShape to, int width, int height) {
    if (from == MapShape::kUnknown || to == MapShape::kUnknown ||
        classifyMapShape(src.width, src.height) != from || classifyMapShape(width, height) != to)
        return nullptr;
    RgbImage* result = nullptr;
    if (from == to && src.width == width && src.height == height) {
        result = copyOf(src);
    } else if (from == MapShape::kLatLong && to == MapShape::kLatLong) {
        result = areaResizeLatLong(src, width, height);
    } else if (from != MapShape::kLatLong && to == MapShape::kLatLong) {
        result = new RgbImage();
        result->allocate(width, height);
        areaIntoLatLong(src, from, *result);
    } else {
        // Through a panorama: the source itself, or one made by area from
        // another layout at the source's detail and at most twice the
        // result's; a wider one is reduced by area to twice the result's
        // detail. Then sampled across each result pixel.
        const int equator = std::max(2, equatorOf(to, width) & ~1);
        lum::Reference<RgbImage> made;
        const RgbImage* pano = &src;
        if (from != MapShape::kLatLong) {
            const int w = std::min(std::max(2, equatorOf(from, src.width) & ~1), 2 * equator);
            made = new RgbImage();
            made->allocate(w, w / 2);
            areaIntoLatLong(src, from, *made);
            pano = made.get();
        }
        if (pano->width > 2 * equator) {
            made = areaResizeLatLong(*pano, 2 * equator, equator);
            pano = made.get();
        }
        result = new RgbImage();
        result->allocate(width, height);
        sampleAcrossFromLatLong(*pano, *result, to);
    }
    setLayoutWrap(*result, to);
    return result;
}

std::array<double, 3> meanRadiance(const RgbImage& image, MapShape layout) {
    std::array<double, 3> mean = {0.0, 0.0, 0.0};
    const lum::Reference<EnvironmentMap> map = layoutOf(layout, image.width, image.height);
    if (!map || !image.pixels)
        return mean;
    double total = 0.0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const float u = float((x + 0.5) / image.width), v = float((y + 0.5) / image.height);
            VectorFlt d;
            float sa = 0.0f;
            if (!map->isValidCoord(u, v) || !map->coordToDir(u, v, d, sa, true))
                continue;
            total += sa;
            for (int c = 0; c < 3; ++c)
                mean[size_t(c)] += double(sa) * double(image(x, y)[c]);
        }
    if (total > 0.0)
        for (double& m : mean)
            m /= total;
    return mean;
}

} // namespace lumImage
