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

/// The value of the source pixel whose area holds (u, v).
FloatPixel3<double> samplePixel(const RgbImage& img, double u, double v) {
    const int x = std::min(std::max(int(u * img.width), 0), img.width - 1);
    const int y = std::min(std::max(int(v * img.height), 0), img.height - 1);
    const FloatPixel3<float>& p = img(x, y);
    return FloatPixel3<double>(p.r, p.g, p.b);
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
/// about 0.7 pixels of `from` apart, looked up in `from`: bilinearly in a
/// latitude-longitude map, by the covering pixel in another layout (whose
/// neighbours may belong to another face).
void sampleAcross(const RgbImage& from, MapShape fromLayout, RgbImage& to, MapShape toLayout) {
    const lum::Reference<EnvironmentMap> src = layoutOf(fromLayout, from.width, from.height);
    const lum::Reference<EnvironmentMap> dst = layoutOf(toLayout, to.width, to.height);
    const bool latLong = fromLayout == MapShape::kLatLong;
    const int fromEquator = std::max(1, equatorOf(fromLayout, from.width));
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
                    const FloatPixel3<double> s =
                        latLong ? sampleBetweenCentres(from, su, sv) : samplePixel(from, su, sv);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += s[c];
                    ++valid;
                }
            FloatPixel3<float>& out = to(x, y);
            for (int c = 0; c < 3; ++c)
                out[c] = valid > 0 ? float(sum[c] / valid) : 0.0f;
        }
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
    // Columns first, one row of column means per source row, then rows.
    std::vector<FloatPixel3<double>> narrow(size_t(width) * size_t(src.height),
                                            FloatPixel3<double>(0.0, 0.0, 0.0));
    lumUtil::parallelFor(src.height, [&](int first, int last) {
        for (int y = first; y < last; ++y)
            for (int x = 0; x < width; ++x) {
                FloatPixel3<double>& acc = narrow[size_t(y) * size_t(width) + size_t(x)];
                for (const Tap& t : columns[size_t(x)])
                    for (int c = 0; c < 3; ++c)
                        acc[c] += t.weight * double(src(t.index, y)[c]);
            }
    });
    lumUtil::parallelFor(height, [&](int first, int last) {
        for (int y = first; y < last; ++y)
            for (int x = 0; x < width; ++x) {
                double acc[3] = {0.0, 0.0, 0.0};
                for (const Tap& t : rows[size_t(y)])
                    for (int c = 0; c < 3; ++c)
                        acc[c] += t.weight * narrow[size_t(t.index) * size_t(width) + size_t(x)][c];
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
    } else {
        // Through a panorama that keeps the source's detail, each of its
        // pixels the mean of a few samples of the source pixels it covers.
        lum::Reference<RgbImage> pano;
        if (from == MapShape::kLatLong) {
            pano = copyOf(src);
        } else {
            const int w = std::max(2, equatorOf(from, src.width) & ~1);
            pano = new RgbImage();
            pano->allocate(w, w / 2);
            sampleAcross(src, from, *pano, MapShape::kLatLong);
        }
        if (to == MapShape::kLatLong) {
            result = areaResizeLatLong(*pano, width, height);
        } else {
            // Reduced by area to about twice the result's detail, then
            // sampled across each result pixel.
            const int equator = std::max(2, equatorOf(to, width) & ~1);
            if (pano->width > 2 * equator)
                pano = areaResizeLatLong(*pano, 2 * equator, equator);
            result = new RgbImage();
            result->allocate(width, height);
            sampleAcross(*pano, MapShape::kLatLong, *result, to);
        }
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
