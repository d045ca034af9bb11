// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The 200 x 100 latitude-longitude working map from which the lighting of a
// probe is computed.
#pragma once

#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/ReferenceCount.h>
#include <lumImage/image/TypedImage.h>

namespace lumImage {

constexpr int kWorkingWidth = 200;
constexpr int kWorkingHeight = 100;

/// The blur diameter applied to a latitude-longitude probe of this width
/// before it is resized to the working width, or 0 for no blur:
/// reductionBlurDiameter (ImageBlur.h) to the working width.
int workingMapBlurDiameter(int probeWidth);

/// The probe resampled into a new 200 x 100 kFloat3 latitude-longitude map
/// (wrap-u set) by resampleToLatLong (Resample.h): a small cross is remapped,
/// a large one goes through a panorama of its own resolution, a latitude-
/// longitude probe is blurred when large and resized. Null for a probe without
/// a kFloat3 image.
lum::Reference<EnvironmentMap> makeWorkingMap(const EnvironmentMap& probe);

/// The working map of the exact quadrature (docs/quadrature.md): every pixel
/// the mean of the probe over the pixel's solid angle, a value at the pixel's
/// centre. A latitude-longitude probe is reduced as it is
/// (reduceLatLongExactly); any other layout goes straight into the working
/// map by the solid angle each of its pixels shares with each working pixel
/// (resampleByArea, AreaResample.h). Null for a probe without a kFloat3 image
/// or without pixels.
lum::Reference<EnvironmentMap> makeExactWorkingMap(const EnvironmentMap& probe);

/// The exact solid-angle-weighted area reduction (or enlargement) of a
/// latitude-longitude image to width x height pixels: each source pixel is
/// constant over its cell, and each result pixel is the mean over its cell,
/// weighted by solid angle. A new image (count 0, wrap flags of a new image).
TypedImage<FloatPixel3<float>>* reduceLatLongExactly(const TypedImage<FloatPixel3<float>>& src,
                                                     int width, int height);

} // namespace lumImage
