// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The parallel step of the reflection-map construction, for the library and
// its benchmarks.
#pragma once

#include <lumImage/sh/SHReflectance.h>

namespace lumImage {
namespace sh {

/// Lighting-times-BRDF products, [l][m+20][p][q+20], 21 x 41 x 21 x 41.
using ProductArray = lumUtil::ArrayN<4, FloatPixel3<double>>;

/// Rotates the band products to every pixel of `image` (allocated 200 x 100,
/// zeroed) on the process-wide pool, with the rotation table of `context`, adding into its records.
void runCreateSHRM(const SHContext& context, const ProductArray& products, SHRMImage& image,
                   int lightOrder);

/// The end of a reflection map's construction: progress 0.75, the "create
/// shrm" checkpoint, progress 0.9, the "warped shrm" checkpoint.
void finishReflectionMap(lumUtil::Progress* progress);

/// A specular-map pixel from its three sums: a negative sum becomes 0, then
/// the scale, then the rounding to float.
inline FloatPixel3<float> specularPixel(double r, double g, double b, double scale) {
    if (r < 0.0)
        r = 0.0;
    if (g < 0.0)
        g = 0.0;
    if (b < 0.0)
        b = 0.0;
    return FloatPixel3<float>(float(r * scale), float(g * scale), float(b * scale));
}

/// The rows [start(i), start(i+1)) that part i of n takes of `height` rows:
/// the first height mod n parts get one row more.
int shrmRowStart(int part, int parts, int height);

} // namespace sh
} // namespace lumImage
