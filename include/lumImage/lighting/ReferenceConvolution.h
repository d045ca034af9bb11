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

/// Ground truth for a specular map from a probe at any resolution: the
/// convolution of a latitude-longitude map with a lobe, summed over every
/// pair of pixels in float on the thread pool, at the pixel centres of an
/// outWidth x outHeight latitude-longitude grid.
///
/// Both grids are read with pixel centres as their directions: row i at polar
/// angle (i + 0.5) pi / H, column j at azimuth 2 pi (j + 0.5) / W, in one
/// frame for the map and the output, so that a map and its own specular map
/// line up whatever way up the rows run. Each pixel of `map` weighs its exact
/// solid angle (2 pi / W)(cos theta_top - cos theta_bottom). Output pixel
/// (j, i) holds
///     sum over pixels p of L(p) lobe(r . w_p) dOmega_p
/// for r the direction of (j, i). The lobe is tabulated over the cosine
/// (2^18 intervals, linear in between), so lobes narrower than a pixel of
/// `map` are not resolved: the sum is exact to the map's own resolution.
///
/// The cost is one multiply-add per colour and pixel pair (about 1e10 pairs
/// for a 1024 x 512 map and a 200 x 100 output), less the pairs the lobe
/// cannot reach (cosines at or below 0); the lobe is evaluated once per pair
/// of rows and column offset. `out` is allocated to outWidth x outHeight; an
/// empty map or output size gives an empty output.
LUM_API void computeDirectSpecularMap(const TypedImage<FloatPixel3<float>>& map,
                                      const LobeReflectance& lobe, int outWidth, int outHeight,
                                      TypedImage<FloatPixel3<float>>& out);

/// The share of a lobe's energy beyond band `band` of its Legendre spectrum:
/// with f_l = 2 pi integral over [-1, 1] of lobe(t) P_l(t) dt, the energy is
/// the integral of lobe^2 over the sphere, sum over l of (2l + 1) / (4 pi) f_l^2,
/// and the result is 1 - (sum for l <= band) / (the whole integral), in [0, 1].
/// A spherical-harmonic map that keeps bands 0 ... band loses that share of
/// the lobe: a lobe with a large share is sharper than the bands can hold, and
/// its map comes out blurred and, once the lobe is narrower than the lighting's
/// polar sampling, dimmed. The integrals are taken on panels that refine
/// geometrically towards the lobe's axis, so very sharp lobes are measured
/// too. 1 for a negative band, 0 for a lobe that is zero everywhere.
LUM_API double lobeEnergyBeyondBand(const LobeReflectance& lobe, int band);

} // namespace lumImage
