// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/envmap/EnvironmentMap.h>

namespace lumImage {

/// Recognises the layout of `image` from its size alone: square -> SphereMap
/// (wrap u and v), width = 2 height -> LatLongMap (wrap u only), a 3:4
/// vertical cross of square faces -> CrossMap (wrap u and v). Sets the
/// image's wrap flags, attaches it (taking a reference) and returns the map
/// with count 0; returns null with the image untouched for any other shape,
/// an empty image included.
LUM_API EnvironmentMap* newEnvironmentMap(Image& image);

} // namespace lumImage
