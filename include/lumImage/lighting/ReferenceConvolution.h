// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/ReflectancePresets.h>

namespace lumImage {

/// Ground truth for specular maps: convolves a latitude-longitude map with a
/// lobe directly, by summing over every pixel, on the thread pool.
///
/// The map is read in its spherical-harmonic frame: row i at polar angle
/// i pi / H from +z, column j at azimuth 2 pi j / W, each pixel weighing its
/// solid angle sin(theta) (pi / H)(2 pi / W). Output pixel (j, i) holds
///     sum over pixels p of L(p) lobe(r . w_p) dOmega_p
/// for r the direction of (j, i) on the same grid, so it is comparable with
/// the specular maps of ImageBasedLighting for the 200 x 100 working map.
/// `out` is allocated to W x H. An empty map gives an empty output.
LUM_API void computeReferenceSpecularMap(const TypedImage<FloatPixel3<float>>& map,
                                         const LobeReflectance& lobe,
                                         TypedImage<FloatPixel3<float>>& out);

} // namespace lumImage
