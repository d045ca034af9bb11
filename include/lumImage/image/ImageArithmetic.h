// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Pixel-wise arithmetic of two images into a third, and the mean pixel of an
// image. The operations never take or drop references and report nothing:
// images of differing pixel types leave the result untouched; an unsupported
// pixel type or differing sizes leave the result allocated to the first
// operand's size with its pixels unwritten. Channel arithmetic is single
// precision. The result may be the same image as either operand.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/image/TypedImage.h>

namespace lumImage {

/// result = a + b per channel; kHalf4, kFloat3 and kFloat4.
LUM_API void imageAdd(const Image& a, const Image& b, Image& result);
/// result = a - b per channel; kHalf4, kFloat3 and kFloat4.
LUM_API void imageSub(const Image& a, const Image& b, Image& result);
/// result = a * b per channel; kHalf4, kFloat3 and kFloat4.
LUM_API void imageMult(const Image& a, const Image& b, Image& result);
/// result = a / b per channel; kHalf4, kFloat3 and kFloat4 follow floating-point
/// rules (no guard against zero). kUByte gives the scaled ratio
/// floor((float)(a / b) * 255 + 0.5), saturated at 255, and copies a where b is 0.
LUM_API void imageDiv(const Image& a, const Image& b, Image& result);

/// The mean pixel, in the channels the pixel type has (the others are 0); all
/// four channels 0 for an empty image or an unsupported type. Supported:
/// kUByte and kByte4 (on the 0 ... 255 scale; the kByte4 mean is truncated to
/// an integer), kHalf4 (a non-finite channel counts as 1.0), kFloat, kFloat3
/// and kFloat4.
LUM_API FloatPixel4<float> imageAverage(const Image& image);

} // namespace lumImage
