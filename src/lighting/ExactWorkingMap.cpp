// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The working map of the exact quadrature: an area reduction that weighs
// every source pixel by the share of its solid angle inside each result
// pixel.
#include "lighting/WorkingMap.h"

#include "host/ParallelFor.h"

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/host/MathConstants.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lumImage {

namespace {

using numbers::kPi;

// The solid angle of the band between polar angles a k and b k (a < b), per
// unit of azimuth: cos(a k) - cos(b k), as a product of sines so that thin
// bands near the poles keep their digits.
double bandArea(int64_t a, int64_t b, double k) {
    return 2.0 * std::sin(0.5 * double(a + b) * k) * std::sin(0.5 * double(b - a) * k);
}

} // namespace

TypedImage<FloatPixel3<float>>* reduceLatLongExactly(const TypedImage<FloatPixel3<float>>& src,
                                                     int width, int height) {
    auto* out = new TypedImage<FloatPixel3<float>>();
    out->allocate(width, height);
    const int W = src.width, H = src.height;
    if (width < 1 || height < 1)
        return out;
    if (W < 1 || H < 1 || !src.pixels) {
        for (size_t i = 0; i < out->pixelCount(); ++i)
            out->pixels[i] = FloatPixel3<float>(0.0f, 0.0f, 0.0f);
        return out;
    }

    // Across: source column x covers [x width, (x + 1) width] and result
    // column j covers [j W, (j + 1) W], in units of 1 / (W width) of a turn;
    // a result column is the mean of the lengths it shares. One row of
    // column means per source row.
    std::vector<FloatPixel3<double>> across(size_t(H) * size_t(width));
    lumUtil::parallelFor(H, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            FloatPixel3<double>* row = &across[size_t(y) * size_t(width)];
            for (int j = 0; j < width; ++j)
                row[j] = FloatPixel3<double>(0.0, 0.0, 0.0);
            const FloatPixel3<float>* in = src.pixels + size_t(y) * size_t(W);
            for (int x = 0; x < W; ++x) {
                const int64_t x0 = int64_t(x) * width, x1 = x0 + width;
                const FloatPixel3<float>& p = in[x];
                for (int64_t j = x0 / W; j < width && j * W < x1; ++j) {
                    const int64_t lo = std::max(x0, j * W), hi = std::min(x1, (j + 1) * W);
                    if (hi <= lo)
                        continue;
                    const double share = double(hi - lo) / double(W);
                    row[j].r += p.r * share;
                    row[j].g += p.g * share;
                    row[j].b += p.b * share;
                }
            }
        }
    });

    // Down: source row y covers [y height, (y + 1) height] and result row i
    // covers [i H, (i + 1) H], in units of pi / (H height) of polar angle; a
    // result pixel is the mean of the rows it shares, weighted by the solid
    // angle of each shared band.
    const double k = kPi / (double(H) * double(height));
    lumUtil::parallelFor(height, [&](int first, int last) {
        std::vector<FloatPixel3<double>> sum(static_cast<size_t>(width));
        for (int i = first; i < last; ++i) {
            const int64_t v0 = int64_t(i) * H, v1 = v0 + H;
            for (int j = 0; j < width; ++j)
                sum[size_t(j)] = FloatPixel3<double>(0.0, 0.0, 0.0);
            double total = 0.0;
            for (int64_t y = v0 / height; y < H && y * height < v1; ++y) {
                const int64_t lo = std::max(v0, y * height), hi = std::min(v1, (y + 1) * height);
                if (hi <= lo)
                    continue;
                const double w = bandArea(lo, hi, k);
                total += w;
                const FloatPixel3<double>* row = &across[size_t(y) * size_t(width)];
                for (int j = 0; j < width; ++j) {
                    sum[size_t(j)].r += row[j].r * w;
                    sum[size_t(j)].g += row[j].g * w;
                    sum[size_t(j)].b += row[j].b * w;
                }
            }
            FloatPixel3<float>* dst = out->pixels + size_t(i) * size_t(width);
            const double scale = total > 0.0 ? 1.0 / total : 0.0;
            for (int j = 0; j < width; ++j)
                dst[j] = FloatPixel3<float>(float(sum[size_t(j)].r * scale),
                                            float(sum[size_t(j)].g * scale),
                                            float(sum[size_t(j)].b * scale));
        }
    });
    return out;
}

lum::Reference<EnvironmentMap> makeExactWorkingMap(const EnvironmentMap& probe) {
    if (!probe.image || probe.image->pixelType != kFloat3 || probe.image->width < 1 ||
        probe.image->height < 1)
        return nullptr;
    lum::Reference<EnvironmentMap> panorama;
    const Image* source = probe.image.get();
    if (probe.type != EnvironmentMap::kLatLong) {
        const int width = latLongWidthFor(probe);
        panorama = remapToLatLong(probe, width, width / 2);
        if (!panorama)
            return nullptr;
        source = panorama->image.get();
    }
    lum::Reference<Image> reduced(
        reduceLatLongExactly(static_cast<const TypedImage<FloatPixel3<float>>&>(*source),
                             kWorkingWidth, kWorkingHeight));
    return lum::Reference<EnvironmentMap>(newEnvironmentMap(*reduced, MapShape::kLatLong));
}

} // namespace lumImage
