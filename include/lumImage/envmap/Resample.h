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

} // namespace lumImage
