// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Image.h>

namespace lumImage {

/// Separable bell-shaped blur of the given diameter: four box filters of
/// graded half-widths, run along the rows and then along the columns with
/// running sums, so the cost per pixel does not grow with the diameter.
/// wrapU / wrapV choose per pass between the clamped filter (samples beyond
/// the border are left out and the weights renormalised) and the wrapped
/// eight-tap mean with indices taken around the image; the images' own wrap
/// flags play no part. Pixel types kUByte, kByte4, kHalf4, kFloat, kFloat3.
/// Different pixel types leave dst untouched; for another pixel type dst is
/// sized but not written. src and dst may be the same image. Diameters below
/// 0 act as 0 (the identity).
LUM_API void imageBlur(const Image& src, Image& dst, int diameter, bool wrapU, bool wrapV);

/// The blur diameter that suits reducing `image` to width x height:
/// (int)(max ratio + 1), or 0 when the target is larger than the image in
/// either direction or has a size below 1.
LUM_API int suggestFilterDiamater(const Image& image, int width, int height);

/// The blur diameter a latitude-longitude map sourceWidth pixels wide needs
/// before a bilinear resize to targetWidth, or 0 for none. A map reduced by at
/// most half needs none: the four source pixels that each result pixel reads
/// then cover the map. Otherwise the diameter is about the reduction ratio
/// plus one, (int)(1 / scale + 1) with scale = targetWidth / sourceWidth
/// rounded to float; a ratio whose reciprocal float lies just above it gives
/// one less (600 to 200 gives 3, 800 to 200 gives 5). 0 when either width is
/// below 1. resampleToLatLong (Resample.h), and so the lighting's working
/// map, follow this rule.
LUM_API int reductionBlurDiameter(int sourceWidth, int targetWidth);

} // namespace lumImage
