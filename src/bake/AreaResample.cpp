// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/bake/AreaResample.h>

#include "host/ParallelFor.h"

#include <lumImage/envmap/EnvironmentMap.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumImage::bake {

using lumImage::EnvironmentMap;
using lumImage::FloatPixel3;

namespace {

constexpr double kPi = 3.14159265358979323846;

/// One result pixel's share of the source pixels it covers: source index
/// and weight, the weights of one result pixel summing to 1.
struct Tap {
    int index;
    double weight;
};

/// Box taps for n source cells over [0, 1] into m result cells; `measure`
/// gives the measure of [a, b] (a length, or a band's solid angle).
template <class Measure> std::vector<std::vector<Tap>> boxTaps(int n, int m, Measure measure) {
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(m));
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

/// The bilinear value of a latitude-longitude image at (u, v), with pixel
/// values at pixel centres: wrapped around in u, clamped at the poles.
FloatPixel3<double> sampleLatLong(const RgbImage& img, double u, double v) {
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
int equatorOf(Layout layout, int width) {
    switch (layout) {
    case Layout::kLatLong:
        return width;
    case Layout::kVerticalCross:
        return 4 * (width / 3);
    case Layout::kHorizontalCross:
        return width;
    case Layout::kSphere:
        return 2 * width;
    default:
        return 0;
    }
}

/// The angle between two unit vectors.
double angleBetween(const lumLinear::VectorFlt& a, const lumLinear::VectorFlt& b) {
    const double d = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
    return std::acos(std::min(1.0, std::max(-1.0, d)));
}

/// The number of samples across pixel (x, y) of `map` (in each direction)
/// that put them no further apart than about `spacing` radians: from the
/// angle between the pixel's centre and its corners. A sphere map's pixels
/// grow toward its rim; a cross's are largest at the face centres.
int samplesAcross(const EnvironmentMap& map, int x, int y, int width, int height, double spacing) {
    lumLinear::VectorFlt centre;
    const float cu = float((x + 0.5) / width), cv = float((y + 0.5) / height);
    if (!map.isValidCoord(cu, cv) || !map.coordToDir(cu, cv, centre))
        return 2;
    double reach = 0.0;
    for (int corner = 0; corner < 4; ++corner) {
        const float u = float((x + (corner & 1)) / double(width));
        const float v = float((y + (corner >> 1)) / double(height));
        lumLinear::VectorFlt d;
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
void sampleAcross(RgbImage& from, Layout fromLayout, RgbImage& to, Layout toLayout) {
    lum::Reference<EnvironmentMap> src = attachMap(from, fromLayout);
    lum::Reference<EnvironmentMap> dst = attachMap(to, toLayout);
    const bool latLong = fromLayout == Layout::kLatLong;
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
                    lumLinear::VectorFlt d;
                    if (!dst->isValidCoord(u, v) || !dst->coordToDir(u, v, d))
                        continue;
                    float su = 0, sv = 0;
                    src->dirToCoord(d, su, sv);
                    const FloatPixel3<double> s =
                        latLong ? sampleLatLong(from, su, sv) : samplePixel(from, su, sv);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += s[c];
                    ++valid;
                }
            FloatPixel3<float>& out = to(x, y);
            for (int c = 0; c < 3; ++c)
                out[c] = valid > 0 ? float(sum[c] / valid) : 0.0f;
        }
}

lum::Reference<lumImage::Image> copyOf(const RgbImage& src) {
    lum::Reference<lumImage::Image> out(new RgbImage());
    out->allocate(src.width, src.height);
    std::copy(src.pixels, src.pixels + src.pixelCount(), static_cast<RgbImage&>(*out).pixels);
    return out;
}

} // namespace

lum::Reference<lumImage::Image> areaResizeLatLong(const RgbImage& src, int width, int height) {
    lum::Reference<lumImage::Image> result(new RgbImage());
    result->allocate(std::max(width, 0), std::max(height, 0));
    if (width < 1 || height < 1 || src.width < 1 || src.height < 1)
        return result;
    auto& out = static_cast<RgbImage&>(*result);
    const auto columns = boxTaps(src.width, width, [](double a, double b) { return b - a; });
    const auto rows = boxTaps(src.height, height, bandMeasure);
    // Columns first, in double, then rows.
    std::vector<FloatPixel3<double>> narrow(size_t(width) * size_t(src.height),
                                            FloatPixel3<double>(0.0, 0.0, 0.0));
    lumUtil::forEachIndex(src.height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            FloatPixel3<double>& acc = narrow[size_t(y) * size_t(width) + size_t(x)];
            for (const Tap& t : columns[size_t(x)])
                for (int c = 0; c < 3; ++c)
                    acc[c] += t.weight * double(src(t.index, y)[c]);
        }
    });
    lumUtil::forEachIndex(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            double acc[3] = {0.0, 0.0, 0.0};
            for (const Tap& t : rows[size_t(y)])
                for (int c = 0; c < 3; ++c)
                    acc[c] += t.weight * narrow[size_t(t.index) * size_t(width) + size_t(x)][c];
            for (int c = 0; c < 3; ++c)
                out(x, y)[c] = float(acc[c]);
        }
    });
    return result;
}

lum::Reference<lumImage::Image> resampleByArea(const RgbImage& src, Layout from, Layout to,
                                               int width, int height) {
    if (lumImage::classifyMapShape(src.width, src.height) != from ||
        lumImage::classifyMapShape(width, height) != to)
        return lum::Reference<lumImage::Image>();
    if (from == to && src.width == width && src.height == height)
        return copyOf(src);
    if (from == Layout::kLatLong && to == Layout::kLatLong)
        return areaResizeLatLong(src, width, height);

    // Another layout: through a panorama that keeps the source's detail,
    // each of its pixels the mean of a few samples of the source pixels it
    // covers.
    lum::Reference<lumImage::Image> pano;
    if (from == Layout::kLatLong) {
        pano = copyOf(src);
    } else {
        const int w = std::max(2, equatorOf(from, src.width) & ~1);
        pano = new RgbImage();
        pano->allocate(w, w / 2);
        sampleAcross(const_cast<RgbImage&>(src), from, static_cast<RgbImage&>(*pano),
                     Layout::kLatLong);
    }
    if (to == Layout::kLatLong)
        return areaResizeLatLong(static_cast<RgbImage&>(*pano), width, height);
    // Reduced by area to about twice the result's detail, then sampled
    // across each result pixel.
    const int equator = std::max(2, equatorOf(to, width) & ~1);
    if (pano->width > 2 * equator)
        pano = areaResizeLatLong(static_cast<RgbImage&>(*pano), 2 * equator, equator);
    lum::Reference<lumImage::Image> result(new RgbImage());
    result->allocate(width, height);
    sampleAcross(static_cast<RgbImage&>(*pano), Layout::kLatLong, static_cast<RgbImage&>(*result),
                 to);
    return result;
}

std::array<double, 3> meanRadiance(const RgbImage& image, Layout layout) {
    std::array<double, 3> mean = {0.0, 0.0, 0.0};
    lum::Reference<EnvironmentMap> map = attachMap(const_cast<RgbImage&>(image), layout);
    if (!map)
        return mean;
    double total = 0.0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const float u = float((x + 0.5) / image.width), v = float((y + 0.5) / image.height);
            lumLinear::VectorFlt d;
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

} // namespace lumImage::bake
