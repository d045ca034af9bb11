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
/// before it is resized to the working width, or 0 for no blur: probes more
/// than twice as wide as the working map are blurred with a diameter of about
/// the reduction ratio plus one.
int workingMapBlurDiameter(int probeWidth);

/// The probe resampled into a new 200 x 100 kFloat3 latitude-longitude map
/// (wrap-u set): a cross is remapped, a latitude-longitude probe blurred (see
/// above) and resized. Null for a probe without a kFloat3 image.
lum::Reference<EnvironmentMap> makeWorkingMap(const EnvironmentMap& probe);

} // namespace lumImage
