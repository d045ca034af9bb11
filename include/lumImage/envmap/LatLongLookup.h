// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The pixel-centre bilinear lookup of a latitude-longitude map: pixel (i, j)
// holds the value at its centre ((i + 0.5) / width, (j + 0.5) / height), and a
// point between centres blends the four around it. Across the seam of the
// outer columns the lookup wraps; beyond the centres of the first and last
// rows it holds their value. (The resize and remap of Resample.h use
// BilinearSampler.h instead, which places pixel values at pixel corners.)
#pragma once

#include <lumImage/Export.h>
#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/Linear.h>
#include <lumImage/image/TypedImage.h>

namespace lumImage {

/// The value of `image`, a latitude-longitude picture of at least one pixel,
/// at map coordinates (u, v): u * width - 0.5 and v * height - 0.5 formed in
/// double (the latter held within [0, height - 1]), each row pair blended in
/// double from the float pixels, the result rounded to float. u may lie
/// anywhere: it wraps around.
LUM_API FloatPixel3<float> sampleLatLongAt(const TypedImage<FloatPixel3<float>>& image, float u,
                                           float v);

/// sampleLatLongAt on the image of `map`, a latitude-longitude map (LatLongMap)
/// whose image is kFloat3 with at least one pixel.
LUM_API FloatPixel3<float> sampleLatLongAt(const EnvironmentMap& map, float u, float v);

/// sampleLatLongAt at the coordinates map.dirToCoord gives for `dir`.
LUM_API FloatPixel3<float> sampleLatLong(const EnvironmentMap& map,
                                         const lumLinear::VectorFlt& dir);

} // namespace lumImage
