// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The 200 x 100 latitude-longitude working map from which the lighting of a
// probe is computed.
#pragma once

#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/ReferenceCount.h>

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

} // namespace lumImage
