// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Pixel-type conversions and byte-wise sub-image copies. The conversions size
// their destination with allocate() and carry nothing else over: the
// destination keeps its own wrap flags.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/ReferenceCount.h>
#include <lumImage/image/TypedImage.h>

namespace lumImage {

/// v * 255 truncated toward zero, saturated to 0 ... 255 (NaN gives 0).
LUM_API void imageConvert(const TypedImage<float>& src, TypedImage<unsigned char>& dst);
/// byte / 255.0 per channel; byte 3 is dropped.
LUM_API void imageConvert(const TypedImage<Byte4>& src, TypedImage<FloatPixel3<float>>& dst);
/// byte / 255.0 per channel.
LUM_API void imageConvert(const TypedImage<Byte4>& src, TypedImage<FloatPixel4<float>>& dst);
/// Channels 0 to 2 copied, channel 3 set to 0.
LUM_API void imageConvert(const TypedImage<FloatPixel3<float>>& src,
                          TypedImage<FloatPixel4<float>>& dst);

/// Replaces the image behind the reference by a converted copy. Supports
/// kByte4 to kFloat3 and kFloat to kUByte; returns true when converted or
/// already of that type, false (reference untouched) otherwise.
LUM_API bool convertToType(lum::Reference<Image>& image, PixelTypeId type);

/// Copies all of src into dst with src's pixel (0, 0) at (x, y) of dst; does
/// nothing when it does not fit. Both images share one pixel type.
LUM_API void imageCopyIn(const Image& src, Image& dst, int x, int y);
/// Copies the dst-sized window of src whose pixel (0, 0) is (x, y) into dst;
/// does nothing when it does not fit.
LUM_API void imageCopyOut(const Image& src, Image& dst, int x, int y);

} // namespace lumImage
