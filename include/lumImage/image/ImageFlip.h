// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// In-place mirroring, pixel-wise minimum and maximum of 8-bit images, and hole
// filling of 8-bit images from their known pixels.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/image/TypedImage.h>

namespace lumImage {

/// Reverses the order of the rows; any pixel type. One row of scratch.
LUM_API void imageFlipVertical(Image& image);
/// Reverses the pixels of every row; pixel types kUByte to kFloat4 only.
LUM_API void imageFlipHorizontal(Image& image);
/// Pixel-wise minimum; result may be a or b.
LUM_API void imageMin(const TypedImage<unsigned char>& a, const TypedImage<unsigned char>& b,
                      TypedImage<unsigned char>& result);
/// Pixel-wise maximum; result may be a or b.
LUM_API void imageMax(const TypedImage<unsigned char>& a, const TypedImage<unsigned char>& b,
                      TypedImage<unsigned char>& result);
/// Fills every pixel of image whose mask pixel is zero by linear
/// interpolation from the known pixels of its row and its column; pixels whose
/// mask is non-zero are never written. A hole between known pixels in both its
/// row and its column gets the mean of the two interpolations; one that no row
/// or column reaches is filled by a second sweep from the filled pixels. Values
/// round with 0.4999, so half-way values go down. Images of differing size, or
/// without pixels, are left unchanged. mask may be image itself, zero marking
/// the holes.
LUM_API void imageInterpolate(const TypedImage<unsigned char>& mask,
                              TypedImage<unsigned char>& image);

} // namespace lumImage
