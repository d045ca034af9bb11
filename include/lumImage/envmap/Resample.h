// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Resampling through the bilinear sampler (BilinearSampler.h): one sample per
// destination pixel, at its centre, without pre-filtering. Supported pixel
// types: kByte4 (resize only), kHalf4, kFloat, kFloat3, kFloat4.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/Image.h>

namespace lumImage {

/// A new image of src's pixel type with width x height pixels sampled from
/// src, or null for an unsupported pixel type. The caller owns the result
/// (count 0); its wrap flags are those of a new image. A size below 1 gives an
/// image with no pixels; an empty src gives zero pixels.
LUM_API Image* resize(const Image& src, int width, int height);

/// Overwrites every pixel of dst.image from src, going through directions:
/// pixels whose coordinates show no direction in dst become zero. dst.image
/// keeps its size. Does nothing for an unsupported pixel type, when either
/// map has no image, or when the two images differ in pixel type. src and dst
/// may share one image.
LUM_API void remap(const EnvironmentMap& src, EnvironmentMap& dst);

/// The width of the latitude-longitude map that holds as many pixels around
/// the equator as `map` does at its image's size, so that remapping into it
/// loses no detail: a latitude-longitude map's own width, four faces of a
/// cross, twice the diameter of a sphere map. 0 for a map without an image.
LUM_API int latLongWidthFor(const EnvironmentMap& map);

/// A new latitude-longitude map of width x height pixels (count 0) over a new
/// image of src's pixel type (wrap u set), every pixel remapped from src with
/// one bilinear sample (remap above). Null when width x height is not 2:1,
/// when src has no image or no pixels, or for a pixel type remap does not
/// take.
LUM_API EnvironmentMap* remapToLatLong(const EnvironmentMap& src, int width, int height);

/// src resampled into a new latitude-longitude map of width x height pixels
/// (count 0, its new image's wrap u set), filtered so that every source pixel
/// counts: the way the lighting builds its working map from a light probe.
/// - A latitude-longitude src is blurred (clamped edges) with
///   reductionBlurDiameter (ImageBlur.h) when it is reduced by more than
///   half, then resized.
/// - Any other layout is remapped straight into the result when the result
///   keeps at least half its detail (latLongWidthFor); otherwise it is first
///   remapped into a panorama of its own detail, which is then blurred and
///   resized as above. A direct remap would take one sample per result pixel
///   and hit or miss a small bright source (the sun) by chance.
/// Pixel types kHalf4, kFloat and kFloat3; null for others, for a src without
/// pixels and when width x height is not 2:1.
LUM_API EnvironmentMap* resampleToLatLong(const EnvironmentMap& src, int width, int height);

} // namespace lumImage
